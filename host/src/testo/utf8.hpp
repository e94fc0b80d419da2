// UTF-8 text as the host meets it from the page: code points read one at a time, validity, and
// the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlix::host::utf8 {

struct Carattere {
  char32_t cp;
  std::size_t lunghezza;  // bytes taken from the text
  // false: an ill-formed sequence, read as one U+FFFD covering its maximal part that could
  // still begin a well-formed sequence (at least one byte), so that one damaged character is
  // never counted as several, nor swallows the next.
  bool valido;
};

// The character that starts at byte `i` (< s.size()).
Carattere leggi(std::string_view s, std::size_t i);

bool valido(std::string_view s);

// Appends the UTF-8 form of `cp`.
void scrivi(std::string& out, char32_t cp);

// Unicode White_Space.
bool spazio(char32_t cp);

std::string_view senza_spazi(std::string_view s);         // both ends
std::string_view senza_spazi_finali(std::string_view s);  // the end only

}  // namespace parlix::host::utf8
