#include <array>
#include <utility>

#include "allegati/allegati.hpp"

namespace parlix::host::allegati {

namespace {

constexpr std::uint8_t FUORI = 0xFF;

constexpr std::array<std::uint8_t, 256> valori() {
  std::array<std::uint8_t, 256> t{};
  t.fill(FUORI);
  constexpr std::string_view alfabeto =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alfabeto.size(); ++i)
    t[static_cast<unsigned char>(alfabeto[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto VALORI = valori();

}  // namespace

std::optional<std::string> decodifica_base64(std::string testo) {
  const std::size_t n = testo.size();
  if (n % 4 != 0) return std::nullopt;
  if (n == 0) return testo;
  std::size_t riempimento = 0;
  if (testo[n - 1] == '=') riempimento = testo[n - 2] == '=' ? 2 : 1;

  // Every 4 characters give 3 bytes written behind the read position, so the text can be
  // overwritten as it is read.
  auto* p = reinterpret_cast<unsigned char*>(testo.data());
  std::size_t scritti = 0;
  const std::size_t interi = n - 4;  // the last group may be padded
  for (std::size_t i = 0; i < interi; i += 4) {
    const std::uint8_t a = VALORI[p[i]], b = VALORI[p[i + 1]], c = VALORI[p[i + 2]],
                       d = VALORI[p[i + 3]];
    if ((a | b | c | d) > 63) return std::nullopt;  // FUORI has the high bits set
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    p[scritti++] = static_cast<unsigned char>(v >> 16);
    p[scritti++] = static_cast<unsigned char>(v >> 8);
    p[scritti++] = static_cast<unsigned char>(v);
  }

  std::array<std::uint8_t, 4> u{};
  for (std::size_t k = 0; k < 4 - riempimento; ++k) {
    u[k] = VALORI[p[interi + k]];
    if (u[k] == FUORI) return std::nullopt;
  }
  const std::uint32_t v = (u[0] << 18) | (u[1] << 12) | (u[2] << 6) | u[3];
  // The bits after the data must be zero, or the text is not the canonical form.
  if (riempimento == 2 && (u[1] & 0x0F)) return std::nullopt;
  if (riempimento == 1 && (u[2] & 0x03)) return std::nullopt;
  p[scritti++] = static_cast<unsigned char>(v >> 16);
  if (riempimento < 2) p[scritti++] = static_cast<unsigned char>(v >> 8);
  if (riempimento < 1) p[scritti++] = static_cast<unsigned char>(v);
  testo.resize(scritti);
  return testo;
}

}  // namespace parlix::host::allegati
