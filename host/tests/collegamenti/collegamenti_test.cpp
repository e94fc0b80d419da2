// External links and the web policy against the recording opener.
#include "collegamenti/collegamenti.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/prova/prova.hpp"

namespace parlix::host::collegamenti {
namespace {

using shell::fail;

// Runs the link and navigation functions against a test app whose opener records every address it
// is handed.
class Collegamenti : public testing::Test {
 protected:
  std::shared_ptr<shell::prova::ProvaApp> app_ = shell::prova::app_di_prova();
  std::vector<std::string> aperti() const { return app_->opener_.opened(); }
  // A text that does not parse fails the test but still yields `about:blank`, so the case can go
  // on.
  static shell::Url url(std::string_view testo) {
    auto u = shell::Url::parse(testo);
    EXPECT_TRUE(u) << testo;
    return u.value_or(*shell::Url::parse("about:blank"));
  }
};

// `aperto` says whether the opener must have received `esito`; otherwise `esito` is the expected
// error text.
struct CasoLink {
  std::string url;
  std::string esito;  // the address handed to the opener, or the error text
  bool aperto;
};

class ApriLink : public Collegamenti, public testing::WithParamInterface<CasoLink> {};

TEST_P(ApriLink, ApreSoloLeQuattroSchemeEsterne) {
  const auto& c = GetParam();
  const auto r = apri_link(*app_, c.url);
  if (c.aperto) {
    EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(aperti(), std::vector<std::string>{c.esito});
  } else {
    EXPECT_EQ(r, fail(c.esito));
    EXPECT_TRUE(aperti().empty());
  }
}

const std::string SCHEMA = "Schema del collegamento non consentito.";
const std::string NON_VALIDO = "Collegamento non valido.";

// Even the app's own `parlix` scheme is refused as a scheme. Relative text, empty text and a
// scheme with no host are refused as invalid.
INSTANTIATE_TEST_SUITE_P(
    Casi, ApriLink,
    testing::Values(CasoLink{"https://example.com/a b", "https://example.com/a%20b", true},
                    CasoLink{"HTTPS://Example.COM", "https://example.com/", true},
                    CasoLink{"http://example.com:80/x?q=1#f", "http://example.com/x?q=1#f", true},
                    CasoLink{"mailto:persona@example.com", "mailto:persona@example.com", true},
                    CasoLink{"tel:+390612345", "tel:+390612345", true},
                    CasoLink{"ftp://example.com/", SCHEMA, false},
                    CasoLink{"file:///etc/passwd", SCHEMA, false},
                    CasoLink{"javascript:alert(1)", SCHEMA, false},
                    CasoLink{"data:text/html,x", SCHEMA, false},
                    CasoLink{"parlix://localhost/index.html", SCHEMA, false},
                    CasoLink{"/relativo/a.html", NON_VALIDO, false},
                    CasoLink{"non è un indirizzo", NON_VALIDO, false},
                    CasoLink{"", NON_VALIDO, false}, CasoLink{"https://", NON_VALIDO, false}));

// An opener refusal comes back with the "Apertura del collegamento: " prefix in front of the
// opener's reason.
TEST_F(Collegamenti, ApriLinkRiportaIlRifiutoDellOpener) {
  app_->registro.rifiuta("opener.url", "nessun browser");
  EXPECT_EQ(apri_link(*app_, "https://example.com/"),
            fail("Apertura del collegamento: nessun browser"));
}

struct CasoNavigazione {
  std::string url;
  bool consentita;
  // `consentita` is the function's answer, whether the window may load the page.
  bool aperta;  // handed to the opener instead
};

class Navigazione : public Collegamenti, public testing::WithParamInterface<CasoNavigazione> {};

// The opener must receive the parsed `href` exactly when the case says the page opens outside.
TEST_P(Navigazione, SoloLOrigineDellAppSiCaricaNellaFinestra) {
  const auto& c = GetParam();
  const shell::Url u = url(c.url);
  EXPECT_EQ(gestisci_navigazione(*app_, u), c.consentita);
  EXPECT_EQ(aperti(), c.aperta ? std::vector<std::string>{u.href()} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Casi, Navigazione,
                         testing::Values(
                             // the app origin in both forms
                             CasoNavigazione{"parlix://localhost/index.html", true, false},
                             CasoNavigazione{"parlix://localhost/css/app.css", true, false},
                             CasoNavigazione{"parlix://localhost/index.html#chat", true, false},
                             CasoNavigazione{"https://parlix.localhost/index.html", true, false},
                             CasoNavigazione{"http://parlix.localhost/", true, false},
                             CasoNavigazione{"https://PARLIX.localhost:443/", true,
                                             false},  // default port dropped
                             // an explicit port, another host, another scheme
                             CasoNavigazione{"https://parlix.localhost:8443/", false, true},
                             CasoNavigazione{"http://parlix.localhost:8080/", false, true},
                             CasoNavigazione{"parlix://localhost:8080/index.html", false, false},
                             CasoNavigazione{"parlix://altro/index.html", false, false},
                             CasoNavigazione{"https://localhost/", false, true},
                             CasoNavigazione{"https://xparlix.localhost/", false, true},
                             CasoNavigazione{"https://parlix.localhost.example.com/", false, true},
                             CasoNavigazione{"ftp://parlix.localhost/", false, false},
                             CasoNavigazione{"ws://parlix.localhost/", false, false},
                             // pages elsewhere open outside; the rest is dropped without a word
                             CasoNavigazione{"https://example.com/pagina", false, true},
                             CasoNavigazione{"mailto:persona@example.com", false, true},
                             CasoNavigazione{"tel:+390612345", false, true},
                             CasoNavigazione{"about:blank", false, false},
                             CasoNavigazione{"blob:parlix://localhost/0b6c", false, false},
                             CasoNavigazione{"data:text/html,<p>x</p>", false, false},
                             CasoNavigazione{"javascript:alert(1)", false, false}));

TEST_F(Collegamenti, UnRifiutoDellOpenerVaSuStderrInUnaRiga) {
  app_->registro.rifiuta("opener.url", "nessun browser");
  testing::internal::CaptureStderr();
  // When the opener fails, both the navigation policy and the new-window policy write one line
  // each to stderr. The navigation is refused, and the new window is still denied.
  EXPECT_FALSE(gestisci_navigazione(*app_, url("https://example.com/")));
  EXPECT_EQ(politica_nuove_finestre(app_)(url("https://example.org/"), {}),
            shell::NewWindowAnswer::Deny);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Apertura del collegamento: nessun browser\n"
            "Apertura del collegamento: nessun browser\n");
}

TEST_F(Collegamenti, NessunaNuovaFinestra) {
  const auto politica = politica_nuove_finestre(app_);
  // Every new window is denied whatever its size. Only the https address is handed to the opener;
  // the `parlix` and `about:blank` ones are not.
  for (const char* u : {"https://example.com/", "parlix://localhost/index.html", "about:blank"})
    EXPECT_EQ(politica(url(u), shell::WindowFeatures{.width = 300, .height = 200}),
              shell::NewWindowAnswer::Deny);
  EXPECT_EQ(aperti(), std::vector<std::string>{"https://example.com/"});
}

TEST_F(Collegamenti, LePoliticheTengonoLAppDebolmente) {
  const auto politica = politica_navigazione(app_);
  EXPECT_TRUE(politica(url("parlix://localhost/index.html")));
  EXPECT_FALSE(politica(url("https://example.com/")));
  EXPECT_EQ(aperti(), std::vector<std::string>{"https://example.com/"});

  // Held weakly: once the application is gone nothing loads and nothing opens.
  const auto nuova_finestra = politica_nuove_finestre(app_);
  // Both policies are kept, but the app is released.
  app_.reset();
  EXPECT_FALSE(politica(url("parlix://localhost/index.html")));
  EXPECT_EQ(nuova_finestra(url("https://example.com/"), {}), shell::NewWindowAnswer::Deny);
}

TEST(Permessi, MicrofonoETelecameraSenzaChiedere) {
  const auto politica = politica_permessi();
  // Microphone and camera are allowed without asking; any other permission gets the default
  // answer.
  EXPECT_EQ(politica(shell::PermissionKind::Microphone), shell::PermissionAnswer::Allow);
  EXPECT_EQ(politica(shell::PermissionKind::Camera), shell::PermissionAnswer::Allow);
  EXPECT_EQ(politica(shell::PermissionKind::Other), shell::PermissionAnswer::Default);
}

}  // namespace
}  // namespace parlix::host::collegamenti
