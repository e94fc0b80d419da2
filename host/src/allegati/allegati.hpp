// Attachments: saving received content into the user's Downloads folder under a cleaned,
// bounded and unique name, and handing a file of that folder to the system opener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "context/limiti.hpp"
#include "shell/app.hpp"

namespace parlix::host::allegati {

inline constexpr std::size_t LIMITE_CONTENUTO = 104'857'600;  // 100 MiB
// The padded Base64 form of LIMITE_CONTENUTO bytes.
inline constexpr std::size_t LIMITE_BASE64 = context::LIMITE_BASE64_ALLEGATO;
static_assert(LIMITE_BASE64 == (LIMITE_CONTENUTO + 2) / 3 * 4);
inline constexpr std::size_t MAX_CARATTERI_NOME = 150;
inline constexpr std::size_t MAX_BYTE_NOME = 240;

// The longest prefix with at most `max_caratteri` code points and `max_byte` bytes, ending on
// a character boundary.
std::string_view limita_nome(std::string_view testo, std::size_t max_caratteri,
                             std::size_t max_byte);

// Strict standard Base64 (canonical "=" padding, zero bits after the data, nothing outside the
// alphabet). Decodes in the text's own storage, which becomes the content: no second buffer.
std::optional<std::string> decodifica_base64(std::string testo);

// A sender's file name made into one safe, non-empty name of at most 150 characters and 240
// bytes.
std::string pulisci_nome(std::string_view nome);

// The name tried at attempt k: the cleaned name itself for k = 0, else with " (k)" before the
// extension, cut so that the whole still fits the limits.
std::string nome_candidato(std::string_view pulito, std::uint32_t k);

// The user's download folder as the desktop names it, else "Downloads" in the home folder (not
// created, not resolved). A named folder that is the home folder itself or "/" counts as none.
shell::Result<std::filesystem::path> cartella_download(shell::App& app);

// The file takes its name only once it is whole and on the disk: until then it has none the page
// could report.
shell::Result<std::string> salva_file(shell::App& app, const std::string& nome, std::string b64);
// Removes from the download folder what saves cut short by an earlier run left behind.
void rimuovi_salvataggi_interrotti(shell::App& app);
shell::Result<void> apri_percorso(shell::App& app, const std::string& percorso);

}  // namespace parlix::host::allegati
