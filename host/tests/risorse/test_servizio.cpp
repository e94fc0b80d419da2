#include <gtest/gtest.h>

#include "fixture.hpp"

namespace parlix::context {
namespace {

using prova::leggi_fixture;

constexpr std::string_view kOrigine = "parlix://localhost";

struct Caso {
  std::string url;
  std::string file;  // fixture file whose bytes the body must be
  std::string tipo;
};

TEST(ServiRisorsa, CasiDellaTabella) {
  const std::string o(kOrigine);
  const Caso casi[] = {
      // The page shell under every spelling of the root.
      {o, "index.html", "text/html"},
      {o + "/", "index.html", "text/html"},
      {o + "/index.html?x#y", "index.html", "text/html"},
      {o + "?a=/app.js", "index.html", "text/html"},
      {o + "/#/chat/42", "index.html", "text/html"},
      // Files by their own type.
      {o + "/app.js", "app.js", "text/javascript"},
      {o + "/app.js#x?y", "app.js", "text/javascript"},
      {o + "/app.css", "app.css", "text/css"},
      {o + "/impronte.json", "impronte.json", "application/json"},
      {o + "/parlix_cifra_bg.wasm", "parlix_cifra_bg.wasm", "application/wasm"},
      {o + "/icona.png", "icona.png", "image/png"},
      {o + "/img/icona-AB12CD34.png", "icona.png", "image/png"},
      {o + "/img/font-K3M9Q2ZT.woff2", "img/font-K3M9Q2ZT.woff2", "application/font-woff"},
      {o + "/suoni/goccia.wav", "suoni/goccia.wav", "audio/x-wav"},
      {o + "/vuoto.txt", "vuoto.txt", "text/plain"},
      // No signature: the extension's fallback, else text/html.
      {o + "/dati.bin", "dati.bin", "application/octet-stream"},
      {o + "/LEGGIMI", "LEGGIMI", "text/html"},
      // Escapes are decoded before the lookup.
      {o + "/suoni/goccia%2Ewav", "suoni/goccia.wav", "audio/x-wav"},
      {o + "/suoni%2fgoccia%2ewav", "suoni/goccia.wav", "audio/x-wav"},
      // Letter case matters; the type still follows the requested extension.
      {o + "/APP.JS", "index.html", "text/javascript"},
      {o + "/parlix_cifra.js", "index.html", "text/javascript"},
      // A folder with no index of its own, with and without the trailing "/".
      {o + "/img", "index.html", "text/html"},
      {o + "/img/", "index.html", "text/html"},
      // The ".html" and "/index.html" candidates; pages go out byte for byte, even not UTF-8.
      {o + "/aiuto", "aiuto.html", "text/html"},
      {o + "/guida", "guida/index.html", "text/html"},
      {o + "/guida/", "guida/index.html", "text/html"},
      // One leading "/" is removed, then the key gets its "/" back.
      {o + "//app.js", "app.js", "text/javascript"},
      // Another origin has no path at all.
      {"https://example.com/app.js", "index.html", "text/html"},
      // The origin test is a plain prefix: a port becomes part of a path that is not there.
      {o + ":8080/app.js", "index.html", "text/javascript"},
      // Malformed input ends at the page shell.
      {o + "/%", "index.html", "text/html"},
      {o + "/%G1%4", "index.html", "text/html"},
      {o + "/%FF%C3%28", "index.html", "text/html"},
      {o + "/img/../app.js", "index.html", "text/javascript"},
      {o + "/%2e%2e/%2E%2E/etc/passwd", "index.html", "text/html"},
      {o + "/" + std::string(100000, 'a') + ".png", "index.html", "text/html"},
      {o + std::string("/app.js\0x", 9), "index.html", "text/html"},
      {"", "index.html", "text/html"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.url.substr(0, 80));
    const RispostaRisorsa r = servi_risorsa(tabella_prova(), c.url, kOrigine);
    EXPECT_EQ(r.stato, 200);
    EXPECT_EQ(r.intestazioni,
              (decltype(r.intestazioni){{"Access-Control-Allow-Origin", "parlix://localhost"},
                                        {"Content-Type", c.tipo}}));
    EXPECT_EQ(r.corpo, leggi_fixture(c.file));
  }
}

TEST(ServiRisorsa, SenzaPaginaRisponde500ColPercorsoDecodificato) {
  const struct {
    std::string url, corpo;
  } casi[] = {
      {"parlix://localhost", "asset not found: index.html"},
      {"parlix://localhost/x/y/?q", "asset not found: x/y"},
      {"parlix://localhost//a", "asset not found: /a"},
      {"parlix://localhost/%41%zz%FFb%E2%82",
       "asset not found: A%zz\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
  };
  for (const auto& c : casi) {
    const RispostaRisorsa r = servi_risorsa(TabellaRisorse{}, c.url, "parlix://localhost");
    EXPECT_EQ(r.stato, 500);
    EXPECT_EQ(r.intestazioni,
              (decltype(r.intestazioni){{"Access-Control-Allow-Origin", "parlix://localhost"},
                                        {"Content-Type", "text/plain"}}));
    EXPECT_EQ(std::string(r.corpo.begin(), r.corpo.end()), c.corpo);
  }
}

}  // namespace
}  // namespace parlix::context
