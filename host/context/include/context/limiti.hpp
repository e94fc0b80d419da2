// How much the page may hand the host in one request. Fixed at build time and shared by the
// host's attachment command, the shell's IPC transport and the page's bridge, so that all
// three refuse the same bodies with the same text.
#pragma once

#include <cstddef>
#include <string_view>

namespace parlix::context {

// The padded Base64 form of 104,857,600 bytes (100 MiB), the largest attachment saved.
inline constexpr std::size_t LIMITE_BASE64_ALLEGATO = 139'810'136;
// Room for the rest of an attachment's request: braces, keys, quotes, and the attachment's
// name as the page sends it, escapes included.
inline constexpr std::size_t MARGINE_CORNICE_JSON = 64 * 1024;
// The largest request body that any host command takes.
inline constexpr std::size_t LIMITE_CORPO_COMANDO = LIMITE_BASE64_ALLEGATO + MARGINE_CORNICE_JSON;

// The answer to an attachment, or a request body, over the limit.
inline constexpr std::string_view ALLEGATO_TROPPO_GRANDE = "L’allegato supera il limite di 100 MB.";

}  // namespace parlix::context
