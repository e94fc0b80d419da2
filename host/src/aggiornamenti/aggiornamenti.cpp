/*
 * Runs the update flow: a timer loop calls gestisci_aggiornamento, which lets only one check run
 * at a time through the try-locked mutex in the shared Aggiornamenti state. Each check asks the
 * shell's updater to check, download, verify and install. It then either restarts at once, or
 * records the ready version, relabels the menu item and notifies. Once a version is waiting, later
 * automatic checks return at once and a manual one restarts. Failures are written out, never
 * returned.
 */
#include "aggiornamenti/aggiornamenti.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "diagnostica/diagnostica.hpp"
#include "finestra/finestra.hpp"

namespace parlix::host {
namespace {

// 21,600 s is six hours.
constexpr auto PRIMA_ATTESA = std::chrono::seconds(90);
constexpr auto PAUSA = std::chrono::seconds(21'600);

bool aggiornamenti_spenti() {
  const char* valore = std::getenv("PARLIX_NO_AGGIORNAMENTI");
  // Only the exact value "1" turns updates off; unset, empty or any other value leaves them on.
  return valore != nullptr && std::string_view(valore) == "1";
}

void notifica(shell::App& app, Aggiornamenti& stato, const std::string& corpo) {
  // With no notifier set, nothing is posted; a failed post is only written out.
  if (!stato.notifica) return;
  if (auto esito = stato.notifica(app, corpo); !esito) scrivi_riga(esito.error());
}

}  // namespace

shell::Result<EsitoRicerca> cerca_aggiornamento(shell::App& app) {
  auto updater = app.make_updater();
  if (!updater) return std::unexpected(updater.error());
  auto trovato = (*updater)->check();
  if (!trovato) return std::unexpected(trovato.error());
  if (!*trovato) return NienteDiNuovo{};
  // The version is copied before the found update is handed to the download.
  std::string versione = (*trovato)->version;
  auto archivio = (*updater)->download_and_verify(**trovato);
  if (!archivio) return std::unexpected(archivio.error());
  if (auto installato = (*updater)->install(std::move(*archivio)); !installato) {
    return std::unexpected(installato.error());
  }
  return versione;
}

void gestisci_aggiornamento(const shell::AppHandle& app,
                            const std::shared_ptr<shell::MenuItem>& voce, bool manuale) {
  if (aggiornamenti_spenti()) return;
  auto stato = app->state<Aggiornamenti>();
  if (!stato) return;
  std::unique_lock lock(stato->lock, std::try_to_lock);
  // While another check is running, this call returns at once, so a manual request made meanwhile
  // is dropped.
  if (!lock.owns_lock()) return;

  if (stato->versione_pronta) {
    if (manuale) {
      lock.release();  // the process ends with the check still holding the lock
      app->restart();
    }
    return;
  }

  auto esito = cerca_aggiornamento(*app);
  if (!esito) {
    scrivi_errore("Ricerca degli aggiornamenti:", esito.error());
    return;
  }
  if (std::holds_alternative<NienteDiNuovo>(*esito)) {
    if (manuale) notifica(*app, *stato, "Parlix Chat è aggiornata");
    return;
  }

  const std::string& versione = std::get<std::string>(*esito);
  if (!manuale) {
    auto finestra = app->window(FINESTRA_PRINCIPALE);
    // A failed visibility query counts as visible, so an automatic check never restarts silently
    // on an unknown state; with no window there is no restart either.
    auto visibile = finestra ? finestra->is_visible() : shell::Result<bool>(true);
    if (finestra && visibile && !*visibile) {
      lock.release();
      app->restart();
      return;
    }
  }
  // Reached by manual checks, and by automatic ones when the window is visible or unknown: the
  // restart is left to the user.
  stato->versione_pronta = versione;
  if (voce) {
    if (auto testo = voce->set_text("Riavvia per aggiornare (" + versione + ")"); !testo) {
      scrivi_errore("Menu degli aggiornamenti:", testo.error());
    }
  }
  notifica(*app, *stato, "Aggiornamento pronto: riavvia Parlix Chat");
}

void ciclo_aggiornamenti(const shell::AppHandle& app, std::shared_ptr<shell::MenuItem> voce) {
  // Each turn schedules the next only after its own check has ended. The timers hold the
  // application weakly: they end with it.
  struct Turno {
    std::weak_ptr<shell::App> debole;
    std::shared_ptr<shell::MenuItem> voce;
    void operator()() const {
      auto app = debole.lock();
      if (!app) return;
      gestisci_aggiornamento(app, voce, false);
      // The next turn is scheduled only from the weak pointer, and the strong reference taken
      // above ends when this call returns.
      app->runtime().spawn_after(PAUSA, Turno{debole, voce});
    }
  };
  app->runtime().spawn_after(PRIMA_ATTESA, Turno{app, std::move(voce)});
}

}  // namespace parlix::host
