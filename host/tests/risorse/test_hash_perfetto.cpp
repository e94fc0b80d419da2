#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "context/risorse.hpp"
#include "costruzione.hpp"

namespace parlix::context {
namespace {

using Hash128 = std::pair<std::uint64_t, std::uint64_t>;
constexpr std::uint64_t kK0 = 0x0706050403020100ULL, kK1 = 0x0f0e0d0c0b0a0908ULL;

std::string primi_byte(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s.push_back(static_cast<char>(i));
  return s;
}

// Published vector for the empty input, then lengths around the 8-byte block edges checked
// against an independent implementation (itself checked against the 2-4 reference vectors).
TEST(Siphash13, VettoriNoti) {
  struct Caso {
    std::size_t lunghezza;
    std::uint64_t h1, h2;
  };
  const Caso casi[] = {
      {0, 0xbea58827b2bc7ee7ULL, 0x013030dd6adb62fdULL},
      {1, 0xa8edd36004376ffcULL, 0x63f02f2bcc73055eULL},
      {7, 0xc3e0aaf223b98410ULL, 0x77ab4808c82e2fa6ULL},
      {8, 0xb4dae3d5e1fe12aaULL, 0x99c7f935ab164f72ULL},
      {9, 0x9439f32c04b8dd81ULL, 0x427c1394000e72f4ULL},
      {15, 0x6c52bdb205557ec1ULL, 0x09017e1eeccd2129ULL},
      {16, 0xeb8e511557d9a8d0ULL, 0x93179e3df8b013b5ULL},
      {63, 0x6f42fe4ee300584cULL, 0xad6052a70a6b9f07ULL},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(siphash13_128(kK0, kK1, primi_byte(c.lunghezza)), Hash128(c.h1, c.h2))
        << "length " << c.lunghezza;
  }
  EXPECT_EQ(siphash13_128(0, 0x0123456789abcdefULL, "/index.html"),
            Hash128(0x1f0beca239ce646fULL, 0x50d1a7d8ddc964b6ULL));
}

TEST(SlotPerfetto, SenzaCoppieOVociNienteSlot) {
  const Spostamento una[] = {{1, 2}};
  EXPECT_EQ(slot_perfetto(7, {}, 5, "/index.html"), std::nullopt);
  EXPECT_EQ(slot_perfetto(7, una, 0, "/index.html"), std::nullopt);
  EXPECT_EQ(slot_perfetto(7, una, 1, "/index.html"), 0u);
}

// The slot formula, worked by hand from the hash halves.
TEST(SlotPerfetto, FormulaDelloSlot) {
  // Large pairs, so that dropping the wrap at 2^32 would show.
  const Spostamento coppie[] = {
      {0xfffffff3u, 0xfffffff0u}, {0x9e3779b9u, 0x80000000u}, {0xdeadbeefu, 0xcafebabeu}};
  const auto [h1, h2] = siphash13_128(0, 42, "/app.js");
  const auto g = static_cast<std::uint32_t>(h1 >> 32);
  const Spostamento d = coppie[g % 3];
  const std::uint64_t misto =
      (std::uint64_t{d.d2} + std::uint64_t{static_cast<std::uint32_t>(h1)} * d.d1 +
       static_cast<std::uint32_t>(h2)) %
      (std::uint64_t{1} << 32);
  EXPECT_EQ(slot_perfetto(42, coppie, 21, "/app.js"), misto % 21);
}

std::vector<std::string> percorsi(std::size_t n) {
  std::vector<std::string> p;
  for (std::size_t i = 0; i < n; ++i)
    p.push_back("/cartella/file-" + std::to_string(i) + ".js");
  return p;
}

TEST(CercaHashPerfetto, SlotDistintiPerOgniDimensione) {
  for (std::size_t n : {1u, 2u, 5u, 6u, 21u, 64u, 500u}) {
    const auto p = percorsi(n);
    const auto hp = genera::cerca_hash_perfetto(p);
    ASSERT_TRUE(hp) << n;
    EXPECT_EQ(hp->spostamenti.size(), (n + 4) / 5);
    std::vector<std::size_t> visti = hp->slot;
    std::ranges::sort(visti);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(visti[i], i) << "slots of " << n << " paths are not a permutation";
      EXPECT_EQ(slot_perfetto(hp->chiave_hash, hp->spostamenti, n, p[i]), hp->slot[i]);
    }
  }
}

TEST(CercaHashPerfetto, DeterministicaERifiutaDoppioni) {
  const auto p = percorsi(21);
  const auto a = genera::cerca_hash_perfetto(p), b = genera::cerca_hash_perfetto(p);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->chiave_hash, b->chiave_hash);
  EXPECT_EQ(a->slot, b->slot);
  const std::string doppi[] = {"/a", "/b", "/a"};
  EXPECT_FALSE(genera::cerca_hash_perfetto(doppi));
}

}  // namespace
}  // namespace parlix::context
