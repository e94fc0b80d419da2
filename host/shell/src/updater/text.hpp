// Text helpers of the updater: "{}" substitution for messages (GCC 12 has no <format>),
// version texts and a UTF-8 check.
#pragma once

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

namespace parlix::shell::updater {

template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
  std::ostringstream out;
  auto one = [&](const auto& arg) {
    auto at = pattern.find("{}");
    out << pattern.substr(0, at) << arg;
    pattern.remove_prefix(at == std::string_view::npos ? pattern.size() : at + 2);
  };
  (one(args), ...);
  out << pattern;
  return out.str();
}

// A version text without the leading "v" characters that feeds and signatures may put before it.
inline std::string_view strip_v(std::string_view text) {
  while (text.starts_with('v'))
    text.remove_prefix(1);
  return text;
}

// Whether `bytes` are well-formed UTF-8.
bool valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace parlix::shell::updater
