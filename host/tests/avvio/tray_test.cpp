/*
 * Tests the tray icon and menu built at start-up. The fixture starts the app hidden and then
 * empties the call log, so each test sees only the calls it causes. The tests check the icon's
 * spec and which tray events show the main window. They check what each menu choice does, and how
 * the launch-at-login check mark is set from a fresh query of the autostart state. They also check
 * that failed queries and changes come out as diagnostic lines.
 */
#include "banco.hpp"

namespace parlix::host::prova {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Evento = shell::TrayEvent;

class Tray : public Banco {
 protected:
  void SetUp() override {
    Banco::SetUp();
    ::unsetenv("PARLIX_NO_AGGIORNAMENTI");
    // The updates variable is unset before the app starts, so whatever the environment holds
    // cannot change what start-up builds. The app starts with `--nascosta` and must return 0.
    ASSERT_EQ(avvia_con({"--nascosta"}), 0);
    // Start-up itself records calls. Clearing the log here is what lets the click test expect an
    // empty `registro()`.
    app().registro.clear();
  }
  // Finds a menu item by id in the `parlix-chat` icon's menu and gives null when none matches.
  // Callers dereference the result directly, so an unknown id crashes the test instead of failing
  // it.
  std::shared_ptr<sp::ProvaMenuItem> voce(const std::string& id) {
    auto menu = std::dynamic_pointer_cast<sp::ProvaMenu>(app().tray_icon("parlix-chat")->spec().menu);
    for (auto& v : menu->items) {
      if (v->id() == id) return std::dynamic_pointer_cast<sp::ProvaMenuItem>(v);
    }
    return nullptr;
  }
};

TEST_F(Tray, IconAndMenuAsMade) {
  auto icona = app().tray_icon("parlix-chat");
  ASSERT_TRUE(icona);
  EXPECT_EQ(icona->tooltip(), "Parlix Chat");
  EXPECT_EQ(icona->title(), std::nullopt);
  EXPECT_FALSE(icona->spec().menu_on_left_click);
  EXPECT_EQ(icona->spec().secondary_activation_item, "apri");
  ASSERT_TRUE(icona->spec().icon);
  // At four bytes per RGBA pixel, 4096 bytes hold 1024 pixels.
  EXPECT_EQ(icona->spec().icon->rgba.size(), 4096u);
  auto menu = std::dynamic_pointer_cast<sp::ProvaMenu>(icona->spec().menu);
  std::vector<std::string> voci;
  // Each item is written as "id|text". The separator has an empty id and empty text, so it shows
  // up as a bare "|".
  for (auto& v : menu->items) voci.push_back(v->id() + "|" + std::static_pointer_cast<sp::ProvaMenuItem>(v)->text());
  EXPECT_THAT(voci, ElementsAre("apri|Apri Parlix Chat", "avvio|Avvia all'accensione",
                                "aggiornamenti|Cerca aggiornamenti", "|", "esci|Esci"));
  // The first run switched launch at login on before the menu was made.
  EXPECT_EQ(voce("avvio")->checked(), true);
}

TEST_F(Tray, OnlyAReleasedLeftClickShowsTheWindow) {
  // These four events are a pressed left click, a released right click, a double click and an
  // enter. None of them is a released left click, and none may cause any recorded call.
  for (auto evento : {Evento{Evento::Kind::Click, Evento::Button::Left, Evento::State::Down},
                      Evento{Evento::Kind::Click, Evento::Button::Right, Evento::State::Up},
                      Evento{Evento::Kind::DoubleClick, Evento::Button::Left, Evento::State::Up},
                      Evento{Evento::Kind::Enter, Evento::Button::Left, Evento::State::Up}}) {
    app().click("parlix-chat", evento);
  }
  EXPECT_THAT(registro(), IsEmpty());
  app().click("parlix-chat", {Evento::Kind::Click, Evento::Button::Left, Evento::State::Up});
  EXPECT_TRUE(app().prova_window("principale")->visible());
}

TEST_F(Tray, MenuChoices) {
  app().choose("parlix-chat", "apri");
  EXPECT_TRUE(app().prova_window("principale")->visible());

  // An unknown item id is ignored: it adds no diagnostic line, since only the updater line appears
  // below.
  app().choose("parlix-chat", "sconosciuta");
  app().choose("parlix-chat", "aggiornamenti");
  // Choosing the updates item only queues a task. The diagnostic line appears only after
  // `run_pending` runs it.
  EXPECT_EQ(app().runtime_.queued(), 1u);  // a task, not awaited
  app().runtime_.run_pending();
  EXPECT_THAT(diagnostica(), ElementsAre("Ricerca degli aggiornamenti: updater not available"));

  app().choose("parlix-chat", "esci");
  EXPECT_EQ(app().exit_code, 0);
}

TEST_F(Tray, LaunchAtLoginFollowsTheRealState) {
  // On → off, then off → on; the mark always ends as the fresh query says.
  app().choose("parlix-chat", "avvio");
  // The first run left launch at login on, so the first choice turns it off.
  EXPECT_FALSE(app().autostart_.enabled);
  EXPECT_EQ(voce("avvio")->checked(), false);
  app().choose("parlix-chat", "avvio");
  EXPECT_TRUE(app().autostart_.enabled);
  EXPECT_EQ(voce("avvio")->checked(), true);

  // Switched off outside while the item still shows ticked: choosing it switches it on.
  app().autostart_.enabled = false;
  // The toggle starts from the freshly queried state (off), not from the tick the item still shows
  // (on), so the result is on.
  app().choose("parlix-chat", "avvio");
  EXPECT_TRUE(app().autostart_.enabled);
  EXPECT_EQ(voce("avvio")->checked(), true);

  // A failing change leaves the state and puts the mark back.
  app().autostart_.enabled = false;
  voce("avvio")->set_checked(false);
  app().registro.rifiuta("autostart.enable", "negato");
  // Enabling is refused here, so the state stays off. The mark, which was set to false beforehand,
  // must still read false afterwards.
  app().choose("parlix-chat", "avvio");
  EXPECT_EQ(voce("avvio")->checked(), false);
  EXPECT_THAT(diagnostica(), ElementsAre("Modifica dell’avvio automatico: negato"));
}

TEST_F(Tray, QueryFailuresAreReported) {
  app().registro.rifiuta("autostart.is_enabled", "servizio assente");
  // With the query refused, a single choice writes two lines: first the change line, then the
  // state line.
  app().choose("parlix-chat", "avvio");
  EXPECT_THAT(diagnostica(), ElementsAre("Modifica dell’avvio automatico: servizio assente",
                                         "Stato dell’avvio automatico: servizio assente"));
  righe.clear();
  // Rebuilding the tray while the query still fails writes only the state line, and the item is
  // unticked, as the log entry shows.
  ASSERT_TRUE(crea_tray(backend->app));  // made anyway, unticked
  EXPECT_THAT(diagnostica(), ElementsAre("Stato dell’avvio automatico: servizio assente"));
  EXPECT_THAT(registro(), ::testing::Contains("tray.check_item avvio false"));

  app().registro.accetta("autostart.is_enabled");
  righe.clear();
  // With the query working again but setting the mark refused, only the menu line is written.
  app().registro.rifiuta("item.checked", "menu chiuso");
  app().choose("parlix-chat", "avvio");
  EXPECT_THAT(diagnostica(), ElementsAre("Menu dell’avvio automatico: menu chiuso"));
}

}  // namespace
}  // namespace parlix::host::prova
