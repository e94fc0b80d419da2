/*
 * Reads a request body from a blocking GInputStream in two steps. read_body_start takes up to
 * min(kShortBody, limit) + 1 bytes and marks the body whole if the stream ends before that.
 * Otherwise, read_body_rest keeps reading into the same string up to limit + 1 bytes. The extra
 * byte is what tells a body exactly at the limit from one past it. A failed read gives Unreadable,
 * and a body past the limit gives TooLarge.
 */
#include "body_reader.hpp"

#include <algorithm>

namespace parlix::shell::gtk {

namespace {

// Fills `size` bytes at `out` unless the stream ends first; the count read, or -1.
gssize fill(GInputStream* stream, char* out, std::size_t size) {
  // It loops because one read may return fewer bytes than asked for; a return of 0 is the end of
  // the stream, and what has arrived by then is kept.
  std::size_t done = 0;
  while (done < size) {
    const gssize n = g_input_stream_read(stream, out + done, size - done, nullptr, nullptr);
    // A failed read throws away the bytes already read, because only -1 is returned.
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<gssize>(done);
}

}  // namespace

std::expected<BodyStart, BodyFault> read_body_start(GInputStream* stream, std::size_t limit) {
  // One byte past the limit tells a body that passes it, one past kShortBody a long one.
  const std::size_t want = std::min(kShortBody, limit) + 1;
  BodyStart start;
  gssize got = -1;
  start.bytes.resize_and_overwrite(want, [&](char* out, std::size_t size) {
    got = fill(stream, out, size);
    // The callback's return value sets the string's final size; on failure the string is left
    // empty.
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  });
  if (got < 0) return std::unexpected(BodyFault::Unreadable);
  if (start.bytes.size() > limit) return std::unexpected(BodyFault::TooLarge);
  // Exactly want bytes means more may follow, so only a short read marks the body whole.
  start.whole = start.bytes.size() < want;
  return start;
}

std::expected<std::string, BodyFault> read_body_rest(GInputStream* stream, std::string start,
                                                     std::size_t limit) {
  // room is the total size, including the start already read, and new bytes land after it; for
  // example, a 65537-byte start with a 1 MiB limit leaves room for 983040 more.
  const std::size_t room = limit + 1;
  const std::size_t have = start.size();
  gssize got = -1;
  start.resize_and_overwrite(std::max(room, have), [&](char* out, std::size_t size) {
    got = fill(stream, out + have, size - have);
    // On failure the string keeps its start unchanged, at length have.
    return got < 0 ? have : have + static_cast<std::size_t>(got);
  });
  if (got < 0) return std::unexpected(BodyFault::Unreadable);
  if (start.size() > limit) return std::unexpected(BodyFault::TooLarge);
  return start;
}

std::expected<std::string, BodyFault> read_body(GInputStream* stream, std::size_t limit) {
  auto start = read_body_start(stream, limit);
  if (!start) return std::unexpected(start.error());
  // A whole body skips the second read.
  if (start->whole) return std::move(start->bytes);
  return read_body_rest(stream, std::move(start->bytes), limit);
}

}  // namespace parlix::shell::gtk
