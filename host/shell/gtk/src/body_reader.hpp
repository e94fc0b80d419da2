// Reading the body that a page posted to the IPC scheme, off the main thread.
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

// The whole body, or a fault. A body of more than 64 KiB is read straight into a buffer with
// room for the limit, of which only the pages written are taken from the system: it is never
// moved or copied while it grows.
std::expected<std::string, BodyFault> read_body(GInputStream* stream, std::size_t limit);

}  // namespace parlix::shell::gtk
