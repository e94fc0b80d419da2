// Start-up and lifecycle: the order in which the program registers with the shell, builds
// its context, opens the one window and lives on while that window is hidden.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "context/contesto.hpp"
#include "context/risorse.hpp"
#include "shell/app.hpp"

namespace parlix::host {

// The pieces the setup step installs that other modules provide. Start-up wires the real ones;
// tests may put stand-ins in their place.
struct PassiAvvio {
  std::function<shell::NavigationPolicy(const shell::AppHandle&)> navigazione;
  std::function<shell::PermissionPolicy(const shell::AppHandle&)> permessi;
  std::function<shell::NewWindowPolicy(const shell::AppHandle&)> nuova_finestra;
  // Web-engine tuning of the main webview, on the main thread.
  std::function<void(const shell::AppHandle&, shell::NativeWebview*)> ascolto_in_secondo_piano;
  std::function<shell::Result<std::shared_ptr<shell::MenuItem>>(const shell::AppHandle&)> crea_tray;
  std::function<void(const shell::AppHandle&, std::shared_ptr<shell::MenuItem>)> ciclo_aggiornamenti;
  // Body of the update notifications (title "Parlix Chat", no chat id).
  std::function<shell::Result<void>(shell::App&, const std::string& corpo)> notifica_aggiornamento;
  // Tidying up after an earlier run, started by the setup step on the worker pool.
  std::function<void(shell::App&)> riordino;
};

using CostruttoreContesto = context::ContestoApplicazione (*)(context::TabellaRisorse);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Memory
// exhausted while building ends the process; any other failure is the error.
shell::Result<std::unique_ptr<context::ContestoApplicazione>> contesto_su_thread(
    const context::TabellaRisorse& tabella,
    CostruttoreContesto costruttore = context::costruisci_contesto);

// True when some argument is exactly "--nascosta".
bool nascosta(std::span<const std::string> argomenti);

// The process entry point's body: gives the exit status. `gestore` answers the host's commands
// and `argomenti_letti` says what each reads.
int avvia(shell::Backend& backend, std::vector<std::string> argomenti,
          const context::TabellaRisorse& tabella, shell::CommandHandler gestore,
          shell::CommandArguments argomenti_letti, PassiAvvio passi);

shell::Result<void> prepara_avvio(const shell::AppHandle& app, bool nascosta,
                                  const PassiAvvio& passi);
void gestisci_evento_finestra(shell::Window& finestra, shell::WindowEvent& evento);
void gestisci_evento_app(const shell::AppHandle& app, shell::RunEvent evento);
void seconda_istanza(const shell::AppHandle& app, std::vector<std::string> argomenti,
                     std::string cartella);
// Evaluates "void 0" in the page every second until an evaluation is refused.
void battito_webview(std::shared_ptr<shell::Window> finestra, shell::AppHandle app);

}  // namespace parlix::host
