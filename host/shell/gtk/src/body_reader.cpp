#include "body_reader.hpp"

#include <algorithm>

namespace parlix::shell::gtk {

namespace {

constexpr std::size_t kSmallBody = 64 * 1024;

// Fills `size` bytes at `out` unless the stream ends first; the count read, or -1.
gssize fill(GInputStream* stream, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const gssize n = g_input_stream_read(stream, out + done, size - done, nullptr, nullptr);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<gssize>(done);
}

}  // namespace

std::expected<std::string, BodyFault> read_body(GInputStream* stream, std::size_t limit) {
  // One byte past the limit tells a body that passes it.
  const std::size_t room = limit + 1;
  std::string body;
  gssize got = -1;
  body.resize_and_overwrite(std::min(kSmallBody, room), [&](char* out, std::size_t size) {
    got = fill(stream, out, size);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  });
  if (got < 0) return std::unexpected(BodyFault::Unreadable);
  if (body.size() < std::min(kSmallBody, room)) return body;  // the stream ended

  body.resize_and_overwrite(room, [&](char* out, std::size_t size) {
    const std::size_t have = std::min(kSmallBody, room);
    got = fill(stream, out + have, size - have);
    return got < 0 ? have : have + static_cast<std::size_t>(got);
  });
  if (got < 0) return std::unexpected(BodyFault::Unreadable);
  if (body.size() > limit) return std::unexpected(BodyFault::TooLarge);
  return body;
}

}  // namespace parlix::shell::gtk
