#include "allegati/allegati.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include "allegati/provvisorio.hpp"
#include "shell/fd.hpp"
#include "testo/utf8.hpp"

namespace parlix::host::allegati {

namespace fs = std::filesystem;
using shell::fail;
using shell::Result;

namespace {

constexpr std::string_view TROPPO_GRANDE = context::ALLEGATO_TROPPO_GRANDE;
constexpr std::string_view NON_VALIDO = "Contenuto dell’allegato non valido.";
constexpr std::string_view SENZA_CARTELLA = "Cartella dei download non disponibile.";
constexpr std::string_view SALVATAGGIO = "Salvataggio dell’allegato: ";
constexpr std::string_view NON_RAPPRESENTABILE = "Percorso dell’allegato non rappresentabile.";
constexpr std::string_view NESSUN_NOME = "Nessun nome disponibile per l’allegato.";
constexpr std::string_view NON_ASSOLUTO = "Serve un percorso assoluto nella cartella dei download.";
constexpr std::string_view APERTURA = "Apertura del percorso: ";
constexpr std::string_view FUORI_CARTELLA =
    "Il percorso deve trovarsi nella cartella dei download.";

std::unexpected<std::string> errore(std::string_view contesto, const std::error_code& ec) {
  return fail(std::string(contesto) + ec.message());
}

std::error_code errno_attuale() {
  return {errno, std::system_category()};
}

std::optional<fs::path> cartella_utente() {
  const long suggerita = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggerita > 0 ? static_cast<std::size_t>(suggerita) : 4096);
  passwd voce{};
  passwd* trovata = nullptr;
  int r;
  while ((r = ::getpwuid_r(::getuid(), &voce, buffer.data(), buffer.size(), &trovata)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (r != 0 || trovata == nullptr || trovata->pw_dir == nullptr || *trovata->pw_dir == '\0')
    return std::nullopt;
  return fs::path(trovata->pw_dir);
}

std::optional<fs::path> cartella_casa() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home);
  return cartella_utente();
}

// Whether two names denote the same folder: spelled alike once "." and ".." and a trailing "/"
// are dropped, or the same folder on disk.
bool stessa_cartella(const fs::path& a, const fs::path& b) {
  const auto normale = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    return n.has_relative_path() && !n.has_filename() ? n.parent_path() : n;
  };
  if (normale(a) == normale(b)) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

Result<fs::path> cartella_download(shell::App& app) {
  const std::optional<fs::path> casa = cartella_casa();
  // The desktop's settings write the home folder itself to mean "no download folder" (the user
  // removed it): taken at its word, every file in the home folder would be open to the page.
  if (auto indicata = app.download_dir();
      indicata && !stessa_cartella(*indicata, "/") && !(casa && stessa_cartella(*indicata, *casa)))
    return *indicata;
  if (casa) return *casa / "Downloads";
  return fail(std::string(SENZA_CARTELLA));
}

Result<std::string> salva_file(shell::App& app, const std::string& nome, std::string b64) {
  // The length is tested first so that an oversized text costs no decoding work.
  if (b64.size() > LIMITE_BASE64) return fail(std::string(TROPPO_GRANDE));
  // The text's storage becomes the content: nothing else of the text is kept.
  auto contenuto = decodifica_base64(std::move(b64));
  if (!contenuto) return fail(std::string(NON_VALIDO));
  if (contenuto->size() > LIMITE_CONTENUTO) return fail(std::string(TROPPO_GRANDE));

  auto cartella = cartella_download(app);
  if (!cartella) return fail(cartella.error());
  std::error_code ec;
  fs::create_directories(*cartella, ec);
  if (ec) return errore(SALVATAGGIO, ec);
  const fs::path canonica = fs::canonical(*cartella, ec);
  if (ec) return errore(SALVATAGGIO, ec);
  // Every name in it is UTF-8: so is every path, unless the folder's own is not.
  if (!utf8::valido(canonica.native())) return fail(std::string(NON_RAPPRESENTABILE));
  const shell::Fd cartella_fd(::open(canonica.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cartella_fd) return errore(SALVATAGGIO, errno_attuale());

  // The content is written whole before the file has a name the page could report.
  auto file = FileProvvisorio::crea(cartella_fd.get());
  if (!file) return errore(SALVATAGGIO, file.error());
  if (auto scritto = file->scrivi(*contenuto)) return errore(SALVATAGGIO, scritto);
  contenuto.reset();

  const std::string pulito = pulisci_nome(nome);
  for (std::uint32_t k = 0;; ++k) {
    const std::string candidato = nome_candidato(pulito, k);
    const fs::path percorso = canonica / candidato;
    if (!utf8::valido(percorso.native())) return fail(std::string(NON_RAPPRESENTABILE));
    // Taking a name never replaces an existing entry, a dangling symbolic link included, so
    // concurrent saves of one name each get their own file.
    ec = file->nomina(candidato);
    if (!ec) return percorso.string();
    if (ec != std::errc::file_exists) return errore(SALVATAGGIO, ec);
    if (k == std::numeric_limits<std::uint32_t>::max()) return fail(std::string(NESSUN_NOME));
  }
}

void rimuovi_salvataggi_interrotti(shell::App& app) {
  auto cartella = cartella_download(app);
  if (!cartella) return;
  const shell::Fd cartella_fd(::open(cartella->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cartella_fd) rimuovi_provvisori(cartella_fd.get());
}

Result<void> apri_percorso(shell::App& app, const std::string& percorso) {
  if (!percorso.starts_with('/')) return fail(std::string(NON_ASSOLUTO));
  auto cartella = cartella_download(app);
  if (!cartella) return fail(cartella.error());
  std::error_code ec;
  const fs::path canonica = fs::canonical(*cartella, ec);
  if (ec) return errore(APERTURA, ec);
  // The system would read the path only up to a NUL byte, which names another file.
  if (percorso.find('\0') != std::string::npos)
    return errore(APERTURA, std::make_error_code(std::errc::invalid_argument));
  const fs::path bersaglio = fs::canonical(percorso, ec);
  if (ec) return errore(APERTURA, ec);

  const auto [c, b] = std::ranges::mismatch(canonica, bersaglio);
  if (c != canonica.end() || b == bersaglio.end()) return fail(std::string(FUORI_CARTELLA));

  if (auto aperto = app.opener().open_path(bersaglio); !aperto)
    return fail(std::string(APERTURA) + aperto.error());
  return {};
}

}  // namespace parlix::host::allegati
