/*
 * Decodes, validates, encodes and trims UTF-8 text. `leggi` is the one decoder, and `valido`,
 * `senza_spazi_finali` and `senza_spazi` all walk the text through it, stepping by its
 * `lunghezza`. Because of this, an ill-formed run counts as a single U+FFFD wherever it appears.
 * `scrivi` goes the other way and picks the byte count from the size of the code point.
 */
#include "testo/utf8.hpp"

namespace parlix::host::utf8 {

Carattere leggi(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t n;
  char32_t cp;
  // The range of the second byte excludes overlong forms, surrogates and values past U+10FFFF.
  unsigned char minimo = 0x80, massimo = 0xBF;
  // Leads C0 and C1, lone continuation bytes 80..BF and leads F5..FF all reach the final else and
  // are one invalid byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F;
    // An E0 lead followed by 80..9F would encode a value below U+0800, which two bytes already
    // cover.
    if (b0 == 0xE0) minimo = 0xA0;
    if (b0 == 0xED) massimo = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) minimo = 0x90;
    if (b0 == 0xF4) massimo = 0x8F;
  } else {
    return {U'\uFFFD', 1, false};
  }
  for (std::size_t k = 1; k < n; ++k) {
    // The text ends mid-sequence, so the lead and the k-1 good continuations form one U+FFFD; for
    // example "\xE2\x82" at the end gives length 2.
    if (i + k >= s.size()) return {U'\uFFFD', k, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    const bool ammesso = k == 1 ? b >= minimo && b <= massimo : (b & 0xC0) == 0x80;
    // The offending byte is not consumed, so it starts the next read: "\xE2(" gives U+FFFD of
    // length 1, then '('.
    if (!ammesso) return {U'\uFFFD', k, false};
    // Each continuation adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, n, true};
}

// Empty text is valid; the first ill-formed run stops the scan.
bool valido(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = leggi(s, i);
    if (!c.valido) return false;
    i += c.lunghezza;
  }
  return true;
}

// Example: 0xE9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
void scrivi(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool spazio(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view senza_spazi_finali(std::string_view s) {
  // Walks forward because UTF-8 cannot be read backwards safely when it may be ill-formed.
  std::size_t fine = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = leggi(s, i);
    i += c.lunghezza;
    // U+FFFD is not White_Space, so an ill-formed run is kept; text that is empty or all blank
    // gives fine 0, an empty view.
    if (!spazio(c.cp)) fine = i;
  }
  return s.substr(0, fine);
}

std::string_view senza_spazi(std::string_view s) {
  std::size_t inizio = 0;
  while (inizio < s.size()) {
    const auto c = leggi(s, inizio);
    if (!spazio(c.cp)) break;
    inizio += c.lunghezza;
  }
  return senza_spazi_finali(s.substr(inizio));
}

}  // namespace parlix::host::utf8
