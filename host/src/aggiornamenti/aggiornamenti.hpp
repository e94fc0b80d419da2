// The update flow around the shell's updater: the periodic loop, one check at a time, and
// the choice between a silent restart and telling the user that a restart is waiting.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "shell/app.hpp"

namespace parlix::host {

// Managed state of the application, registered empty at start-up.
struct Aggiornamenti {
  std::mutex lock;  // held by the one running check; only ever taken with try_lock
  std::optional<std::string> versione_pronta;  // installed and waiting for a restart
  // Posts a notification with the title "Parlix Chat" and the given body.
  std::function<shell::Result<void>(shell::App&, const std::string& corpo)> notifica;
};

struct NienteDiNuovo {};
using EsitoRicerca = std::variant<NienteDiNuovo, std::string>;  // or the installed version

// Checks, downloads, verifies and installs.
shell::Result<EsitoRicerca> cerca_aggiornamento(shell::App& app);

// One whole check; never fails (failures end in a line on standard error); may restart.
void gestisci_aggiornamento(const shell::AppHandle& app,
                            const std::shared_ptr<shell::MenuItem>& voce, bool manuale);

// First check 90 s after it starts, each later one 21,600 s after the previous one ended.
void ciclo_aggiornamenti(const shell::AppHandle& app, std::shared_ptr<shell::MenuItem> voce);

}  // namespace parlix::host
