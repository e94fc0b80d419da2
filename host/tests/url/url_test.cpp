// The URL parser (shell/url.hpp): a hand table of the cases that deep links, external links and
// the navigation policy depend on, and every line of corpus.json, which
// make_corpus.mjs writes from Node's URL (Node 20, ada 2.9.2).
#include "shell/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using parlix::shell::Url;

// ---------------------------------------------------------------- the hand table

constexpr const char* kHex32 = "0123456789abcdef0123456789abcdef";

struct HandCase {
  std::string input;
  const char* base;  // nullptr: none
  const char* href;  // nullptr: not a URL
  const char* scheme = "";
  const char* host = "";
  int port = -1;  // -1: none
  const char* path = "";
  const char* query = nullptr;     // nullptr: none
  const char* fragment = nullptr;  // nullptr: none
};

std::string deep(std::string_view prefix, std::string_view tail = "") {
  return std::string(prefix) + kHex32 + std::string(tail);
}

const std::vector<HandCase>& hand_table() {
  static const std::vector<HandCase> table = {
      // The accepted sign-in deep link goes through unchanged, 58 bytes.
      {deep("parlixchat://social/web?s="), nullptr,
       "parlixchat://social/web?s=0123456789abcdef0123456789abcdef", "parlixchat", "social", -1,
       "/web", "s=0123456789abcdef0123456789abcdef"},
      // A scheme in capitals is lower-cased, so the link is still accepted.
      {deep("PARLIXCHAT://social/web?s="), nullptr,
       "parlixchat://social/web?s=0123456789abcdef0123456789abcdef", "parlixchat", "social", -1,
       "/web", "s=0123456789abcdef0123456789abcdef"},
      {deep("ParlixChat://social/web?s="), nullptr,
       "parlixchat://social/web?s=0123456789abcdef0123456789abcdef", "parlixchat", "social", -1,
       "/web", "s=0123456789abcdef0123456789abcdef"},
      // Capitals elsewhere stay (an opaque host is not lower-cased), so such links are dropped.
      {"parlixchat://SOCIAL/web?s=0123456789ABCDEF0123456789ABCDEF", nullptr,
       "parlixchat://SOCIAL/web?s=0123456789ABCDEF0123456789ABCDEF", "parlixchat", "SOCIAL", -1,
       "/web", "s=0123456789ABCDEF0123456789ABCDEF"},
      {deep("parlixchat://social/web?s=", "#x"), nullptr,
       "parlixchat://social/web?s=0123456789abcdef0123456789abcdef#x", "parlixchat", "social", -1,
       "/web", "s=0123456789abcdef0123456789abcdef", "x"},
      {deep(" parlixchat://social/web?s=", "\n"), nullptr,
       "parlixchat://social/web?s=0123456789abcdef0123456789abcdef", "parlixchat", "social", -1,
       "/web", "s=0123456789abcdef0123456789abcdef"},
      {"parlixchat://social/web?s=a b", nullptr, "parlixchat://social/web?s=a%20b", "parlixchat",
       "social", -1, "/web", "s=a%20b"},
      // External links: a blank in the path is percent-encoded; capitals in scheme and host go.
      {"https://example.com/a b", nullptr, "https://example.com/a%20b", "https", "example.com", -1,
       "/a%20b"},
      {"HTTPS://Example.COM/Path", nullptr, "https://example.com/Path", "https", "example.com", -1,
       "/Path"},
      // An explicit default port is dropped; another one is kept.
      {"https://example.com:443/x", nullptr, "https://example.com/x", "https", "example.com", -1,
       "/x"},
      {"HTTP://EXAMPLE.COM:80", nullptr, "http://example.com/", "http", "example.com", -1, "/"},
      {"https://example.com:80/", nullptr, "https://example.com:80/", "https", "example.com", 80,
       "/"},
      {"wss://call.example:443/s", nullptr, "wss://call.example/s", "wss", "call.example", -1,
       "/s"},
      {"ftp://f.example:21/", nullptr, "ftp://f.example/", "ftp", "f.example", -1, "/"},
      // The app origin in its two forms, and with ports.
      {"parlix://localhost/index.html", nullptr, "parlix://localhost/index.html", "parlix",
       "localhost", -1, "/index.html"},
      {"parlix://localhost/index.html#/chat", nullptr, "parlix://localhost/index.html#/chat",
       "parlix", "localhost", -1, "/index.html", nullptr, "/chat"},
      {"parlix://localhost:8080/", nullptr, "parlix://localhost:8080/", "parlix", "localhost", 8080,
       "/"},
      {"parlix://localhost:80/", nullptr, "parlix://localhost:80/", "parlix", "localhost", 80, "/"},
      {"https://parlix.localhost:443/", nullptr, "https://parlix.localhost/", "https",
       "parlix.localhost", -1, "/"},
      {"http://Parlix.Localhost:8080/", nullptr, "http://parlix.localhost:8080/", "http",
       "parlix.localhost", 8080, "/"},
      // The four external schemes and the others of the edge cases.
      {"mailto:someone@example.com", nullptr, "mailto:someone@example.com", "mailto", "", -1,
       "someone@example.com"},
      {"MAILTO:a@b.c?subject=Hi there", nullptr, "mailto:a@b.c?subject=Hi%20there", "mailto", "",
       -1, "a@b.c", "subject=Hi%20there"},
      {"tel:+39 06 1234", nullptr, "tel:+39 06 1234", "tel", "", -1, "+39 06 1234"},
      {"about:blank", nullptr, "about:blank", "about", "", -1, "blank"},
      {"blob:https://x.example/550e8400", nullptr, "blob:https://x.example/550e8400", "blob", "",
       -1, "https://x.example/550e8400"},
      {"data:text/html,<b>x</b>", nullptr, "data:text/html,<b>x</b>", "data", "", -1,
       "text/html,<b>x</b>"},
      {"javascript:alert(1)", nullptr, "javascript:alert(1)", "javascript", "", -1, "alert(1)"},
      {"file:///etc/passwd", nullptr, "file:///etc/passwd", "file", "", -1, "/etc/passwd"},
      {"ftp://ftp.example.com/pub", nullptr, "ftp://ftp.example.com/pub", "ftp", "ftp.example.com",
       -1, "/pub"},
      // The Standard of 2025: "^" in a path and a blank ending an opaque path are encoded.
      {"http://x/a^b", nullptr, "http://x/a%5Eb", "http", "x", -1, "/a%5Eb"},
      {"mailto:a@b.c ?subject=x", nullptr, "mailto:a@b.c%20?subject=x", "mailto", "", -1,
       "a@b.c%20", "subject=x"},
      {"data:text/plain,a b  ", nullptr, "data:text/plain,a b", "data", "", -1, "text/plain,a b"},
      // Not URLs without a base.
      {"/relative/path", nullptr, nullptr},
      {"relative", nullptr, nullptr},
      {"not a url", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"http://exa mple.com/", nullptr, nullptr},
      {"https://example.com:65536/", nullptr, nullptr},
      {"http://[::1/", nullptr, nullptr},
      // Relative resolution.
      {"../x?y#z", "http://h/a/b/c", "http://h/a/x?y#z", "http", "h", -1, "/a/x", "y", "z"},
      {"//other/p", "https://h/a", "https://other/p", "https", "other", -1, "/p"},
      {"#f", "mailto:a@b", "mailto:a@b#f", "mailto", "", -1, "a@b", nullptr, "f"},
      {"x", "mailto:a@b", nullptr},
      // Hosts: IPv4 number forms, IPv6 compression, IDNA.
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/", "http", "127.0.0.1", -1, "/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", nullptr, "http://[::1]:8080/", "http", "[::1]", 8080, "/"},
      {"http://b\u00FCcher.de/", nullptr, "http://xn--bcher-kva.de/", "http", "xn--bcher-kva.de",
       -1, "/"},
      // An invalid UTF-8 byte counts as U+FFFD.
      {"http://h/\xff", nullptr, "http://h/%EF%BF%BD", "http", "h", -1, "/%EF%BF%BD"},
  };
  return table;
}

TEST(Url, HandTable) {
  for (const auto& c : hand_table()) {
    SCOPED_TRACE(c.input);
    std::optional<Url> base;
    if (c.base) {
      base = Url::parse(c.base);
      ASSERT_TRUE(base);
    }
    const auto url = Url::parse(c.input, base ? &*base : nullptr);
    if (!c.href) {
      EXPECT_FALSE(url) << url->href();
      continue;
    }
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port < 0 ? std::nullopt : std::optional<std::uint16_t>(c.port));
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query ? std::optional<std::string_view>(c.query) : std::nullopt);
    EXPECT_EQ(url->fragment(),
              c.fragment ? std::optional<std::string_view>(c.fragment) : std::nullopt);
  }
}

TEST(Url, DeepLinkIsByteForByte) {
  const auto url = Url::parse(deep("parlixchat://social/web?s="));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href().size(), 58u);
  EXPECT_TRUE(url->href().starts_with("parlixchat://social/web?s="));
  EXPECT_FALSE(url->special());
  EXPECT_TRUE(url->has_host());
  EXPECT_FALSE(url->has_opaque_path());
}

TEST(Url, Flags) {
  const auto mail = Url::parse("mailto:a@b");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->has_host());
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_FALSE(mail->special());

  const auto file = Url::parse("file:///x");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->has_host());  // the empty host
  EXPECT_EQ(file->host(), "");
  EXPECT_TRUE(file->special());

  const auto http = Url::parse("https://u:p@h:1/p?q#f");
  ASSERT_TRUE(http);
  EXPECT_EQ(http->username(), "u");
  EXPECT_EQ(http->password(), "p");
  EXPECT_EQ(http->port(), 1);
  EXPECT_TRUE(http->special());

  const auto empty_query = Url::parse("https://h/?#");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->query(), "");
  EXPECT_EQ(empty_query->fragment(), "");

  EXPECT_EQ(*Url::parse("HTTP://A/"), *Url::parse("http://a"));
}

// ---------------------------------------------------------------- the corpus

struct Case {
  std::string input;
  std::optional<std::string> base;
  std::optional<std::string> href;
  std::string username, password, hostname, port, pathname, search, hash;
};

// ---- Expected differences from Node 20 (ada 2.9.2). Each is a place where ada departs from the
// URL Standard, or from the Unicode data that the Standard's IDNA step uses; in each, this parser
// does what the Standard says (its domain to ASCII is ICU's, as in the web engine). A case that
// differs from Node must be listed here, and every entry must still differ, so the list cannot
// go stale.

// Single inputs (base "" for none), written with \uXXXX escapes to keep this file ASCII.
struct Difference {
  const char* input;
  const char* base;
  const char* reason;
};
const Difference kExpectedDifferences[] = {
    // UTS #46 (since 15.1) makes an xn-- label whose Punycode decodes to ASCII only an error
    // (whatwg/url#760); ada 2.9.2 accepts it.
    {"http://xn--abc-/", "", "xn-- label decoding to ASCII only"},
    {"http://xn--ab-/", "", "xn-- label decoding to ASCII only"},
    // ada's tables of combining marks and of bidi classes predate Unicode 14 (its mapping table
    // is 15.0, like ICU 72's): it lets a label begin with a mark added since, and does not see
    // that a letter added since is right-to-left.
    {"http://\\u0898/", "", "label begins with a combining mark (Unicode 14)"},
    {"http://\\u0CF3/", "", "label begins with a combining mark (Unicode 15)"},
    {"http://a\\u0870b/", "", "Bidi rule 5: an Arabic letter of Unicode 14 in an LTR label"},
    // The Bidi rule (RFC 5893 section 2; the Standard sets UTS #46 CheckBidi): in a domain with
    // an RTL label every label must begin with L, R or AL, an LTR label may hold no AN, R or AL.
    // ada 2.9.2 checks only part of it.
    {"http://1\\u05D0/", "", "Bidi rule 1: label begins with a European digit"},
    {"http://\\u0661\\u0662/", "", "Bidi rule 1: label begins with an Arabic digit (AN)"},
    {"http://a\\u0660/", "", "Bidi rule 5: AN in an LTR label"},
    {"http://a-\\u05D0/", "", "Bidi rule 5: R in an LTR label"},
    {"http://\\u05D0.1a/", "", "Bidi rule 1: LTR label of a Bidi domain begins with a digit"},
};

// True when `ours` becomes `node` by writing some (at least one) of the `from` in it as `to`.
bool same_but(std::string_view ours, std::string_view node, std::string_view from, char to) {
  std::size_t i = 0, j = 0;
  bool replaced = false;
  while (i < ours.size() && j < node.size()) {
    if (node[j] == to && ours.substr(i, from.size()) == from) {
      i += from.size();
      ++j;
      replaced = true;
    } else if (ours[i] == node[j]) {
      ++i;
      ++j;
    } else {
      return false;
    }
  }
  return replaced && i == ours.size() && j == node.size();
}

// Node's result is ours with some `from` of the path written as `to`; the rest is equal.
bool path_differs_only_by(const Case& c, const std::optional<Url>& ours, std::string_view from,
                          char to) {
  if (!c.href || !ours) return false;
  const auto q = ours->query();
  const auto f = ours->fragment();
  return same_but(ours->href(), *c.href, from, to) &&
         same_but(ours->path(), c.pathname, from, to) && ours->username() == c.username &&
         ours->password() == c.password && ours->host() == c.hostname &&
         (ours->port() ? std::to_string(*ours->port()) : "") == c.port &&
         (q && !q->empty() ? "?" + std::string(*q) : "") == c.search &&
         (f && !f->empty() ? "#" + std::string(*f) : "") == c.hash;
}

// Whole classes of inputs, recognised by exactly what differs.
struct DifferenceRule {
  const char* reason;
  bool (*matches)(const Case& c, const std::optional<Url>& ours);
};
const DifferenceRule kExpectedDifferenceRules[] = {
    // Changes to the Standard of March 2025 that ada 2.9.2 predates: "^" joined the path
    // percent-encode set (whatwg/url#846), and an opaque path's blank just before "?" or "#" is
    // written "%20" so that the path cannot end in a blank (whatwg/url#844).
    {"'^' in a path is percent-encoded",
     [](const Case& c, const std::optional<Url>& ours) {
       return ours && !ours->has_opaque_path() && path_differs_only_by(c, ours, "%5E", '^');
     }},
    {"a blank ending an opaque path before '?' or '#' is written %20",
     [](const Case& c, const std::optional<Url>& ours) {
       return ours && ours->has_opaque_path() && ours->path().ends_with("%20") &&
              path_differs_only_by(c, ours, "%20", ' ');
     }},
    // Path state: a ".." that finds the path of a non-special URL empty still leaves one empty
    // segment ("foo://h/.." is "foo://h/", "non-spec:/.." is "non-spec:/"); ada drops it.
    {"'..' on an empty non-special path keeps the empty segment",
     [](const Case& c, const std::optional<Url>& ours) {
       if (!c.href || !ours || ours->special() || ours->path() != "/" || !c.pathname.empty()) {
         return false;
       }
       std::string without = ours->href();
       without.erase(static_cast<std::size_t>(ours->path().data() - ours->href().data()), 1);
       return without == *c.href;
     }},
    // No scheme state: against a base with an opaque path only "#..." resolves; ada also
    // resolves inputs with a "#" further on ("?#" or "x#y" against "mailto:x@y").
    {"relative reference with a later '#' against an opaque-path base",
     [](const Case& c, const std::optional<Url>& ours) {
       if (!c.base || ours || !c.href) return false;
       const auto base = Url::parse(*c.base);
       return base && base->has_opaque_path() && c.input.find('#') != std::string::npos &&
              c.input.front() != '#';
     }},
};

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 5 < s.size() && s[i + 1] == 'u') {
      const auto c = std::stoul(std::string(s.substr(i + 2, 4)), nullptr, 16);
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
      i += 5;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<Case> load_corpus() {
  std::ifstream file(PARLIX_URL_CORPUS);
  EXPECT_TRUE(file) << "cannot open " << PARLIX_URL_CORPUS;
  if (!file) return {};
  const auto doc = nlohmann::json::parse(file);
  std::vector<Case> cases;
  for (const auto& row : doc.at("cases")) {
    Case c;
    c.input = row.at(0).get<std::string>();
    if (!row.at(1).is_null()) c.base = row.at(1).get<std::string>();
    if (!row.at(2).is_null()) {
      c.href = row.at(2).get<std::string>();
      c.username = row.at(3).get<std::string>();
      c.password = row.at(4).get<std::string>();
      c.hostname = row.at(5).get<std::string>();
      c.port = row.at(6).get<std::string>();
      c.pathname = row.at(7).get<std::string>();
      c.search = row.at(8).get<std::string>();
      c.hash = row.at(9).get<std::string>();
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string show(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::optional<Url> parse_case(const Case& c) {
  if (!c.base) return Url::parse(c.input);
  const auto base = Url::parse(*c.base);
  if (!base) return std::nullopt;
  return Url::parse(c.input, &*base);
}

// What differs between our result and Node's; empty when nothing does.
std::string compare(const Case& c, const std::optional<Url>& url) {
  if (!c.href) return url ? "Node fails, we give " + show(url->href()) : "";
  if (!url) return "Node gives " + show(*c.href) + ", we fail";
  std::string diff;
  auto check = [&](const char* what, std::string_view ours, std::string_view node) {
    if (ours != node)
      diff += std::string(what) + " " + show(ours) + " vs Node " + show(node) + "; ";
  };
  check("href", url->href(), *c.href);
  check("username", url->username(), c.username);
  check("password", url->password(), c.password);
  check("host", url->host(), c.hostname);
  check("port", url->port() ? std::to_string(*url->port()) : "", c.port);
  check("path", url->path(), c.pathname);
  const auto q = url->query();
  check("query", q && !q->empty() ? "?" + std::string(*q) : "", c.search);
  const auto f = url->fragment();
  check("fragment", f && !f->empty() ? "#" + std::string(*f) : "", c.hash);
  return diff;
}

TEST(UrlCorpus, AgreesWithNode) {
  const auto cases = load_corpus();
  ASSERT_GT(cases.size(), 3000u);
  std::map<std::pair<std::string, std::string>, int> listed;  // -> times seen differing
  for (const auto& d : kExpectedDifferences)
    listed[{unescape(d.input), d.base}] = 0;
  std::vector<int> rule_hits(std::size(kExpectedDifferenceRules), 0);
  int agree = 0, mismatches = 0;
  for (const auto& c : cases) {
    const auto url = parse_case(c);
    const std::string diff = compare(c, url);
    if (diff.empty()) {
      ++agree;
      continue;
    }
    const auto it = listed.find({c.input, c.base.value_or("")});
    if (it != listed.end()) {
      ++it->second;
      continue;
    }
    bool explained = false;
    for (std::size_t r = 0; r < std::size(kExpectedDifferenceRules) && !explained; ++r) {
      if (kExpectedDifferenceRules[r].matches(c, url)) {
        ++rule_hits[r];
        explained = true;
      }
    }
    if (explained) continue;
    ++mismatches;
    ADD_FAILURE() << "input " << show(c.input) << (c.base ? " base " + show(*c.base) : "") << ": "
                  << diff;
  }
  for (const auto& [key, seen] : listed) {
    EXPECT_EQ(seen, 1) << "listed difference no longer differs (or is not in the corpus): "
                       << show(key.first);
  }
  for (std::size_t r = 0; r < rule_hits.size(); ++r) {
    EXPECT_GT(rule_hits[r], 0) << "difference rule matches nothing: "
                               << kExpectedDifferenceRules[r].reason;
    std::cout << "[ expected difference ] " << rule_hits[r] << " x "
              << kExpectedDifferenceRules[r].reason << "\n";
  }
  std::cout << "[ corpus ] " << cases.size() << " cases, " << agree << " agree with Node, "
            << listed.size() << " listed differences\n";
  EXPECT_EQ(mismatches, 0);
}

// parse(href) of a parsed URL gives the same href (what the fuzz target checks at random).
TEST(UrlCorpus, SerialisationIsIdempotent) {
  for (const auto& c : load_corpus()) {
    const auto url = parse_case(c);
    if (!url) continue;
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << show(url->href());
    EXPECT_EQ(again->href(), url->href()) << "from " << show(c.input);
  }
}

}  // namespace
