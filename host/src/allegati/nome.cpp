/*
 * Turns a sender's file name into one usable name, and builds the variants tried when that name is
 * taken. pulisci_nome drops control and forbidden characters, replaces ill-formed bytes and trims
 * spaces. It then cuts the result with limita_nome, falls back to a default name and prefixes
 * reserved device names. nome_candidato inserts " (k)" before the extension and shortens the
 * extension and the root so the whole stays within the 150-character and 240-byte limits.
 */
#include <algorithm>
#include <array>

#include "allegati/allegati.hpp"
#include "testo/utf8.hpp"

namespace parlix::host::allegati {

namespace {

constexpr std::string_view NOME_PREDEFINITO = "allegato";

bool da_togliere(char32_t cp) {
  constexpr std::u32string_view vietati = U"\"*/:<>?\\|";
  // Drops C0 and C1 control characters and characters that some systems forbid in names.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || vietati.find(cp) != std::u32string_view::npos;
}

std::size_t caratteri(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8::leggi(s, i).lunghezza)
    ++n;
  return n;
}

// Device names that some systems reserve whatever the extension; the name may travel there.
bool riservato(std::string_view nome) {
  static constexpr std::array<std::string_view, 30> nomi = {
      "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM1", "COM2", "COM3", "COM4",
      "COM5", "COM6", "COM7", "COM8", "COM9",   "LPT1",    "LPT2", "LPT3", "LPT4", "LPT5",
      "LPT6", "LPT7", "LPT8", "LPT9", "COM¹",   "COM²",    "COM³", "LPT¹", "LPT²", "LPT³"};
  // The root is the text before the first dot with trailing spaces dropped, and only ASCII letters
  // are upper-cased, so "con .txt" matches CON.
  std::string radice(utf8::senza_spazi_finali(nome.substr(0, nome.find('.'))));
  std::ranges::transform(radice, radice.begin(),
                         [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  return std::ranges::find(nomi, radice) != nomi.end();
}

}  // namespace

std::string_view limita_nome(std::string_view testo, std::size_t max_caratteri,
                             std::size_t max_byte) {
  std::size_t fine = 0;
  for (std::size_t n = 0; n < max_caratteri && fine < testo.size(); ++n) {
    const std::size_t dopo = fine + utf8::leggi(testo, fine).lunghezza;
    // A character that would pass max_byte ends the prefix, so a multi-byte character is never
    // split.
    if (dopo > max_byte) break;
    fine = dopo;
  }
  return testo.substr(0, fine);
}

std::string pulisci_nome(std::string_view nome) {
  std::string tenuti;
  tenuti.reserve(nome.size());
  for (std::size_t i = 0; i < nome.size();) {
    const auto c = utf8::leggi(nome, i);
    if (!da_togliere(c.cp)) {
      // An ill-formed byte becomes U+FFFD: the name must be UTF-8 to be returned as text.
      if (c.valido)
        tenuti.append(nome.substr(i, c.lunghezza));
      else
        utf8::scrivi(tenuti, c.cp);
    }
    i += c.lunghezza;
  }

  std::string_view v = utf8::senza_spazi(tenuti);
  v = limita_nome(v, MAX_CARATTERI_NOME, MAX_BYTE_NOME);
  // Runs after the cut, because the cut can leave a dot or a space at the end.
  while (!v.empty() && (v.back() == '.' || v.back() == ' '))
    v.remove_suffix(1);
  std::string pulito(v.empty() ? NOME_PREDEFINITO : v);
  if (riservato(pulito))
    pulito = "_" + std::string(limita_nome(pulito, MAX_CARATTERI_NOME - 1, MAX_BYTE_NOME - 1));
  return pulito;
}

std::string nome_candidato(std::string_view pulito, std::uint32_t k) {
  if (k == 0) return std::string(pulito);
  std::string_view radice = pulito, estensione;
  // With punto > 0, a name that starts with a dot, such as ".profile", is all root.
  if (const auto punto = pulito.rfind('.'); punto != std::string_view::npos && punto > 0) {
    radice = pulito.substr(0, punto);
    estensione = pulito.substr(punto);
  }
  std::string coda = " (" + std::to_string(k) + ")";
  const std::size_t n = coda.size();
  // For k = 3, the tail " (3)" has n = 4, so the extension is held to 145 characters and 232
  // bytes. That leaves the root at least one character and 4 bytes, enough for any single
  // character.
  coda += limita_nome(estensione, MAX_CARATTERI_NOME - 1 - n, MAX_BYTE_NOME - 4 - n);
  std::string candidato(
      limita_nome(radice, MAX_CARATTERI_NOME - caratteri(coda), MAX_BYTE_NOME - coda.size()));
  return candidato + coda;
}

}  // namespace parlix::host::allegati
