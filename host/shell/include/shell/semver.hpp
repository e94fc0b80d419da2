// Semantic Versioning 2.0.0: parsing, printing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlix::shell {

struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release identifiers, dot-separated, without "-"
  std::string build;  // build metadata, without "+"

  static std::optional<Semver> parse(std::string_view text);
  std::string to_string() const;
  // Precedence of Semantic Versioning, then build metadata (none ranks below some, and two
  // different build texts are ordered as the pre-release rule orders identifiers), so that
  // versions that differ only in build metadata are not equal.
  std::strong_ordering operator<=>(const Semver& other) const;
  bool operator==(const Semver& other) const = default;
};

}  // namespace parlix::shell
