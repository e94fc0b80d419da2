/*
 * Tests the update handling that runs on the test backend. UpdaterFinto answers check, download
 * and install with results the test sets, and counts its checks. The Aggiornamento fixture starts
 * the program with the real periodic loop and a notification hook that records each body. It then
 * swaps in the fake updater and calls gestisci_aggiornamento on a menu item it owns. The tests
 * cover the schedule on the virtual clock, the environment switch, the single-check lock, the
 * choice between restarting and waiting based on window visibility, and failures that go to
 * diagnostics. AggiornamentoInRete replaces the fake with the shell's HTTP updater, pointed at a
 * loopback server.
 */
#include "aggiornamenti/aggiornamenti.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <thread>

#include "banco.hpp"
#include "server_prova.hpp"
#include "updater/updater.hpp"

namespace parlix::host::prova {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An updater that answers as told and counts the requests it gets.
class UpdaterFinto final : public shell::Updater {
 public:
  // Each call is counted, so a test can tell whether a check reached the updater at all or stopped
  // earlier.
  shell::Result<std::optional<shell::UpdateInfo>> check() override {
    ++richieste;
    return risposta;
  }
  shell::Result<std::vector<std::uint8_t>> download_and_verify(const shell::UpdateInfo&) override {
    return archivio;
  }
  shell::Result<void> install(std::vector<std::uint8_t>) override { return installazione; }

  int richieste = 0;
  // By default the check succeeds with an empty optional, which means no newer version; annuncia
  // replaces it with one.
  shell::Result<std::optional<shell::UpdateInfo>> risposta = std::optional<shell::UpdateInfo>{};
  // The archive is a one-byte placeholder, and the default-constructed installazione is a success,
  // so an announced version installs.
  shell::Result<std::vector<std::uint8_t>> archivio = std::vector<std::uint8_t>{1};
  shell::Result<void> installazione;
};

class Aggiornamento : public Banco {
 protected:
  // The loop and notification hook must be put into the steps before avvia_con runs. The updater
  // is replaced only after the start, so every check from here on reaches the fake.
  void SetUp() override {
    Banco::SetUp();
    ::unsetenv("PARLIX_NO_AGGIORNAMENTI");
    PassiAvvio p = passi();
    p.ciclo_aggiornamenti = ciclo_aggiornamenti;
    p.notifica_aggiornamento = [this](shell::App&,
                                      const std::string& corpo) -> shell::Result<void> {
      notifiche.push_back(corpo);
      return {};
    };
    ASSERT_EQ(avvia_con({}, p), 0);
    app().updater = updater;
    // The test owns this menu item, so it can read the text that gestisci_aggiornamento writes
    // into it.
    voce = std::make_shared<sp::ProvaMenuItem>(app().registro, "aggiornamenti",
                                               "Cerca aggiornamenti", std::nullopt);
  }
  void TearDown() override {
    ::unsetenv("PARLIX_NO_AGGIORNAMENTI");
    Banco::TearDown();
  }
  // manuale separates a check the user asked for (true) from one started by the loop (false); the
  // two differ in notifications and restarts.
  void controlla(bool manuale) { gestisci_aggiornamento(backend->app, voce, manuale); }
  void annuncia(const std::string& versione) {
    updater->risposta = std::optional<shell::UpdateInfo>{shell::UpdateInfo{versione, "u", "s"}};
  }

  std::shared_ptr<UpdaterFinto> updater = std::make_shared<UpdaterFinto>();
  std::shared_ptr<sp::ProvaMenuItem> voce;
  std::vector<std::string> notifiche;
};

// Worked times: nothing at 89 s, the first check at 90 s, none for 21,599 s more, then the second
// exactly 21,600 s after the first ended. run_pending is needed because the loop's work runs as
// runtime tasks.
TEST_F(Aggiornamento, PeriodicLoopRunsAfter90sThenEvery21600sAfterTheEnd) {
  auto turno = [&](std::chrono::seconds d) {
    app().clock.advance(d);
    app().runtime_.run_pending();
    return updater->richieste;
  };
  EXPECT_EQ(turno(std::chrono::seconds(89)), 0);
  EXPECT_EQ(turno(std::chrono::seconds(1)), 1);
  EXPECT_EQ(turno(std::chrono::seconds(21'599)), 1);
  EXPECT_EQ(turno(std::chrono::seconds(1)), 2);
  EXPECT_THAT(notifiche, IsEmpty());  // automatic: nothing new stays silent
}

// Each value except the exact "1" lets the check through, so the count rises by one per case. A
// trailing space, "true" and an empty value all count as on.
TEST_F(Aggiornamento, SwitchedOffOnlyByExactlyOne) {
  for (const auto& [valore, richieste] : std::vector<std::pair<std::string, int>>{
           {"1", 0}, {"0", 1}, {"true", 2}, {"1 ", 3}, {"", 4}}) {
    ::setenv("PARLIX_NO_AGGIORNAMENTI", valore.c_str(), 1);
    controlla(true);
    EXPECT_EQ(updater->richieste, richieste) << '"' << valore << '"';
  }
}

TEST_F(Aggiornamento, ManualCheckWithNothingNewSaysSo) {
  controlla(true);
  EXPECT_THAT(notifiche, ElementsAre("Parlix Chat è aggiornata"));
}

// The test holds the state's lock itself. The check must neither block on it nor ask the server or
// notify; otherwise this test would hang or fail.
TEST_F(Aggiornamento, OneCheckAtATime) {
  auto stato = app().state<Aggiornamenti>();
  std::unique_lock tenuto(stato->lock);
  controlla(true);
  EXPECT_EQ(updater->richieste, 0);
  EXPECT_THAT(notifiche, IsEmpty());
}

// With the window visible, an automatic install does not restart; it changes the menu text and
// notifies. While waiting, automatic checks are skipped and a manual one restarts at once.
TEST_F(Aggiornamento, InstalledWhileVisibleWaitsForARestart) {
  annuncia("0.20.0");
  controlla(false);
  EXPECT_EQ(voce->text(), "Riavvia per aggiornare (0.20.0)");
  EXPECT_THAT(notifiche, ElementsAre("Aggiornamento pronto: riavvia Parlix Chat"));
  EXPECT_EQ(app().restarts, 0);

  controlla(false);  // waiting: automatic checks do nothing
  EXPECT_EQ(updater->richieste, 1);
  controlla(true);  // a manual one restarts at once, without asking the server
  EXPECT_EQ(updater->richieste, 1);
  EXPECT_EQ(app().restarts, 1);
}

// With the window hidden, an automatic install restarts without notifying and leaves the menu text
// alone.
TEST_F(Aggiornamento, AutomaticInstallWhileHiddenRestartsSilently) {
  app().prova_window("principale")->hide();
  annuncia("0.20.0");
  controlla(false);
  EXPECT_EQ(app().restarts, 1);
  EXPECT_THAT(notifiche, IsEmpty());
  EXPECT_EQ(voce->text(), "Cerca aggiornamenti");
}

// A manual check never restarts while the window is hidden; it only notifies that the update is
// ready.
TEST_F(Aggiornamento, ManualInstallWhileHiddenDoesNotRestart) {
  app().prova_window("principale")->hide();
  annuncia("0.20.0");
  controlla(true);
  EXPECT_EQ(app().restarts, 0);
  EXPECT_THAT(notifiche, ElementsAre("Aggiornamento pronto: riavvia Parlix Chat"));
}

TEST_F(Aggiornamento, FailuresAreWrittenNotShown) {
  updater->risposta =
      std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
  controlla(true);
  EXPECT_THAT(
      diagnostica(),
      ElementsAre(
          "Ricerca degli aggiornamenti: Could not fetch a valid release JSON from the remote"));
  EXPECT_THAT(notifiche, IsEmpty());

  // The first part's diagnostic line is cleared so the second part's lines can be compared
  // exactly.
  righe.clear();
  annuncia("0.20.0");
  updater->risposta = std::optional<shell::UpdateInfo>{shell::UpdateInfo{"0.20.0", "u", "s"}};
  // A failed menu update is logged but does not stop the install, and a failed visibility query is
  // treated as visible. So the result is a notification and no restart.
  app().registro.rifiuta("item.text", "menu chiuso");
  app().registro.rifiuta("window.is_visible", "sconosciuta");  // counts as visible
  controlla(false);
  EXPECT_THAT(diagnostica(), ElementsAre("Menu degli aggiornamenti: menu chiuso"));
  EXPECT_THAT(notifiche, ElementsAre("Aggiornamento pronto: riavvia Parlix Chat"));
  EXPECT_EQ(app().restarts, 0);
}

// The shell's real updater over HTTP, its time limits on the virtual clock.
class AggiornamentoInRete : public Aggiornamento {
 protected:
  // The current version 0.19.3 makes any announced 0.20.0 newer. The virtual clock means the HTTP
  // time limits advance only through clock.advance.
  void usa(const std::string& feed) {
    shell::updater::Config config;
    config.endpoint = feed;
    config.pubkey = "chiave";
    config.current = *shell::Semver::parse("0.19.3");
    config.clock = &app().clock;
    app().updater = shell::updater::make_updater(std::move(config));
  }
  shell::updater::prova::LoopbackServer server;
};

// The archive route is set to stall part way through. The check runs on its own thread because it
// blocks until the transfer gives up. After the server reports one stalled transfer, 61 virtual
// seconds pass the 60-second low-speed limit named in the error.
TEST_F(AggiornamentoInRete, StalledDownloadEndsWithTheTransferErrorAndFreesTheLock) {
  const std::string archivio = server.url("/archivio.tar.gz");
  server.route("/feed.json",
               {"200 OK", R"({"version":"0.20.0","url":")" + archivio + R"(","signature":"s"})"});
  server.route("/archivio.tar.gz", {"200 OK", std::string(4096, 'x'), 100});
  usa(server.url("/feed.json"));

  std::thread ricerca([&] { controlla(true); });
  server.wait_stalled(1);
  app().clock.advance(std::chrono::seconds(61));
  ricerca.join();
  EXPECT_THAT(
      diagnostica(),
      ElementsAre("Ricerca degli aggiornamenti: error sending request for url (" + archivio +
                  "): Operation too slow. Less than 1024 bytes/sec transferred the last 60 "
                  "seconds"));
  EXPECT_THAT(notifiche, IsEmpty());

  // The lock was given back: the next check asks the server again.
  server.route("/feed.json", {"204 No Content", ""});
  controlla(true);
  EXPECT_EQ(server.requests("/feed.json"), 2);
  EXPECT_THAT(notifiche, ElementsAre("Parlix Chat è aggiornata"));
}

TEST_F(AggiornamentoInRete, TransportErrorIsWrittenWithItsCause) {
  // A port that nothing listens on.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  const std::string feed =
      "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/feed.json";
  usa(feed);

  controlla(true);
  ASSERT_EQ(diagnostica().size(), 1u);
  const std::string prefisso =
      "Ricerca degli aggiornamenti: error sending request for url (" + feed + "): ";
  EXPECT_TRUE(diagnostica()[0].starts_with(prefisso)) << diagnostica()[0];
  // Matching "onnect" accepts the client's cause in either capitalisation.
  EXPECT_THAT(diagnostica()[0], ::testing::HasSubstr("onnect")) << "the HTTP client's cause";
  EXPECT_THAT(notifiche, IsEmpty());
}

}  // namespace
}  // namespace parlix::host::prova
