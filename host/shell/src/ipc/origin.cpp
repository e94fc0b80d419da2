// Where a page comes from: local pages may reach the host's commands, remote ones never.
#include <algorithm>
#include <cctype>

#include "shell/invoke.hpp"
#include "shell/url.hpp"

namespace parlix::shell {

namespace {

bool same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.username() == b.username() && a.password() == b.password() &&
         a.host() == b.host() && a.port() == b.port();
}

// Under the start address: the same origin, and a path inside the start page's folder. Compared
// on parsed addresses so that "https://a.example.evil/" is not under "https://a.example".
bool under(const Url& page, const Url& start) {
  if (start.has_opaque_path() || page.has_opaque_path()) return page.href() == start.href();
  if (!same_origin(page, start)) return false;
  std::string_view folder = start.path();
  folder = folder.substr(0, folder.rfind('/') + 1);  // npos + 1 == 0: no folder, all paths
  return page.path().starts_with(folder);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

PageOrigin classify_origin(std::string_view page_url, std::string_view app_origin,
                           std::string_view start_url,
                           std::span<const std::string_view> registered_schemes) {
  auto page = Url::parse(page_url);
  if (!page) return {false, std::string(page_url)};
  if (auto app = Url::parse(app_origin);
      app && page->scheme() == app->scheme() && page->host() == app->host()) {
    return {true, {}};
  }
  if (auto start = Url::parse(start_url); start && under(*page, *start)) return {true, {}};
  if (std::ranges::any_of(registered_schemes, [&](std::string_view s) {
        return equal_ignoring_case(page->scheme(), s);
      })) {
    return {true, {}};
  }
  return {false, page->href()};
}

}  // namespace parlix::shell
