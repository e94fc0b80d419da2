#include "tray/tray.hpp"

#include "aggiornamenti/aggiornamenti.hpp"
#include "context/contesto.hpp"
#include "diagnostica/diagnostica.hpp"
#include "finestra/finestra.hpp"

namespace parlix::host {

using shell::Result;

void cambia_autostart(shell::App& app, shell::MenuItem& avvio) {
  auto& autostart = app.autostart();
  // The menu flipped the mark by itself; the change follows the real state, not the mark.
  auto stato = autostart.is_enabled();
  Result<void> cambio = stato ? (*stato ? autostart.disable() : autostart.enable())
                              : Result<void>(std::unexpected(stato.error()));
  if (!cambio) scrivi_errore("Modifica dell’avvio automatico:", cambio.error());

  auto nuovo = autostart.is_enabled();
  if (!nuovo) {
    scrivi_errore("Stato dell’avvio automatico:", nuovo.error());
    return;
  }
  if (auto mark = avvio.set_checked(*nuovo); !mark) {
    scrivi_errore("Menu dell’avvio automatico:", mark.error());
  }
}

Result<std::shared_ptr<shell::MenuItem>> crea_tray(const shell::AppHandle& app) {
  auto& tray = app->tray();
  auto apri = tray.make_item("apri", "Apri Parlix Chat");
  if (!apri) return apri;

  auto acceso = app->autostart().is_enabled();
  if (!acceso) scrivi_errore("Stato dell’avvio automatico:", acceso.error());
  auto avvio = tray.make_check_item("avvio", "Avvia all'accensione", acceso.value_or(false));
  if (!avvio) return avvio;

  auto aggiornamenti = tray.make_item("aggiornamenti", "Cerca aggiornamenti");
  if (!aggiornamenti) return aggiornamenti;
  auto separatore = tray.make_separator();
  if (!separatore) return separatore;
  auto esci = tray.make_item("esci", "Esci");
  if (!esci) return esci;

  auto menu = tray.make_menu({*apri, *avvio, *aggiornamenti, *separatore, *esci});
  if (!menu) return std::unexpected(menu.error());

  // The handlers hold a weak handle: the shell keeps the icon for the life of the process and
  // the icon must not keep the application alive by itself.
  std::weak_ptr<shell::App> debole = app;
  shell::TrayIconSpec spec;
  spec.id = std::string(ID_TRAY);
  spec.tooltip = "Parlix Chat";
  spec.menu = *menu;
  spec.menu_on_left_click = false;
  // Where the desktop has no click on the icon, its middle click chooses "Apri Parlix Chat",
  // which does what the click does.
  spec.secondary_activation_item = "apri";
  spec.on_menu = [debole, avvio = *avvio, aggiornamenti = *aggiornamenti](const std::string& id) {
    auto app = debole.lock();
    if (!app) return;
    if (id == "apri") {
      mostra_finestra(*app);
    } else if (id == "avvio") {
      cambia_autostart(*app, *avvio);
    } else if (id == "aggiornamenti") {
      app->runtime().spawn([app, aggiornamenti] { gestisci_aggiornamento(app, aggiornamenti, true); });
    } else if (id == "esci") {
      app->exit(0);
    }
  };
  spec.on_click = [debole](const shell::TrayEvent& evento) {
    if (evento.kind != shell::TrayEvent::Kind::Click ||
        evento.button != shell::TrayEvent::Button::Left ||
        evento.state != shell::TrayEvent::State::Up) {
      return;
    }
    if (auto app = debole.lock()) mostra_finestra(*app);
  };
  if (const auto& icona = app->context().icona_predefinita) {
    spec.icon = shell::RgbaImage{icona->rgba, icona->larghezza, icona->altezza};
  }
  if (auto icona = tray.make_icon(std::move(spec)); !icona) return std::unexpected(icona.error());
  return *aggiornamenti;
}

}  // namespace parlix::host
