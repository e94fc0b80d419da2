// The named arguments of a call, read from the body that the page posted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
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

// The same with only the members named `kept` built into values, for a command whose body may
// be long: every other member is checked as strictly as the JSON reader checks it and skipped,
// so that the body costs its own bytes and the values kept, whatever else it holds. Where only
// the kind of a thing matters to a command that reads texts, the kind is all that is kept: a
// kept member's array or object is an empty one of its kind, a valid body that is not an object
// gives null, and one that is not JSON an empty bytes payload.
Payload members_from_body(std::string body, std::span<const std::string_view> kept,
                          std::size_t long_from = kLongStringMember);

}  // namespace parlix::shell
