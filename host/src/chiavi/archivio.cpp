// The archive key: read back at every call, created once under ACCESSO.
#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>

#include "chiavi/chiavi.hpp"
#include "context/contesto.hpp"
#include "diagnostica/diagnostica.hpp"

namespace parlix::host::chiavi {

namespace {

constexpr std::size_t BYTE_ARCHIVIO = 32;

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF) exactly when the
// JSON writer, which checks it strictly, accepts the text: the key travels to the page as a
// JSON string.
bool utf8_valido(const std::string& testo) {
  try {
    (void)nlohmann::json(testo).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::string base64(std::span<const std::uint8_t> dati) {
  std::string testo(sodium_base64_ENCODED_LEN(dati.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(testo.data(), testo.size(), dati.data(), dati.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  testo.pop_back();  // the terminating NUL
  return testo;
}

// The page's answer for a store that failed; a store that nobody serves is also said on
// standard error, since the page's text cannot tell the user what is missing.
Result<std::string> non_riuscito(const shell::CredentialError& errore) {
  if (errore.kind == shell::CredentialError::Kind::Unavailable)
    scrivi_errore(CONTESTO_SENZA_PORTACHIAVI, errore.text);
  return shell::fail(ACCESSO_NON_RIUSCITO);
}

}  // namespace

Result<void> entropia_di_sistema(std::span<std::uint8_t> buffer) {
  if (getentropy(buffer.data(), buffer.size()) != 0) {
    return shell::fail(std::error_code(errno, std::generic_category()).message());
  }
  return {};
}

Accesso ACCESSO;

Accesso::Presa::Presa(Accesso& accesso)
    : accesso_(accesso), lock_(accesso.mutex_), eccezioni_(std::uncaught_exceptions()) {}

Accesso::Presa::~Presa() {
  if (std::uncaught_exceptions() > eccezioni_) accesso_.segnato_ = true;
}

Result<std::string> chiave_archivio(App& app) {
  return chiave_archivio_con(app, ACCESSO, entropia_di_sistema);
}

Result<std::string> chiave_archivio_con(App& app, Accesso& accesso, const FonteCasuale& fonte) {
  Accesso::Presa presa(accesso);
  if (presa.segnato()) return shell::fail(PORTACHIAVI_NON_DISPONIBILE);

  auto voce = app.credentials().entry(app.context().configurazione.identita.identificatore,
                                      ACCOUNT_ARCHIVIO);
  if (!voce) return shell::fail(ACCESSO_NON_RIUSCITO);

  auto letto = (*voce)->get_secret();
  if (letto) {
    // Answered as stored: the page judges length and alphabet.
    std::string testo(letto->begin(), letto->end());
    if (!utf8_valido(testo)) return shell::fail(ACCESSO_NON_RIUSCITO);
    return testo;
  }
  if (letto.error().kind != shell::CredentialError::Kind::NotFound)
    return non_riuscito(letto.error());

  std::array<std::uint8_t, BYTE_ARCHIVIO> grezzi;
  if (!fonte(grezzi)) return shell::fail(GENERAZIONE_NON_RIUSCITA);
  std::string testo = base64(grezzi);
  if (auto scritto = (*voce)->set_secret(
          std::span(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size()));
      !scritto) {
    return non_riuscito(scritto.error());
  }
  return testo;
}

}  // namespace parlix::host::chiavi
