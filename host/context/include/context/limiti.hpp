// How much the page may hand the host in one request. Fixed at build time and shared by the
// host's attachment command, the shell's IPC transport and the page's bridge (the shell writes
// them into the bridge's script), so that all three refuse the same bodies with the same text.
// The limit is chosen from the command's name, before any byte of the body is read.
#pragma once

#include <cstddef>
#include <string_view>

namespace parlix::context {

// The padded Base64 form of 104,857,600 bytes (100 MiB), the largest attachment saved.
inline constexpr std::size_t LIMITE_BASE64_ALLEGATO = 139'810'136;
// Room for the rest of an attachment's request: braces, keys, quotes, and the attachment's
// name as the page sends it, escapes included.
inline constexpr std::size_t MARGINE_CORNICE_JSON = 64 * 1024;

// The answer to an attachment, or an attachment's request body, over the limit.
inline constexpr std::string_view ALLEGATO_TROPPO_GRANDE = "L’allegato supera il limite di 100 MB.";

struct LimiteCorpo {
  std::size_t byte;        // the longest body taken
  std::string_view oltre;  // the answer to a longer one
};

// The one command that carries an attachment, and with it the only body that may pass 1 MiB.
inline constexpr std::string_view COMANDO_ALLEGATO = "salva_file";
inline constexpr LimiteCorpo LIMITE_CORPO_ALLEGATO{LIMITE_BASE64_ALLEGATO + MARGINE_CORNICE_JSON,
                                                   ALLEGATO_TROPPO_GRANDE};
// Every other command, the host's and the shell's own. The text is the shell's, in English.
inline constexpr LimiteCorpo LIMITE_CORPO_COMANDO{1024 * 1024,
                                                  "the request body is larger than 1 MiB"};

constexpr LimiteCorpo limite_corpo(std::string_view comando) {
  return comando == COMANDO_ALLEGATO ? LIMITE_CORPO_ALLEGATO : LIMITE_CORPO_COMANDO;
}

}  // namespace parlix::context
