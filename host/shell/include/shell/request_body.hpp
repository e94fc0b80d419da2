// The named arguments of a call, read from the body that the page posted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace parlix::shell {

using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// A string member this long is a long one.
inline constexpr std::size_t kLongStringMember = 64 * 1024;

// The body as JSON, exactly as the strict JSON reader reads it, or its raw bytes when it is
// not JSON. The first long string member of a top-level object (an attachment's Base64 text)
// takes over the body's own storage: it is unescaped in place and moved into the value, so it
// is neither copied nor held twice, and no reader walks it character by character. Tests
// lower `long_from` to take that road with short strings.
Payload payload_from_body(std::string body, std::size_t long_from = kLongStringMember);

}  // namespace parlix::shell
