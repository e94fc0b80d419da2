// Any text gets a normalised address, none or an error; a normalised address checks again as
// itself, and its masked form never shows the password.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxy/proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlix::host::proxy;
  const std::string_view testo(reinterpret_cast<const char*>(data), size);

  const auto esito = valida_proxy(testo);
  if (!esito || !*esito) return 0;
  const std::string& indirizzo = **esito;
  if (indirizzo.size() > 300) std::abort();
  const auto ancora = valida_proxy(indirizzo);
  if (!ancora || *ancora != *esito) std::abort();

  // The masked form keeps everything but the password.
  const std::string mascherato = maschera_password(indirizzo);
  const auto chiocciola = indirizzo.rfind('@');
  const auto due_punti = indirizzo.find(':', indirizzo.find("://") + 3);
  const bool password = chiocciola != std::string::npos && due_punti < chiocciola;
  const std::string atteso =
      password ? indirizzo.substr(0, due_punti) + ":•••@" + indirizzo.substr(chiocciola + 1)
               : indirizzo;
  if (mascherato != atteso) std::abort();
  return 0;
}
