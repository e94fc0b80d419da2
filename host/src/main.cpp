// The desktop program: the host's own code wired onto the Linux backend of the shell.
#include <cstdlib>
#include <string>
#include <vector>

#include "aggiornamenti/aggiornamenti.hpp"
#include "allegati/allegati.hpp"
#include "avvio/avvio.hpp"
#include "chiavi/chiavi.hpp"
#include "collegamenti/collegamenti.hpp"
#include "comandi/comandi.hpp"
#include "context/risorse.hpp"
#include "notifiche/notifiche.hpp"
#include "proxy/proxy.hpp"
#include "shell/gtk/backend.hpp"
#include "tray/tray.hpp"

namespace {

using namespace parlix;

host::Operazioni operazioni() {
  host::Operazioni ops;
  ops.notifica = host::notifiche::notifica;
  ops.contatore = host::notifiche::contatore;
  ops.apri_link = host::collegamenti::apri_link;
  ops.salva_file = host::allegati::salva_file;
  ops.apri_percorso = host::allegati::apri_percorso;
  ops.proxy_attuale = host::proxy::proxy_attuale;
  ops.imposta_proxy = host::proxy::imposta_proxy;
  ops.chiave_archivio = [](shell::App& app) { return host::chiavi::chiave_archivio(app); };
  return ops;
}

host::PassiAvvio passi_avvio() {
  host::PassiAvvio passi;
  passi.navigazione = host::collegamenti::politica_navigazione;
  passi.permessi = [](const shell::AppHandle&) { return host::collegamenti::politica_permessi(); };
  passi.nuova_finestra = host::collegamenti::politica_nuove_finestre;
  passi.ascolto_in_secondo_piano = host::chiavi::ascolto_in_secondo_piano;
  passi.crea_tray = host::crea_tray;
  passi.ciclo_aggiornamenti = host::ciclo_aggiornamenti;
  passi.notifica_aggiornamento = [](shell::App& app, const std::string& corpo) {
    return host::notifiche::mostra_notifica(app, "Parlix Chat", corpo, std::nullopt);
  };
  // What saves cut short by the last run left in the download folder.
  passi.riordino = host::allegati::rimuovi_salvataggi_interrotti;
  return passi;
}

shell::GtkOptions opzioni_backend() {
  shell::GtkOptions opzioni;
#ifdef PARLIX_COLLAUDO
  // The test build reads JavaScript to evaluate in the page from this descriptor.
  if (const char* fd = std::getenv("PARLIX_COLLAUDO_FD")) opzioni.control_fd = std::atoi(fd);
  // A camera and a microphone for the tests of the permission policy.
  opzioni.fake_capture_devices = true;
  // And takes its updates from a feed and a key that the test made.
  if (const char* feed = std::getenv("PARLIX_COLLAUDO_FEED")) opzioni.update_endpoint = feed;
  if (const char* chiave = std::getenv("PARLIX_COLLAUDO_CHIAVE")) opzioni.update_pubkey = chiave;
  // Its administrator step, started by pkexec without that environment, finds the key in a
  // root-owned file beside the installed copy.
  opzioni.update_test_key_beside_bundle = true;
  // And the invocation key that the test chose, to post to the IPC scheme past the bridge.
  if (const char* chiave = std::getenv("PARLIX_COLLAUDO_CHIAVE_INVOCAZIONE"))
    opzioni.invoke_key = chiave;
#endif
  return opzioni;
}

}  // namespace

int main(int argc, char** argv) {
  auto opzioni = opzioni_backend();
  if (auto esito = shell::run_administrator_step(argc, argv, opzioni)) return *esito;
  std::vector<std::string> argomenti(argv + 1, argv + argc);
  auto backend = shell::make_gtk_backend(std::move(opzioni));
  return host::avvia(*backend, std::move(argomenti), context::tabella_generata(),
                     host::gestore_comandi(operazioni()), host::argomenti_comando, passi_avvio());
}
