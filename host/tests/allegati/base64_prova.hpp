// Standard padded Base64, for making test inputs.
#pragma once

#include <string>
#include <string_view>

namespace parlix::host::prova {

// Packs up to three bytes into a 24-bit value, high byte first, and writes four characters; a last
// group of one byte gives two characters and "==", of two bytes three and "=". Example: "f" (0x66)
// gives 25 'Z', 32 'g', "==".
inline std::string codifica_base64(std::string_view dati) {
  constexpr std::string_view alfabeto =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact output size: four characters for each started group of three bytes.
  out.reserve((dati.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < dati.size(); i += 3) {
    const std::size_t resto = dati.size() - i;
    unsigned v = static_cast<unsigned char>(dati[i]) << 16;
    if (resto > 1) v |= static_cast<unsigned char>(dati[i + 1]) << 8;
    if (resto > 2) v |= static_cast<unsigned char>(dati[i + 2]);
    out += alfabeto[(v >> 18) & 63];
    out += alfabeto[(v >> 12) & 63];
    out += resto > 1 ? alfabeto[(v >> 6) & 63] : '=';
    out += resto > 2 ? alfabeto[v & 63] : '=';
  }
  return out;
}

}  // namespace parlix::host::prova
