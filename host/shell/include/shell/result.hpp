// Errors travel as values: an operation gives its value or the text that says why it failed.
#pragma once

#include <expected>
#include <string>

namespace parlix::shell {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace parlix::shell
