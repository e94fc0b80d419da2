// The named arguments of a call, read from the body that the page posted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "shell/ipc.hpp"

namespace parlix::shell {

using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// A string member this long is a long one.
inline constexpr std::size_t kLongStringMember = 64 * 1024;

// The arguments that `reads` names, built from the body as the strict JSON reader reads it and
// as each argument is used (see ArgumentUse); every other member is checked as strictly and
// skipped, never built. A repeated member keeps its last value, as the JSON reader does, and
// only that one is ever built: a body costs its own bytes and the values kept, whatever it
// holds or repeats. A valid body that is not an object gives null, and one that is not JSON an
// empty bytes payload. A LongText argument's string of `long_from` bytes or more is unescaped
// in the body's own storage, which becomes its value; tests lower `long_from` to take that
// road with short strings.
Payload members_from_body(std::string body, ArgumentsRead reads,
                          std::size_t long_from = kLongStringMember);

}  // namespace parlix::shell
