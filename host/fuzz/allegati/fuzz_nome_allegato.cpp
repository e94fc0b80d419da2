// Any sender's name becomes one safe name within the limits, and so does every numbered
// candidate made from it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "allegati/allegati.hpp"
#include "testo/utf8.hpp"

namespace {

using namespace parlix::host::allegati;
namespace utf8 = parlix::host::utf8;

std::size_t caratteri(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8::leggi(s, i).lunghezza)
    ++n;
  return n;
}

void verifica(bool condizione) {
  if (!condizione) std::abort();
}

void verifica_nome(std::string_view nome) {
  verifica(!nome.empty() && nome != "." && nome != "..");
  verifica(utf8::valido(nome));
  verifica(nome.size() <= MAX_BYTE_NOME && caratteri(nome) <= MAX_CARATTERI_NOME);
  for (std::size_t i = 0; i < nome.size();) {
    const char32_t c = utf8::leggi(nome, i).cp;
    verifica(c >= 0x20 && !(c >= 0x7F && c <= 0x9F) &&
             std::u32string_view(U"\"*/:<>?\\|").find(c) == std::u32string_view::npos);
    i += utf8::leggi(nome, i).lunghezza;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view testo(reinterpret_cast<const char*>(data), size);

  const std::string pulito = pulisci_nome(testo);
  verifica_nome(pulito);
  std::uint32_t k = 0;
  std::memcpy(&k, data, std::min(size, sizeof k));
  // A candidate may repeat another one (a name that already ends in " (1)"): exclusive
  // creation then moves on, so only the limits matter here.
  for (std::uint32_t n : {1u, 2u, k, 4294967295u})
    verifica_nome(nome_candidato(pulito, n));

  // limita_nome gives the longest prefix within both limits.
  const std::size_t max_caratteri = size % 160, max_byte = (size / 3) % 250;
  const std::string_view prefisso = limita_nome(testo, max_caratteri, max_byte);
  verifica(testo.starts_with(prefisso) && prefisso.size() <= max_byte &&
           caratteri(prefisso) <= max_caratteri);
  if (prefisso.size() < testo.size()) {
    const std::size_t dopo = prefisso.size() + utf8::leggi(testo, prefisso.size()).lunghezza;
    verifica(dopo > max_byte || caratteri(prefisso) == max_caratteri);
  }
  return 0;
}
