/*
 * Backend decisions computed only from their arguments: the media-permission verdict, the
 * app-origin check and the narrowing of a call's origin, the decoding of IPC addresses,
 * length-only-timed key comparison, and hex and markup escaping.
 */
#include "rules.hpp"

namespace parlix::shell::gtk {

std::optional<bool> decide_media(const PermissionPolicy& policy, bool microphone, bool camera) {
  if (!policy || (!microphone && !camera)) return std::nullopt;
  bool all_allowed = true;
  bool denied = false;
  auto ask = [&](PermissionKind kind) {
    switch (policy(kind)) {
      case PermissionAnswer::Allow:
        break;
      case PermissionAnswer::Deny:
        denied = true;
        all_allowed = false;
        break;
      case PermissionAnswer::Default:
        all_allowed = false;
        break;
    }
  };
  // Both are asked even after a refusal: the policy sees every kind that was requested.
  if (camera) ask(PermissionKind::Camera);
  if (microphone) ask(PermissionKind::Microphone);
  // Deny outranks Default: camera Allow with microphone Deny gives false, camera Allow with
  // microphone Default gives nothing, both Allow gives true.
  if (denied) return false;
  if (all_allowed) return true;
  return std::nullopt;
}

bool of_app_origin(std::string_view uri, std::string_view app_origin) {
  const auto document = Url::parse(uri);
  const auto app = Url::parse(app_origin);
  return document && app && document->scheme() == app->scheme() &&
         document->host() == app->host() && !document->port() && !app->port();
}

PageOrigin call_origin(std::string_view origin_header, std::string_view document_uri,
                       std::string_view app_origin, std::string_view start_url,
                       std::span<const std::string_view> registered_schemes) {
  PageOrigin origin = classify_origin(origin_header, app_origin, start_url, registered_schemes);
  // A header judged local is downgraded when the view's document is elsewhere; the result then
  // carries the document's parsed href, or its raw text when it does not parse.
  if (origin.local && !of_app_origin(document_uri, app_origin)) {
    const auto document = Url::parse(document_uri);
    return {false, document ? document->href() : std::string(document_uri)};
  }
  return origin;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> ipc_command(std::string_view uri) {
  constexpr std::string_view prefix = "ipc://localhost/";
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view path = uri.substr(prefix.size());
  // With neither "?" nor "#", find_first_of gives npos and the whole path is kept.
  path = path.substr(0, path.find_first_of("?#"));
  std::string name;
  name.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    int hi = 0, lo = 0;
    // A "%" needs two hex digits after it: "a%2Fb" becomes "a/b", while "x%4" and "%zz" stay as
    // written.
    if (path[i] == '%' && i + 2 < path.size() && (hi = hex_value(path[i + 1])) >= 0 &&
        (lo = hex_value(path[i + 2])) >= 0) {
      name.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      name.push_back(path[i]);
    }
  }
  return name;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is XORed into diff with no early exit, so equal-length keys take the same time
  // wherever they differ.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // The high nibble comes first: bytes {0x0f, 0xa0} give "0fa0".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Bytes of multi-byte UTF-8 sequences never equal these ASCII characters, so they pass
    // through; "a<b & c" becomes "a&lt;b &amp; c".
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace parlix::shell::gtk
