// Any request text against a table made in memory from the tests' fixture folder: serving must
// always answer 200 with the page shell or a file, and the two headers.
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "context/risorse.hpp"
#include "costruzione.hpp"

namespace {

namespace fs = std::filesystem;
using namespace parlix;

struct TabellaFuzz {
  genera::TabellaCostruita costruita;
  genera::VisteTabella viste;

  TabellaFuzz() {
    if (sodium_init() < 0) std::abort();
    std::vector<genera::FileCliente> file;
    const fs::path radice(PARLIX_FIXTURE_DIR);
    for (const auto& e : fs::recursive_directory_iterator(radice)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      file.push_back({"/" + e.path().lexically_relative(radice).generic_string(),
                      {std::istreambuf_iterator<char>(in), {}}});
    }
    auto t = genera::costruisci(std::move(file));
    if (!t) std::abort();
    costruita = std::move(*t);
    genera::collega(costruita, viste);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  static const TabellaFuzz tabella;
  constexpr std::string_view origine = "parlix://localhost";
  const std::string_view testo(reinterpret_cast<const char*>(dati), n);
  // Half the inputs under the app origin, so that the path handling is reached.
  const std::string url =
      n > 0 && dati[0] % 2 ? std::string(origine) + std::string(testo) : std::string(testo);
  const context::RispostaRisorsa r = context::servi_risorsa(tabella.viste.tabella, url, origine);
  if (r.stato != 200 || r.intestazioni.size() != 2 ||
      r.intestazioni[0] != std::pair<std::string, std::string>("Access-Control-Allow-Origin",
                                                               std::string(origine))) {
    std::abort();
  }
  (void)context::leggi_risorsa(tabella.viste.tabella, testo);
  return 0;
}
