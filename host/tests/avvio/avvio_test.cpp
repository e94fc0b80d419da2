/*
 * Tests avvia, which starts the program on the test backend. It registers with the shell builder
 * in a fixed order, describes the main window, and runs a setup step whose own order is checked
 * through the request log. Further tests cover the hidden-start argument, exit status 101 on build
 * failure, and how contesto_su_thread turns thrown errors into results. They also check the
 * first-run marker that switches launch at login on once, the tidying-up task on the pool, and how
 * refused requests are reported. The rest covers closing, reopening, second launches and the
 * once-a-second heartbeat evaluation, whose timer thread runs on the virtual clock.
 */
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>

#include "banco.hpp"
#include "aggiornamenti/aggiornamenti.hpp"
#include "context/contesto.hpp"

namespace parlix::host::prova {
namespace {

using ::testing::ElementsAre;

class Avvio : public Banco {};

TEST_F(Avvio, RegistersWithTheShellInOrderAndSetsUpTheWindow) {
  // The same argument is handed to autostart, so a launch at login also starts hidden.
  ASSERT_EQ(avvia_con({"--nascosta"}), 0);
  EXPECT_THAT(app().builder.steps(),
              ElementsAre("single-instance", "deep-link", "notification", "autostart", "updater",
                          "manage", "invoke-handler", "setup", "window-event"));
  EXPECT_THAT(app().builder.autostart_args(), ElementsAre("--nascosta"));
  ASSERT_TRUE(app().state<Aggiornamenti>());

  auto finestra = app().prova_window("principale");
  ASSERT_TRUE(finestra);
  const auto& spec = finestra->spec();
  EXPECT_EQ(spec.app_path, "index.html");
  EXPECT_EQ(spec.title, "Parlix Chat");
  EXPECT_EQ(spec.width, 1200);
  EXPECT_EQ(spec.height, 800);
  EXPECT_EQ(spec.min_size, (std::pair<double, double>{760, 540}));
  EXPECT_TRUE(spec.centered);
  // The window is built invisible; with --nascosta it stays so, as the next check shows.
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.file_drop);
  EXPECT_THAT(spec.policy_order, ElementsAre("navigation", "permission", "new-window"));
  EXPECT_FALSE(finestra->visible());

  // The setup step's own order: window, deep links, engine tuning, first run, status-bar icon.
  auto r = registro();
  // Gives the index of the first matching entry, or the log size if none matches. A missing entry
  // therefore counts as last.
  auto posizione = [&](const std::string& voce) {
    return std::find(r.begin(), r.end(), voce) - r.begin();
  };
  EXPECT_LT(posizione("app.create_window principale"), posizione("deeplink.listen"));
  EXPECT_LT(posizione("deeplink.listen"), posizione("deeplink.current"));
  EXPECT_LT(posizione("deeplink.current"), posizione("window.native principale"));
  EXPECT_LT(posizione("window.native principale"), posizione("autostart.enable"));
  EXPECT_LT(posizione("autostart.enable"), posizione("tray.icon parlix-chat"));
  EXPECT_EQ(app().context().pacchetto.versione.to_string(), "0.19.3");
}

// Only an argument exactly equal to "--nascosta", anywhere in the list, hides the window. A
// suffix, a different case or a trailing space does not.
TEST_F(Avvio, HiddenOnlyForTheExactArgument) {
  struct Caso {
    std::vector<std::string> argomenti;
    bool nascosta;
  };
  for (const auto& [argomenti, attesa] : std::vector<Caso>{{{}, false},
                                                           {{"-x", "--nascosta", "y"}, true},
                                                           {{"--nascosta=1"}, false},
                                                           {{"--Nascosta"}, false},
                                                           {{"--nascosta "}, false}}) {
    EXPECT_EQ(nascosta(argomenti), attesa) << ::testing::PrintToString(argomenti);
  }
  // A near miss like "--nascosta=1" must leave the started window visible.
  ASSERT_EQ(avvia_con({"--nascosta=1"}), 0);
  EXPECT_TRUE(app().prova_window("principale")->visible());
}

// A build error makes avvia return 101 and write a single line: a fixed prefix followed by the
// backend's text.
TEST_F(Avvio, BuildFailureStopsWithStatus101) {
  backend->build_error = "nessun display";
  EXPECT_EQ(avvia_con(), 101);
  EXPECT_THAT(diagnostica(), ElementsAre("Avvio di Parlix Chat non riuscito: nessun display"));
}

// Factories handed to contesto_su_thread in place of the real context builder; each throws at
// once.
context::ContestoApplicazione memoria_esaurita(context::TabellaRisorse) {
  throw std::bad_alloc();
}
context::ContestoApplicazione versione_non_valida(context::TabellaRisorse) {
  throw std::runtime_error("versione del pacchetto non valida");
}

// Memory exhausted on the context thread ends the process at once, with nothing on standard
// error; any other failure of the build is the fixed line (and status 101, from avvia).
TEST(ContestoSuThread, MemoriaEsauritaTerminaSenzaRighe) {
  // The threadsafe style runs the child as a fresh process, which is needed when death tests run
  // in a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // bad_alloc must abort the process with nothing on standard error; "^$" matches only empty
  // output. _Exit(0) is reached only if it does not die, and the exit-by-signal check then fails.
  EXPECT_EXIT(
      {
        (void)contesto_su_thread(context::TabellaRisorse{}, memoria_esaurita);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "^$");

  // Any other exception becomes a failed result with a fixed text, not the exception's message.
  // Without a factory argument the build succeeds.
  auto fallito = contesto_su_thread(context::TabellaRisorse{}, versione_non_valida);
  ASSERT_FALSE(fallito);
  EXPECT_EQ(fallito.error(), "the generated application context failed during its creation");
  EXPECT_TRUE(contesto_su_thread(context::TabellaRisorse{}));
}

// On the first start, launch at login is switched on and the marker file is written with the
// single character "1".
TEST_F(Avvio, FirstRunSwitchesLaunchAtLoginOnOnce) {
  ASSERT_EQ(avvia_con(), 0);
  auto cartella = *app().data_dir();
  EXPECT_TRUE(app().autostart_.enabled);
  std::ifstream marcatore(cartella / "avvio-impostato", std::ios::binary);
  std::string contenuto((std::istreambuf_iterator<char>(marcatore)), {});
  EXPECT_EQ(contenuto, "1");

  // The user switched it off meanwhile: the next start leaves it alone.
  TearDown();
  std::filesystem::create_directories(cartella);
  std::ofstream(cartella / "avvio-impostato") << "1";
  backend = std::make_unique<sp::ProvaBackend>(radice);
  ASSERT_EQ(avvia_con(), 0);
  EXPECT_FALSE(registrato("autostart.enable"));
}

// Tidying up after the last run (what cut saves left) goes to the worker pool, once.
TEST_F(Avvio, TheSetupStepStartsTheTidyingUpOnThePool) {
  // The tidying-up hook must not run during avvia itself, only when the runtime's pending tasks
  // run, and then exactly once.
  PassiAvvio p = passi();
  int riordini = 0;
  p.riordino = [&](shell::App&) { ++riordini; };
  ASSERT_EQ(avvia_con({}, p), 0);
  EXPECT_EQ(riordini, 0);
  app().runtime_.run_pending();
  EXPECT_EQ(riordini, 1);
}

// A folder at the marker's path counts as an existing marker, so autostart is not switched on. The
// folder sits under the identifier checked below, so it is the one the program uses.
TEST_F(Avvio, MarkerMayBeAFolder) {
  auto cartella = radice / "data" / "chat.parlix.desktop" / "avvio-impostato";
  std::filesystem::create_directories(cartella);
  ASSERT_EQ(avvia_con(), 0);
  ASSERT_EQ(app().context().configurazione.identita.identificatore, "chat.parlix.desktop");
  EXPECT_FALSE(registrato("autostart.enable"));
}

TEST_F(Avvio, FailingLaunchAtLoginIsReportedOnceAndStillMarked) {
  backend = std::make_unique<sp::ProvaBackend>(radice);
  PassiAvvio p = passi();
  auto crea = p.crea_tray;
  // Refuse the switch before the setup step runs.
  p.navigazione = [](const shell::AppHandle& a) {
    static_cast<sp::ProvaApp&>(*a).registro.rifiuta("autostart.enable", "agente rifiutato");
    return [](const shell::Url&) { return true; };
  };
  ASSERT_EQ(avvia_con({}, p), 0);
  // The refusal is logged once and the marker is still written, so later starts do not try again.
  EXPECT_THAT(diagnostica(), ElementsAre("Avvio automatico: agente rifiutato"));
  EXPECT_TRUE(std::filesystem::exists(*app().data_dir() / "avvio-impostato"));
}

// Without a data folder, the first-run step is skipped silently: no autostart request and no
// diagnostic line.
TEST_F(Avvio, UnknownDataFolderSkipsTheFirstRunStep) {
  PassiAvvio p = passi();
  p.navigazione = [](const shell::AppHandle& a) {
    static_cast<sp::ProvaApp&>(*a).data_dir_error = "nessuna cartella";
    return [](const shell::Url&) { return true; };
  };
  ASSERT_EQ(avvia_con({}, p), 0);
  EXPECT_FALSE(registrato("autostart.enable"));
  EXPECT_TRUE(diagnostica().empty());
}

// A failing tray ends setup with its message after the window already exists. A failing window
// ends it before the tray icon is requested.
TEST_F(Avvio, FailingWindowOrTrayEndsTheSetupStep) {
  PassiAvvio p = passi();
  p.crea_tray = [](const shell::AppHandle&) -> shell::Result<std::shared_ptr<shell::MenuItem>> {
    return shell::fail("nessuna area di notifica");
  };
  avvia_con({}, p);
  EXPECT_EQ(backend->setup_error, "nessuna area di notifica");
  EXPECT_TRUE(app().prova_window("principale"));

  // The fixture is reset within the test so the second case starts from a fresh backend and
  // folder.
  TearDown();
  SetUp();
  p = passi();
  p.navigazione = [](const shell::AppHandle& a) {
    static_cast<sp::ProvaApp&>(*a).registro.rifiuta("app.create_window", "niente finestre");
    return [](const shell::Url&) { return true; };
  };
  avvia_con({}, p);
  EXPECT_EQ(backend->setup_error, "niente finestre");
  EXPECT_FALSE(registrato("tray.icon parlix-chat"));
}

// Closing the main window only hides it. If hiding fails, the failure is logged and the window
// stays. Other windows close normally and are gone.
TEST_F(Avvio, CloseHidesTheMainWindowOnly) {
  ASSERT_EQ(avvia_con(), 0);
  app().close_request("principale");
  ASSERT_TRUE(app().prova_window("principale"));
  EXPECT_FALSE(app().prova_window("principale")->visible());

  app().prova_window("principale")->show();
  app().registro.rifiuta("window.hide", "non nascosta");
  app().close_request("principale");
  EXPECT_TRUE(app().prova_window("principale"));
  EXPECT_THAT(diagnostica(), ElementsAre("Chiusura della finestra: non nascosta"));

  auto altra = app().create_window(shell::WindowBuilder{.label = "altra"});
  ASSERT_TRUE(altra);
  app().close_request("altra");
  EXPECT_FALSE(app().prova_window("altra"));
}

TEST_F(Avvio, ReopenAndSecondLaunchShowTheWindow) {
  ASSERT_EQ(avvia_con({"--nascosta"}), 0);
  app().registro.clear();
  // A reopen event shows the main window in three requests: show, unminimize, then focus.
  backend->on_run(backend->app, shell::RunEvent::Reopen);
  EXPECT_THAT(registro(), ElementsAre("window.show principale", "window.unminimize principale",
                                      "window.focus principale"));

  app().prova_window("principale")->hide();
  // A second launch only schedules the showing on the main thread; run_main runs that one task.
  // The --nascosta of the second launch is ignored.
  app().second_launch({"--nascosta"});
  EXPECT_FALSE(app().prova_window("principale")->visible());  // only scheduled so far
  EXPECT_EQ(app().run_main(), 1u);
  EXPECT_TRUE(app().prova_window("principale")->visible());

  // If scheduling on the main loop is refused, the failure is logged with its own prefix.
  app().registro.rifiuta("main.run", "ciclo chiuso");
  app().second_launch({});
  EXPECT_THAT(diagnostica(), ElementsAre("Apertura dalla seconda istanza: ciclo chiuso"));
}

// The heartbeat evaluates a no-op script every 1,000 ms of virtual time. wait_pending(1) waits
// until its thread has set the next timer, so advances are not lost.
TEST_F(Avvio, HeartbeatEvaluatesEverySecondUntilRefused) {
  ASSERT_EQ(avvia_con(), 0);
  auto battiti = [&] {
    auto r = registro();
    return std::count(r.begin(), r.end(), "window.eval principale void 0");
  };
  app().clock.wait_pending(1);
  app().clock.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(battiti(), 0);
  app().clock.advance(std::chrono::milliseconds(1));
  app().clock.wait_pending(1);
  EXPECT_EQ(battiti(), 1);
  app().clock.advance(std::chrono::seconds(1));
  app().clock.wait_pending(1);
  EXPECT_EQ(battiti(), 2);

  // Once an evaluation is refused, the thread makes that one attempt and stops. No timer stays
  // pending, later seconds add nothing and nothing is logged. The wait polls for up to 500 × 10
  // ms.
  app().registro.rifiuta("window.eval", "pagina chiusa");
  app().clock.advance(std::chrono::seconds(1));
  // The refused request is still recorded; wait for the thread to make it, then it is gone.
  for (int i = 0; i < 500 && battiti() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(battiti(), 3);
  EXPECT_EQ(app().clock.pending(), 0u);
  app().clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(battiti(), 3);
  EXPECT_TRUE(diagnostica().empty());
}

}  // namespace
}  // namespace parlix::host::prova
