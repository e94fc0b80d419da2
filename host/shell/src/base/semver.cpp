/*
 * Parses, prints and orders version texts of the form major.minor.patch, optionally followed by
 * -pre and +build. parse cuts off the build text after the first '+', then the pre-release after
 * the first '-', and needs exactly three numeric core parts. Ordering compares the core numbers
 * first, then the pre-release, then the build, comparing dot-separated identifiers piece by piece.
 */
#include "shell/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace parlix::shell {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> number(std::string_view s) {
  // Leading zeros are refused, as in "01", but "0" alone is accepted. A value too large for 64
  // bits makes from_chars report an error, so it also yields nullopt.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Always returns at least one part, and empty pieces are kept: "" gives {""} and "1..2" gives
// {"1","","2"}. The callers then reject the empty ones.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Dot-separated identifiers; numeric ones may not have leading zeros when `strict_numbers`.
bool valid_identifiers(std::string_view s, bool strict_numbers) {
  for (auto id : split_dots(s)) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    if (strict_numbers && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

// Identifier precedence: numeric below alphanumeric, numbers by value, text by ASCII order,
// and a shorter list that is a prefix of a longer one ranks below it.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  auto xs = split_dots(a), ys = split_dots(b);
  for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) {
    bool xn = is_digits(xs[i]), yn = is_digits(ys[i]);
    if (xn && yn) {
      // Compare by length first so that arbitrarily long numbers compare correctly.
      auto x = xs[i].substr(std::min(xs[i].find_first_not_of('0'), xs[i].size()));
      auto y = ys[i].substr(std::min(ys[i].find_first_not_of('0'), ys[i].size()));
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) {
      return c;
    }
  }
  return xs.size() <=> ys.size();
}

}  // namespace

std::optional<Semver> Semver::parse(std::string_view text) {
  Semver v;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The build text is already cut off, so the first '-' left starts the pre-release. For example,
  // "1.0.0-rc-1" has the pre-release "rc-1".
  auto minus = text.find('-');
  if (minus != std::string_view::npos) {
    v.pre = std::string(text.substr(minus + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, minus);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::string Semver::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering Semver::operator<=>(const Semver& o) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0) return c;
  // A pre-release ranks below the same core without one, so 1.0.0-alpha < 1.0.0.
  if (pre.empty() != o.pre.empty()) {
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!pre.empty()) {
    if (auto c = compare_identifiers(pre, o.pre); c != 0) return c;
  }
  // The build text also orders versions. With all else equal, a version without a build ranks
  // lower, so 1.0.0 < 1.0.0+b, and two builds compare as identifiers.
  if (build.empty() != o.build.empty()) {
    return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (build.empty()) return std::strong_ordering::equal;
  return compare_identifiers(build, o.build);
}

}  // namespace parlix::shell
