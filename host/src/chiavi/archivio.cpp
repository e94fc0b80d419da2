// The archive key: read back at every call, created once under ACCESSO.
#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "chiavi/chiavi.hpp"
#include "context/contesto.hpp"

namespace parlix::host::chiavi {

namespace {

constexpr std::size_t BYTE_ARCHIVIO = 32;

// Well-formed UTF-8 as the Unicode Standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool utf8_valido(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t seguenti = 0;
    std::uint8_t min = 0x80, max = 0xBF;  // range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
      seguenti = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      seguenti = 2;
      if (c == 0xE0) min = 0xA0;
      if (c == 0xED) max = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      seguenti = 3;
      if (c == 0xF0) min = 0x90;
      if (c == 0xF4) max = 0x8F;
    } else {
      return false;
    }
    if (b.size() - i - 1 < seguenti || b[i + 1] < min || b[i + 1] > max) return false;
    for (std::size_t k = 2; k <= seguenti; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
    }
    i += seguenti + 1;
  }
  return true;
}

std::string base64(std::span<const std::uint8_t> dati) {
  std::string testo(sodium_base64_ENCODED_LEN(dati.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(testo.data(), testo.size(), dati.data(), dati.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  testo.pop_back();  // the terminating NUL
  return testo;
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
  return chiave_archivio(app, ACCESSO, entropia_di_sistema);
}

Result<std::string> chiave_archivio(App& app, Accesso& accesso, const FonteCasuale& fonte) {
  Accesso::Presa presa(accesso);
  if (presa.segnato()) return shell::fail(PORTACHIAVI_NON_DISPONIBILE);

  auto voce = app.credentials().entry(app.context().configurazione.identita.identificatore,
                                      ACCOUNT_ARCHIVIO);
  if (!voce) return shell::fail(ACCESSO_NON_RIUSCITO);

  auto letto = (*voce)->get_secret();
  if (letto) {
    // Answered as stored: the page judges length and alphabet.
    if (!utf8_valido(*letto)) return shell::fail(ACCESSO_NON_RIUSCITO);
    return std::string(letto->begin(), letto->end());
  }
  if (letto.error().kind != shell::CredentialError::Kind::NotFound) {
    return shell::fail(ACCESSO_NON_RIUSCITO);
  }

  std::array<std::uint8_t, BYTE_ARCHIVIO> grezzi;
  if (!fonte(grezzi)) return shell::fail(GENERAZIONE_NON_RIUSCITA);
  std::string testo = base64(grezzi);
  if (!(*voce)->set_secret(
          std::span(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size()))) {
    return shell::fail(ACCESSO_NON_RIUSCITO);
  }
  return testo;
}

}  // namespace parlix::host::chiavi
