// The host's diagnostics: single lines on standard error, as a rule a fixed context ending
// in a colon, a blank and the cause. The host keeps no log file.
#pragma once

#include <functional>
#include <string_view>

namespace parlix::host {

// Writes `riga` and a line end with one write, so that lines from several threads never mix.
void scrivi_riga(std::string_view riga);
// Writes `contesto`, a blank and `causa` as one line.
void scrivi_errore(std::string_view contesto, std::string_view causa);

// For tests: every line goes to `uscita` instead of standard error until reset with nullptr.
void sostituisci_uscita(std::function<void(std::string_view)> uscita);

}  // namespace parlix::host
