// The command permission table that the context carries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parlix::context {

struct VoceRisolta {
  bool locale = true;           // execution context: local, or remote with a URL pattern
  std::string modello_remoto;   // URL pattern of a remote context
  std::vector<std::string> finestre;  // glob patterns on the window label
  std::vector<std::string> webview;   // glob patterns on the webview label
  std::optional<std::uint64_t> chiave_scope;
};

// Filled by costruisci_permessi; the shell keeps it behind a mutex held only for a query.
struct TabellaPermessi {
  std::map<std::string, std::vector<VoceRisolta>> consentiti;  // full command string → entries
  std::map<std::string, std::vector<VoceRisolta>> negati;
  bool permesso_app = false;
};

// Built in one straight pass from constants.
TabellaPermessi costruisci_permessi();

}  // namespace parlix::context
