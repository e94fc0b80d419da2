// UTF-8 as the URL parser reads and writes it.
#include "utf8.hpp"

#include <cstdint>

namespace parlix::shell::url_detail {

std::u32string decode_utf8(std::string_view bytes) {
  // At most one code point comes out per byte, so the result is written in place and cut to size.
  std::u32string out(bytes.size(), U'\0');
  char32_t* o = out.data();
  // cp gathers the code point's bits; needed is how many continuation bytes the lead byte calls
  // for, and seen is how many have arrived.
  std::uint32_t cp = 0, needed = 0, seen = 0;
  // The bounds for the next continuation byte are narrowed only after E0, ED, F0 and F4, which
  // shuts out overlong forms, surrogates and values above 0x10FFFF. For example, E0 80 fails
  // because 0x80 is below 0xA0.
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        *o++ = b;
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x7;
      } else {
        *o++ = 0xFFFD;
      }
      continue;
    }
    // A byte out of range ends the sequence with a single U+FFFD and is read again as a possible
    // lead byte: E2 41 gives U+FFFD, then 'A'.
    if (b < lower || b > upper) {
      cp = needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      *o++ = 0xFFFD;
      --i;  // the byte is looked at again
      continue;
    }
    // Only the first continuation byte has the narrowed range; the later ones take the full 80–BF
    // range.
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      *o++ = cp;
      cp = needed = seen = 0;
    }
  }
  // A sequence cut short by the end of the input gives one U+FFFD.
  if (needed) *o++ = 0xFFFD;
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

// Picks 1 to 4 bytes by the value's size; for example, U+00E9 is under 0x800 and becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace parlix::shell::url_detail
