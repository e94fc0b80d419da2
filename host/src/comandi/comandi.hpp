// The dispatcher of the page's ten host commands.
#pragma once

#include <string>
#include <string_view>

#include "comandi/operazioni.hpp"
#include "shell/ipc.hpp"

namespace parlix::host {

// Recognises the ten names byte for byte, decodes their arguments and answers each request
// once: at once on the delivering thread, or from a task on the worker pool for `salva_file`
// and `chiave_archivio`. Any other name is left to the shell ("not found"). The shell sets the
// request's application handle on every request.
shell::CommandHandler gestore_comandi(Operazioni ops);

// The arguments that the command of this name decodes, in their order: all that its body
// builds. None for a name that is not one of the ten.
shell::ArgumentsRead argomenti_comando(std::string_view nome);

// Restarts the program with the same arguments; the page gets no reply.
void riavvia(App& app);
// The package version of the context, as a semantic version text.
std::string versione(const App& app);

}  // namespace parlix::host
