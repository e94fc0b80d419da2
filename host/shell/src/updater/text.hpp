// "{}" substitution for messages (GCC 12 has no <format>).
#pragma once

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

}  // namespace parlix::shell::updater
