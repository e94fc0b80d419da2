// Reading the body that a page posted to the IPC scheme: its start where the request arrives,
// the rest of a long one off the main thread.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <expected>
#include <string>

namespace parlix::shell::gtk {

enum class BodyFault {
  TooLarge,   // longer than the limit: read no further than one byte past it
  Unreadable  // the stream failed
};

// A body this long or shorter is read whole by `read_body_start`.
inline constexpr std::size_t kShortBody = 64 * 1024;

struct BodyStart {
  std::string bytes;
  bool whole = false;  // the stream ended within them
};

// The body's first `kShortBody` bytes and one more (or fewer, when that reaches the limit).
std::expected<BodyStart, BodyFault> read_body_start(GInputStream* stream, std::size_t limit);

// The whole body, from its start and the rest of the stream. It is read straight into a buffer
// with room for the limit, of which only the pages written are taken from the system: it is
// never moved or copied while it grows.
std::expected<std::string, BodyFault> read_body_rest(GInputStream* stream, std::string start,
                                                     std::size_t limit);

// Both in one.
std::expected<std::string, BodyFault> read_body(GInputStream* stream, std::size_t limit);

}  // namespace parlix::shell::gtk
