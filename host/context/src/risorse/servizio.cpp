/*
 * Answers a resource request from the table. servi_risorsa cuts the query and fragment and drops
 * the app origin and a trailing slash. It percent-decodes, replaces ill-formed UTF-8, then tries
 * the path, its .html form, its index.html and the root /index.html in that order. The first hit
 * is served with a type from tipo_contenuto, and no hit gives a 500 plain-text reply.
 */
#include <array>

#include "context/risorse.hpp"
#include "tipo_contenuto.hpp"

namespace parlix::context {

namespace {

int cifra_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" with two hex digits becomes the byte; any other "%" stays as it is.
std::string decodifica_percento(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits are tested before use, so -1 is never added in. "a%2Fb" becomes "a/b", while
    // "%zz" and a trailing "%4" stay as they are.
    if (s[i] == '%' && i + 2 < s.size() && cifra_hex(s[i + 1]) >= 0 && cifra_hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(cifra_hex(s[i + 1]) * 16 + cifra_hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// UTF-8 with every maximal ill-formed subsequence replaced by one U+FFFD.
std::string utf8_con_sostituzione(std::string_view s) {
  constexpr std::string_view kSostituto = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int seguito = 0;
    // Only the first continuation byte gets narrowed bounds, after E0, ED, F0 or F4, which rejects
    // overlong, surrogate and too-large forms.
    unsigned char basso = 0x80, alto = 0xBF;
    if (b < 0x80) {
      out.push_back(s[i++]);
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      seguito = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      seguito = 2;
      if (b == 0xE0) basso = 0xA0;
      if (b == 0xED) alto = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      seguito = 3;
      if (b == 0xF0) basso = 0x90;
      if (b == 0xF4) alto = 0x8F;
    } else {
      // Bytes 80 to C1 and F5 upward cannot start a sequence, so each one gives its own
      // replacement.
      out += kSostituto;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool valida = true;
    for (int k = 0; k < seguito; ++k, ++j) {
      const auto c = j < s.size() ? static_cast<unsigned char>(s[j]) : 0;
      if (j >= s.size() || c < basso || c > alto) {
        valida = false;
        break;
      }
      basso = 0x80;
      alto = 0xBF;
    }
    // Example: E2 82 41 fails at 41, so E2 82 becomes one U+FFFD and i lands on 41, which is
    // copied next.
    if (valida) {
      out.append(s.substr(i, j - i));
    } else {
      out += kSostituto;  // the offending byte is looked at again as a new start
    }
    i = j;
  }
  return out;
}

}  // namespace

RispostaRisorsa servi_risorsa(const TabellaRisorse& tabella, std::string_view url,
                              std::string_view origine_app) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view grezzo;
  // A URL outside the app origin leaves grezzo empty and so serves index.html.
  if (url.starts_with(origine_app)) grezzo = url.substr(origine_app.size());
  if (grezzo.ends_with('/')) grezzo.remove_suffix(1);

  // Decoding comes first so bytes made by escapes also pass the UTF-8 check.
  std::string percorso = utf8_con_sostituzione(decodifica_percento(grezzo));
  if (percorso.empty()) {
    percorso = "index.html";
  } else if (percorso.front() == '/') {
    percorso.erase(0, 1);
  }
  // Example: with origine_app "o", url "o/docs/?q" gives grezzo "/docs" and percorso "docs", so
  // the candidates are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  const std::string chiave = percorso.starts_with('/') ? percorso : "/" + percorso;

  const std::array<std::string, 4> candidati = {chiave, chiave + ".html", chiave + "/index.html",
                                                "/index.html"};
  for (const std::string& candidato : candidati) {
    auto corpo = leggi_risorsa(tabella, candidato);
    if (!corpo) continue;
    // A page would have its CSP rewritten here; the configuration carries none, so pages go
    // out byte for byte as stored (their integrity hashes depend on it).
    RispostaRisorsa r;
    r.intestazioni = {{"Access-Control-Allow-Origin", std::string(origine_app)},
                      {"Content-Type", std::string(tipo_contenuto(percorso, *corpo))}};
    r.corpo = std::move(*corpo);
    return r;
  }

  RispostaRisorsa r;
  r.stato = 500;
  r.intestazioni = {{"Access-Control-Allow-Origin", std::string(origine_app)},
                    {"Content-Type", "text/plain"}};
  const std::string testo = "asset not found: " + percorso;
  r.corpo.assign(testo.begin(), testo.end());
  return r;
}

}  // namespace parlix::context
