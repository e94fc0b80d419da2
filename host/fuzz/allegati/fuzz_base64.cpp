// The strict decoder accepts exactly the canonical encodings: whatever it decodes encodes back
// to the same text, and whatever is encoded decodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "allegati/allegati.hpp"
#include "base64_prova.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using parlix::host::allegati::decodifica_base64;
  using parlix::host::prova::codifica_base64;
  const std::string testo(reinterpret_cast<const char*>(data), size);

  if (const auto decodificato = decodifica_base64(testo)) {
    if (codifica_base64(*decodificato) != testo) std::abort();
  }
  if (decodifica_base64(codifica_base64(testo)) != testo) std::abort();
  return 0;
}
