#include <cerrno>
#include <cstdio>
#include <span>
#include <system_error>

#include "testo/utf8.hpp"
#include "context/contesto.hpp"
#include "proxy/proxy.hpp"

namespace parlix::host::proxy {

namespace fs = std::filesystem;
using shell::fail;
using shell::Result;

namespace {

constexpr std::string_view ERRORE_FILE = "File del proxy: ";
// When the credential store refuses the password, nothing is changed: the address is not
// stored, and the password is never written into the file instead.
constexpr std::string_view ERRORE_PORTACHIAVI = "Password del proxy nel portachiavi: ";

// Where the user information of an address lies: between "://" and the last "@" after it.
struct Credenziali {
  std::size_t inizio, fine;
};

std::optional<Credenziali> credenziali(std::string_view indirizzo) {
  const auto separatore = indirizzo.find("://");
  if (separatore == std::string_view::npos) return std::nullopt;
  const auto chiocciola = indirizzo.rfind('@');
  if (chiocciola == std::string_view::npos || chiocciola < separatore + 3) return std::nullopt;
  return Credenziali{separatore + 3, chiocciola};
}

shell::CredentialResult<std::unique_ptr<shell::CredentialEntry>> voce_password(shell::App& app) {
  return app.credentials().entry(app.context().configurazione.identita.identificatore,
                                 std::string(ACCOUNT_PASSWORD));
}

std::unexpected<std::string> errore_portachiavi(const shell::CredentialError& e) {
  return fail(std::string(ERRORE_PORTACHIAVI) + e.text);
}

// Makes the credential store match the address: its password stored, or no stale one left
// that could be put back onto this user name.
Result<void> allinea_portachiavi(shell::App& app, std::optional<std::string_view> password) {
  auto voce = voce_password(app);
  if (!voce) return errore_portachiavi(voce.error());
  if (password) {
    const auto* dati = reinterpret_cast<const std::uint8_t*>(password->data());
    if (auto r = (*voce)->set_secret(std::span(dati, password->size())); !r)
      return errore_portachiavi(r.error());
    return {};
  }
  if (auto r = (*voce)->remove(); !r && r.error().kind != shell::CredentialError::Kind::NotFound)
    return errore_portachiavi(r.error());
  return {};
}

void togli_password(shell::App& app) {
  if (auto voce = voce_password(app)) (void)(*voce)->remove();
}

std::error_code errno_attuale() {
  return {errno, std::system_category()};
}

std::error_code scrivi_file(const fs::path& percorso, std::string_view testo) {
  std::FILE* f = std::fopen(percorso.c_str(), "wb");
  if (f == nullptr) return errno_attuale();
  std::error_code ec;
  if (std::fwrite(testo.data(), 1, testo.size(), f) != testo.size()) ec = errno_attuale();
  if (std::fclose(f) != 0 && !ec) ec = errno_attuale();
  return ec;
}

// Stdio rather than a stream: reading a folder is a plain error here, not an exception.
std::optional<std::string> leggi_file(const fs::path& percorso) {
  std::FILE* f = std::fopen(percorso.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string testo;
  char blocco[4096];
  std::size_t n;
  while ((n = std::fread(blocco, 1, sizeof blocco, f)) > 0)
    testo.append(blocco, n);
  const bool errore = std::ferror(f) != 0;
  std::fclose(f);
  if (errore) return std::nullopt;
  return testo;
}

}  // namespace

Result<fs::path> percorso_proxy(shell::App& app) {
  auto cartella = app.config_dir();
  if (!cartella) return fail("Cartella dei dati dell'app: " + cartella.error());
  return *cartella / "proxy.txt";
}

Result<std::optional<std::string>> imposta_proxy(shell::App& app,
                                                 const std::optional<std::string>& url) {
  std::optional<std::string> indirizzo;
  if (url) {
    auto valido = valida_proxy(*url);
    if (!valido) return fail(valido.error());
    indirizzo = std::move(*valido);
  }
  auto percorso = percorso_proxy(app);
  if (!percorso) return fail(percorso.error());
  std::error_code ec;

  if (!indirizzo) {
    fs::remove(*percorso, ec);
    if (ec) return fail(std::string(ERRORE_FILE) + ec.message());
    // With no file a stale password is never read; a refusal here changes nothing for the user.
    togli_password(app);
    return std::nullopt;
  }

  fs::create_directories(percorso->parent_path(), ec);
  if (ec) return fail(std::string(ERRORE_FILE) + ec.message());

  // The file holds the address with the user information cut before its first ":".
  std::string da_scrivere = *indirizzo;
  const auto cred = credenziali(*indirizzo);
  if (cred) {
    const std::string_view info =
        std::string_view(*indirizzo).substr(cred->inizio, cred->fine - cred->inizio);
    std::optional<std::string_view> password;
    if (const auto due_punti = info.find(':'); due_punti != std::string_view::npos) {
      password = info.substr(due_punti + 1);
      da_scrivere.erase(cred->inizio + due_punti, info.size() - due_punti);
    }
    if (auto r = allinea_portachiavi(app, password); !r) return fail(r.error());
  } else {
    togli_password(app);  // only read back for an address with a user name
  }

  ec = scrivi_file(*percorso, da_scrivere);
  if (ec) return fail(std::string(ERRORE_FILE) + ec.message());
  return maschera_password(*indirizzo);
}

std::optional<std::string> proxy_attuale(shell::App& app) {
  const auto percorso = percorso_proxy(app);
  if (!percorso) return std::nullopt;
  auto letto = leggi_file(*percorso);
  if (!letto || !utf8::valido(*letto)) return std::nullopt;
  std::string testo = std::move(*letto);

  // A user name without a password: the password, if any, is in the credential store.
  if (const auto cred = credenziali(testo)) {
    const std::string_view info =
        std::string_view(testo).substr(cred->inizio, cred->fine - cred->inizio);
    if (!info.empty() && info.find(':') == std::string_view::npos) {
      if (auto voce = voce_password(app)) {
        if (auto segreto = (*voce)->get_secret()) {
          const std::string password(segreto->begin(), segreto->end());
          if (utf8::valido(password)) testo.insert(cred->fine, ":" + password);
        }
      }
    }
  }
  const auto indirizzo = valida_proxy(testo);
  if (!indirizzo || !*indirizzo) return std::nullopt;
  return maschera_password(**indirizzo);
}

}  // namespace parlix::host::proxy
