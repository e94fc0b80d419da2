// The feed address, the feed record and the choice of the update.
#include "shell/url.hpp"
#include "text.hpp"
#include "updater/updater.hpp"

namespace parlix::shell::updater {
namespace {

// The next search starts after the inserted replacement (at + to.size()), so text brought in by a
// replacement is never searched again. For example, replacing "{{a}}" with "x{{a}}" leaves the new
// "{{a}}" in place.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Control characters, "+" and every non-ASCII byte.
std::string encode_version(const std::string& text) {
  // Percent-encodes each such byte as two upper-case hex digits and copies all other bytes
  // unchanged: "1.0.0+b" becomes "1.0.0%2Bb", and a byte 0xC3 becomes "%C3".
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) {
      static constexpr char HEX[] = "0123456789ABCDEF";
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---- RFC 3339 date-time -------------------------------------------------------------------

bool digits(std::string_view text, std::size_t at, std::size_t n, int& value) {
  // Reads exactly `n` decimal digits starting at `at`, so "0042" gives 42. It returns false when
  // the text is too short or holds a non-digit there, and callers then ignore `value`.
  if (at + n > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: a year divisible by 100 is a leap year only if it is also divisible by 400.
  // `month` must be 1 to 12, which check_rfc3339 ensures before calling this.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Checks a fixed layout, YYYY-MM-DD then T then HH:MM:SS, an optional fraction, then Z or a ±HH:MM
// offset. Each size check comes before its index is read, so a short string fails with an error
// instead of reading past the end.
Result<void> check_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-') return fail("invalid year");
  if (!digits(s, 5, 2, month) || month < 1 || month > 12 || s.size() < 8 || s[7] != '-') {
    return fail("invalid month");
  }
  if (!digits(s, 8, 2, day) || day < 1 || day > days_in_month(year, month)) {
    return fail("invalid day");
  }
  // Lower-case 't' and 'z' are accepted as well as upper case.
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return fail("missing time separator");
  if (!digits(s, 11, 2, hour) || hour > 23 || s.size() < 14 || s[13] != ':') {
    return fail("invalid hour");
  }
  if (!digits(s, 14, 2, minute) || minute > 59 || s.size() < 17 || s[16] != ':') {
    return fail("invalid minute");
  }
  // 60 is allowed so that a leap second passes.
  if (!digits(s, 17, 2, second) || second > 60) return fail("invalid second");
  std::size_t at = 19;
  // A '.' must be followed by at least one digit; any number of digits is accepted.
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9')
      ++at;
    if (at == start) return fail("invalid fraction of a second");
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    // For "+05:30" at `at`, the hour is at at+1, the ':' at at+3 and the minutes at at+4. That
    // makes six characters in all, which is why `at` then advances by 6.
    if (!digits(s, at + 1, 2, oh) || oh > 23 || at + 3 >= s.size() || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, om) || om > 59) {
      return fail("invalid offset");
    }
    at += 6;
  } else {
    return fail("missing offset");
  }
  if (at != s.size()) return fail("trailing characters");
  return {};
}

// Three outcomes: an absent or null member gives an empty optional, a string gives its value, and
// any other type is an error.
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return fail(fmt("invalid type for `{}`: expected a string", key));
  return it->get<std::string>();
}

// Both `url` and `signature` must be present strings. Only `url` is checked further, by parsing
// it.
Result<PlatformEntry> read_entry(const nlohmann::json& object) {
  auto url = optional_text(object, "url");
  if (!url) return std::unexpected(url.error());
  if (!*url) return fail("the `url` field was not set on the updater response");
  if (!Url::parse(**url)) return fail(fmt("invalid value for `url`: {}", **url));
  auto signature = optional_text(object, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return fail("the `signature` field was not set on the updater response");
  return PlatformEntry{std::move(**url), std::move(**signature)};
}

}  // namespace

// choose_update builds its lookup keys from these fields, e.g. "linux-<arch>-bundle" and then
// "linux-<arch>".
Platform linux_platform() {
  return {.target = "linux", .arch = PARLIX_UPDATER_ARCH, .bundle_kind = "bundle"};
}

// Each {{name}} placeholder is replaced both in its literal form and in its percent-encoded form.
// Only the version is encoded; target, arch and bundle kind go in as they are. The finished text
// must parse as a URL, and its href is returned.
Result<std::string> feed_address(std::string_view templ, const Semver& current,
                                 const Platform& platform) {
  std::string text(templ);
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", encode_version(current.to_string())},
      {"target", platform.target},
      {"arch", platform.arch},
      {"bundle_type", platform.bundle_kind},
  };
  for (const auto& [name, value] : values) {
    replace_all(text, fmt("%7B%7B{}%7D%7D", name), value);
    replace_all(text, "{{" + std::string(name) + "}}", value);
  }
  auto url = Url::parse(text);
  if (!url) return fail(fmt("invalid update feed address: {}", text));
  return url->href();
}

Result<Feed> read_feed(const nlohmann::json& value) {
  if (!value.is_object()) return fail("invalid type: expected the update feed object");
  Feed feed;

  // `name` is accepted in place of `version`, but exactly one of them must be present; having both
  // is reported as a duplicate `version`.
  bool has_version = value.contains("version"), has_name = value.contains("name");
  if (has_version && has_name) return fail("duplicate field `version`");
  if (!has_version && !has_name) return fail("missing field `version`");
  const auto& version = value.at(has_version ? "version" : "name");
  if (!version.is_string()) return fail("invalid type for `version`: expected a string");
  auto parsed = Semver::parse(strip_v(version.get_ref<const std::string&>()));
  if (!parsed) {
    return fail(fmt("invalid value for `version`: {} is not a semantic version",
                    version.get<std::string>()));
  }
  feed.version = std::move(*parsed);

  auto notes = optional_text(value, "notes");
  if (!notes) return std::unexpected(notes.error());
  feed.notes = std::move(*notes);

  auto date = optional_text(value, "pub_date");
  if (!date) return std::unexpected(date.error());
  if (*date) {
    if (auto ok = check_rfc3339(**date); !ok) {
      return fail("invalid value for `pub_date`: " + ok.error());
    }
    feed.pub_date = std::move(*date);
  }

  // When `platforms` is present and not null, every entry must be a valid object, kept in the
  // feed's order, and the top-level url and signature are not read. Otherwise the top level must
  // carry them itself.
  if (auto it = value.find("platforms"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return fail("invalid type for `platforms`: expected an object");
    feed.platforms.emplace();
    for (const auto& [key, entry] : it->items()) {
      if (!entry.is_object()) {
        return fail(fmt("invalid type for the `platforms` entry `{}`", key));
      }
      auto read = read_entry(entry);
      if (!read) return std::unexpected(read.error());
      feed.platforms->emplace_back(key, std::move(*read));
    }
  } else {
    auto top = read_entry(value);
    if (!top) return std::unexpected(top.error());
    feed.top = std::move(*top);
  }
  return feed;
}

Result<std::optional<UpdateInfo>> choose_update(const Feed& feed, const Semver& current,
                                                const Platform& platform) {
  // Only a strictly newer version counts; an equal or older one means no update.
  if (!(feed.version > current)) return std::nullopt;
  const PlatformEntry* entry = &feed.top;
  if (feed.platforms) {
    // The most specific key is tried first; within each key, the first matching entry in feed
    // order wins.
    const std::string keys[] = {
        platform.target + "-" + platform.arch + "-" + platform.bundle_kind,
        platform.target + "-" + platform.arch,
    };
    entry = nullptr;
    for (const auto& key : keys) {
      for (const auto& [name, candidate] : *feed.platforms) {
        if (name == key) {
          entry = &candidate;
          break;
        }
      }
      if (entry) break;
    }
    if (!entry) {
      return fail(
          fmt("None of the fallback platforms `[\"{}\", \"{}\"]` were found in the response "
              "`platforms` object",
              keys[0], keys[1]));
    }
  }
  // Without `platforms`, `entry` still points at the top-level url and signature.
  return UpdateInfo{feed.version.to_string(), entry->url, entry->signature};
}

}  // namespace parlix::shell::updater
