// Fuzz target for parlix::shell::Url. Input: the text to parse, or "base\xFFinput" to parse
// relative to a base. Checks, beyond the sanitizers: a parsed URL serialises to ASCII, its
// components are consistent with the serialisation, and parsing the serialisation again gives the
// same serialisation and components (idempotence).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "shell/url.hpp"

namespace {

using parlix::shell::Url;

void fail(const char* what, const Url& url) {
  std::fprintf(stderr, "fuzz_url: %s: %s\n", what, url.href().c_str());
  std::abort();
}

bool inside(std::string_view part, const std::string& whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check(const Url& url) {
  const std::string& href = url.href();
  for (char c : href) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) fail("byte outside printable ASCII in href", url);
  }
  const std::string_view scheme = url.scheme();
  if (scheme.empty() || href.compare(0, scheme.size(), scheme) != 0 || href[scheme.size()] != ':') {
    fail("scheme is not the start of href", url);
  }
  for (char c : scheme) {
    if (c >= 'A' && c <= 'Z') fail("scheme not lower case", url);
  }
  const std::string_view parts[] = {url.username(), url.password(), url.host(), url.path()};
  for (std::string_view p : parts) {
    if (!p.empty() && !inside(p, href)) fail("component outside href", url);
  }
  if (url.special() && !url.has_host()) fail("special URL without host", url);
  if (url.has_opaque_path() && url.has_host()) fail("opaque path with a host", url);
  if (url.port() && !url.has_host()) fail("port without host", url);
}

void same(const Url& a, const Url& b) {
  if (a.href() != b.href()) fail("not idempotent", a);
  if (a.scheme() != b.scheme() || a.username() != b.username() || a.password() != b.password() ||
      a.host() != b.host() || a.port() != b.port() || a.path() != b.path() ||
      a.query() != b.query() || a.fragment() != b.fragment() || a.special() != b.special() ||
      a.has_host() != b.has_host() || a.has_opaque_path() != b.has_opaque_path()) {
    fail("components differ after a second parse", a);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string_view input = all;
  std::optional<Url> base;
  if (const auto sep = all.find('\xff'); sep != std::string_view::npos) {
    base = Url::parse(all.substr(0, sep));
    input = all.substr(sep + 1);
    if (base) check(*base);
  }
  const auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return 0;
  check(*url);
  const auto again = Url::parse(url->href());
  if (!again) fail("serialisation does not parse", *url);
  same(*url, *again);
  // Resolving the serialisation against any base gives it back: it is absolute.
  if (base) {
    const auto against = Url::parse(url->href(), &*base);
    if (!against) fail("serialisation does not parse against the base", *url);
    same(*url, *against);
  }
  return 0;
}
