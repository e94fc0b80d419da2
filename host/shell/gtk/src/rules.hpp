// Decisions of the backend that depend only on their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace parlix::shell::gtk {

// A camera/microphone request asks the policy once per requested kind: granted when every
// asked kind is allowed, refused when one is denied, otherwise (nothing means) left to WebKit.
std::optional<bool> decide_media(const PermissionPolicy& policy, bool microphone, bool camera);

// Whether `uri` is a document of the app origin `app_origin` ("parlix://localhost"): the same
// scheme and host, and no port on either. Only such documents get the page API, the invoke key
// and camera or microphone.
bool of_app_origin(std::string_view uri, std::string_view app_origin);

// Where a host-command call comes from, for the admit rule: its `Origin` header judged by the
// shell's origin rule, and local only when the requesting view's committed document is of the
// app origin as well. A web process showing another document may hold the key and set any
// header; which document the view shows is the UI process's own knowledge.
PageOrigin call_origin(std::string_view origin_header, std::string_view document_uri,
                       std::string_view app_origin, std::string_view start_url,
                       std::span<const std::string_view> registered_schemes);

// The command of an IPC address "ipc://localhost/<percent-encoded command>": the path without
// its leading "/", cut at "?" or "#", percent-decoded. Nothing when the address is not one.
std::optional<std::string> ipc_command(std::string_view uri);

// Compares two keys in time that depends only on their lengths.
bool same_key(std::string_view a, std::string_view b);

// Lowercase hex of `bytes`.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Text that a notification server which reads the body as markup shows as it is: "&", "<" and
// ">" as entities. Quotes need none outside a tag.
std::string escape_body_markup(std::string_view text);

}  // namespace parlix::shell::gtk
