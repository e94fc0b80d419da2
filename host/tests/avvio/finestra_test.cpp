/*
 * Tests the main-window helpers. link_accettato accepts only the exact sign-in link with a
 * 32-character lowercase hex code, and script_consegna wraps an accepted link in a call to the
 * page's handler. mostra_finestra shows, unminimizes and focuses the window, stopping at the first
 * refused request. Links opened while the program runs are delivered in order, each after showing
 * the window. Links present at launch are delivered three seconds after setup.
 */
#include "banco.hpp"
#include "finestra/finestra.hpp"

namespace parlix::host::prova {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Thirty-two lowercase hexadecimal characters, the only code form the accepted link allows.
const std::string CODICE = "0123456789abcdef0123456789abcdef";
const std::string LINK = "parlixchat://social/web?s=" + CODICE;

TEST(LinkAccettato, OnlyTheExactSignInForm) {
  struct Caso {
    std::string testo;
    bool accettato;
  };
  // Each rejected case changes one thing: a missing or extra character, uppercase hex, an extra
  // parameter, a fragment, an extra slash, an uppercase scheme, a different path, an empty text or
  // an empty code.
  for (const auto& [testo, atteso] : std::vector<Caso>{
           {LINK, true},
           {"parlixchat://social/web?s=" + CODICE.substr(1), false},
           {LINK + "0", false},
           {"parlixchat://social/web?s=0123456789ABCDEF0123456789abcdef", false},
           {LINK + "&x=1", false},
           {LINK + "#f", false},
           {"parlixchat://social/web/?s=" + CODICE, false},
           {"PARLIXCHAT://social/web?s=" + CODICE, false},
           {"parlixchat://gruppo/abc", false},
           {"", false},
           {"parlixchat://social/web?s=", false}}) {
    EXPECT_EQ(link_accettato(testo), atteso) << testo;
  }
  // Worked length: 44 characters up to and including the opening quote, 58 for the link and 2 for
  // the closing quote and parenthesis, making 104.
  EXPECT_EQ(script_consegna(LINK).size(), 104u);
  EXPECT_EQ(script_consegna(LINK), "window.__parlixLink && window.__parlixLink(\"" + LINK + "\")");
}

class Finestra : public Banco {};

TEST_F(Finestra, ShowStopsAtTheFirstRefusedRequest) {
  ASSERT_EQ(avvia_con({"--nascosta"}), 0);
  auto finestra = app().prova_window("principale");
  struct Caso {
    std::string rifiutata;
    std::vector<std::string> richieste;
  };
  // A refused show stops before unminimize. A refused focus is still recorded, since it is the
  // last request. Each refusal gives exactly one diagnostic line.
  for (const auto& [rifiutata, richieste] : std::vector<Caso>{
           {"", {"window.show principale", "window.unminimize principale", "window.focus principale"}},
           {"window.show", {"window.show principale"}},
           {"window.unminimize", {"window.show principale", "window.unminimize principale"}},
           {"window.focus",
            {"window.show principale", "window.unminimize principale", "window.focus principale"}}}) {
    app().registro.clear();
    righe.clear();
    if (!rifiutata.empty()) app().registro.rifiuta(rifiutata, "rifiutata");
    mostra_finestra(app());
    EXPECT_EQ(registro(), richieste) << rifiutata;
    if (rifiutata.empty()) {
      EXPECT_THAT(diagnostica(), IsEmpty());
    } else {
      EXPECT_THAT(diagnostica(), ElementsAre("Apertura della finestra: rifiutata"));
      // The refusal is lifted so the next case starts with every request accepted.
      app().registro.accetta(rifiutata);
    }
  }
  // A minimized window must also come back unminimized.
  finestra->minimize();
  mostra_finestra(app());
  EXPECT_TRUE(finestra->visible());
  EXPECT_FALSE(finestra->minimized());
}

TEST_F(Finestra, OpenedLinksReachThePageInOrder) {
  ASSERT_EQ(avvia_con({"--nascosta"}), 0);
  app().registro.clear();
  const std::string altro = "parlixchat://social/web?s=" + std::string(32, 'f');
  // The first URL arrives with an uppercase scheme but is delivered as LINK, and the group link is
  // dropped. Each accepted link shows the window again before its evaluation.
  app().deep_links_.open(R"(["PARLIXCHAT://social/web?s=)" + CODICE + R"(", "parlixchat://gruppo/x", ")" +
                         altro + R"("])");
  EXPECT_THAT(registro(),
              ElementsAre("window.show principale", "window.unminimize principale",
                          "window.focus principale", "window.eval principale " + script_consegna(LINK),
                          "window.show principale", "window.unminimize principale",
                          "window.focus principale", "window.eval principale " + script_consegna(altro)));

  // An event that is not a list of URLs is lost; a refused evaluation is reported.
  app().registro.clear();
  // A payload that is not a list of URLs produces no requests at all, not even showing the window.
  app().deep_links_.open(R"({"url": "x"})");
  EXPECT_THAT(registro(), IsEmpty());
  app().registro.rifiuta("window.eval", "valutazione rifiutata");
  app().deep_links_.open(R"([")" + LINK + R"("])");
  EXPECT_THAT(diagnostica(), ElementsAre("Link alla pagina: valutazione rifiutata"));
}

TEST_F(Finestra, LaunchLinksArriveThreeSecondsAfterSetup) {
  backend = std::make_unique<sp::ProvaBackend>(radice);
  PassiAvvio p = passi();
  p.navigazione = [](const shell::AppHandle& a) {
    // Launch links are set inside the navigation hook so they are in place before setup reads
    // them. Only the sign-in link among them may be delivered.
    static_cast<sp::ProvaApp&>(*a).deep_links_.launch_links =
        std::vector<shell::Url>{*shell::Url::parse(LINK), *shell::Url::parse("parlixchat://invita/x")};
    return [](const shell::Url&) { return true; };
  };
  ASSERT_EQ(avvia_con({"--nascosta"}, p), 0);
  app().registro.clear();
  // At 2,999 ms nothing has happened yet. At 3,000 ms the window is shown and the accepted link is
  // evaluated exactly once.
  app().clock.advance(std::chrono::milliseconds(2999));
  app().runtime_.run_pending();
  EXPECT_FALSE(app().prova_window("principale")->visible());
  app().clock.advance(std::chrono::milliseconds(1));
  app().runtime_.run_pending();
  EXPECT_TRUE(app().prova_window("principale")->visible());
  auto r = registro();
  EXPECT_EQ(std::count(r.begin(), r.end(), "window.eval principale " + script_consegna(LINK)), 1);
}

}  // namespace
}  // namespace parlix::host::prova
