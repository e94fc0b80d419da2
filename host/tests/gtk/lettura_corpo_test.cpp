// Reading an IPC request's body: whole up to the limit, refused one byte past it without
// reading further, whatever its size against the first read.
#include <gtest/gtest.h>

#include <string>

#include "body_reader.hpp"
#include "gobj.hpp"

namespace parlix::shell::gtk {
namespace {

std::string testo(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// A memory stream of `text`, given in chunks of `chunk` bytes as a network body would be.
GRef<GInputStream> stream_of(const std::string& text, std::size_t chunk) {
  GRef<GInputStream> stream(g_memory_input_stream_new());
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    const std::string part = text.substr(at, chunk);
    g_memory_input_stream_add_data(G_MEMORY_INPUT_STREAM(stream.get()),
                                   g_memdup2(part.data(), part.size()),
                                   static_cast<gssize>(part.size()), g_free);
  }
  return stream;
}

goffset consumed(GInputStream* stream) {
  return g_seekable_tell(G_SEEKABLE(stream));
}

TEST(LetturaCorpo, InteroFinoAlLimite) {
  constexpr std::size_t kLimite = 200'000;
  for (std::size_t n : {0, 1, 65'535, 65'536, 65'537, 199'999, 200'000}) {
    for (std::size_t blocco : {std::size_t{1000}, std::size_t{1 << 20}}) {
      SCOPED_TRACE(std::to_string(n) + " bytes in blocks of " + std::to_string(blocco));
      const std::string corpo = testo(n);
      auto stream = stream_of(corpo, blocco);
      auto letto = read_body(stream.get(), kLimite);
      ASSERT_TRUE(letto);
      EXPECT_EQ(*letto, corpo);
    }
  }
}

TEST(LetturaCorpo, OltreIlLimiteSiFermaSubito) {
  struct Caso {
    std::size_t limite, corpo;
  };
  // Limits below and above the first read, bodies one byte and far past them.
  for (const Caso c : {Caso{100, 101}, Caso{100, 300'000}, Caso{65'536, 65'537},
                       Caso{200'000, 200'001}, Caso{200'000, 1'000'000}}) {
    SCOPED_TRACE(std::to_string(c.corpo) + " bytes against " + std::to_string(c.limite));
    auto stream = stream_of(testo(c.corpo), 4096);
    auto letto = read_body(stream.get(), c.limite);
    ASSERT_FALSE(letto);
    EXPECT_EQ(letto.error(), BodyFault::TooLarge);
    EXPECT_EQ(consumed(stream.get()), static_cast<goffset>(c.limite + 1));
  }
}

TEST(LetturaCorpo, FlussoGuasto) {
  auto stream = stream_of(testo(10), 10);
  g_input_stream_close(stream.get(), nullptr, nullptr);
  auto letto = read_body(stream.get(), 100);
  ASSERT_FALSE(letto);
  EXPECT_EQ(letto.error(), BodyFault::Unreadable);
}

}  // namespace
}  // namespace parlix::shell::gtk
