/*
 * Hashes a path with SipHash-1-3 in its 128-bit output form and uses the result to pick a table
 * slot. siphash13_128 feeds 8-byte little-endian words into StatoSip, then one last word holding
 * the tail bytes and the length, and runs the finalization twice for two halves. slot_perfetto
 * splits those halves into a selector for an entry of spostamenti and two values mixed with it.
 */
#include <bit>
#include <cstring>

#include "context/risorse.hpp"

namespace parlix::context {

namespace {

struct StatoSip {
  std::uint64_t v0, v1, v2, v3;

  void giro() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }

  void assorbi(std::uint64_t m) {
    v3 ^= m;
    giro();  // one compression round
    v0 ^= m;
  }

  std::uint64_t finale() {
    for (int i = 0; i < 3; ++i)
      giro();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// The last, partial word of the input, little-endian.
std::uint64_t coda_le(const char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i)
    m |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return m;
}

std::uint64_t parola_le(const char* p) {
  std::uint64_t m;
  std::memcpy(&m, p, sizeof m);
  // The swap on big-endian hosts makes the word the same value on every host, so slots do not
  // depend on byte order.
  if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
  return m;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> siphash13_128(std::uint64_t k0, std::uint64_t k1,
                                                      std::string_view data) {
  StatoSip s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee,
             k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  // Rounds down to a multiple of 8. For an 11-byte path pieni is 8, so one full word is absorbed
  // and the last word gets 3 bytes plus 11 in its top byte.
  const std::size_t pieni = data.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < pieni; i += 8)
    s.assorbi(parola_le(data.data() + i));
  s.assorbi(coda_le(data.data() + pieni, data.size() - pieni) |
            (std::uint64_t{data.size() & 0xff} << 56));
  s.v2 ^= 0xee;
  const std::uint64_t h1 = s.finale();
  s.v1 ^= 0xdd;
  const std::uint64_t h2 = s.finale();
  return {h1, h2};
}

std::optional<std::size_t> slot_perfetto(std::uint64_t chiave_hash,
                                         std::span<const Spostamento> spostamenti, std::size_t voci,
                                         std::string_view path) {
  // Empty tables give no slot, which also keeps both modulos below from dividing by zero.
  if (spostamenti.empty() || voci == 0) return std::nullopt;
  const auto [h1, h2] = siphash13_128(0, chiave_hash, path);
  const auto g = static_cast<std::uint32_t>(h1 >> 32);
  const auto f1 = static_cast<std::uint32_t>(h1);
  const auto f2 = static_cast<std::uint32_t>(h2);
  // Example: with 4 spostamenti and g = 10, entry 2 is used; if its d1 = 3, d2 = 5 and f1 = 2, f2
  // = 7, then misto = 18 and with 5 voci the slot is 3. Every path lands on some slot, so callers
  // must compare the stored key.
  const Spostamento& d = spostamenti[g % spostamenti.size()];
  const std::uint32_t misto = d.d2 + f1 * d.d1 + f2;  // wraps: mod 2^32
  return misto % voci;
}

}  // namespace parlix::context
