// Opening a file of the Downloads folder: only what resolves strictly inside it reaches the
// system opener, and always as the resolved path.
#include <gtest/gtest.h>

#include "allegati/allegati.hpp"
#include "cartella_prova.hpp"
#include "shell/prova/prova.hpp"

namespace parlix::host::allegati {
namespace {

namespace fs = std::filesystem;
using shell::fail;

class ApriPercorso : public prova::CasaTemporanea {
 protected:
  // std::filesystem::canonical throws when the path does not exist, so only call this once the
  // folder is there.
  fs::path dl() const { return fs::canonical(download()); }
  // The paths the test opener received, in the order they came.
  std::vector<std::string> aperti() const { return app_->opener_.opened(); }
};

// The path `salva` returns is handed to the opener unchanged.
TEST_F(ApriPercorso, ApreIlFileAppenaSalvato) {
  const auto salvato = salva("foto.jpg", "");
  ASSERT_TRUE(salvato) << salvato.error();
  EXPECT_TRUE(apri_percorso(*app_, *salvato));
  EXPECT_EQ(aperti(), std::vector<std::string>{*salvato});
}

// The same file is reached through "..", through a link inside the folder and through "."; each
// one reaches the opener as the one canonical path.
TEST_F(ApriPercorso, ApreLaFormaRisoltaDiCioCheStaDentro) {
  fs::create_directories(download() / "sotto");
  scrivi(download() / "a.txt", "");
  fs::create_symlink(download() / "a.txt", download() / "link-interno");

  for (const auto& richiesto : {download() / "sotto" / ".." / "a.txt", download() / "link-interno",
                                download() / "." / "a.txt"}) {
    EXPECT_TRUE(apri_percorso(*app_, richiesto.string())) << richiesto;
  }
  EXPECT_TRUE(apri_percorso(*app_, (download() / "sotto").string()));
  const std::string a = (dl() / "a.txt").string();
  // Three opens of a.txt, then the subfolder, which is inside and is opened too.
  EXPECT_EQ(aperti(), (std::vector<std::string>{a, a, a, (dl() / "sotto").string()}));
}

// With a folder named by the desktop, saving writes there (and creates it, since canonical
// succeeds) while Downloads stays absent; once Downloads exists, its files are outside the folder
// in force.
TEST_F(ApriPercorso, LaCartellaCheIlDesktopIndicaValePerSalvareEAprire) {
  app_->named_download_dir = radice_ / "casa" / "Scaricati";
  const auto salvato = salva("foto.jpg", "");
  ASSERT_TRUE(salvato) << salvato.error();
  EXPECT_EQ(*salvato, (fs::canonical(radice_ / "casa" / "Scaricati") / "foto.jpg").string());
  EXPECT_FALSE(fs::exists(download()));
  EXPECT_TRUE(apri_percorso(*app_, *salvato));

  fs::create_directories(download());
  scrivi(download() / "a.txt", "");
  EXPECT_EQ(apri_percorso(*app_, (download() / "a.txt").string()),
            fail("Il percorso deve trovarsi nella cartella dei download."));
  // The refused path never reached the opener.
  EXPECT_EQ(aperti(), std::vector<std::string>{*salvato});
}

// `percorso` builds the path at run time from the fresh temporary root and the download folder,
// which differ from test to test.
struct CasoRifiuto {
  std::string descrizione;
  std::function<std::string(const fs::path& radice, const fs::path& download)> percorso;
  std::string errore;
};

class ApriPercorsoRifiuta : public ApriPercorso, public testing::WithParamInterface<CasoRifiuto> {};

TEST_P(ApriPercorsoRifiuta, NonApreNulla) {
  fs::create_directories(download());
  // The path of Downloads2 starts with the text of Downloads's path, so a check on the path string
  // alone would take it as inside.
  fs::create_directories(radice_ / "casa" / "Downloads2");
  scrivi(radice_ / "casa" / "Downloads2" / "f.txt", "");
  scrivi(radice_ / "fuori.txt", "");
  // One link points at a file outside and one at a folder outside, so both links and paths that
  // pass through them resolve out of the folder.
  fs::create_symlink(radice_ / "fuori.txt", download() / "verso-fuori");
  fs::create_symlink(radice_, download() / "cartella-fuori");

  // Each case must give exactly its own message, and the opener must receive nothing.
  EXPECT_EQ(apri_percorso(*app_, GetParam().percorso(radice_, download())),
            fail(GetParam().errore));
  EXPECT_TRUE(aperti().empty());
}

const std::string FUORI = "Il percorso deve trovarsi nella cartella dei download.";
const std::string ASSOLUTO = "Serve un percorso assoluto nella cartella dei download.";
// Built from the system's own text, so the comparison holds whatever the platform's wording.
const std::string NON_TROVATO =
    "Apertura del percorso: " +
    std::make_error_code(std::errc::no_such_file_or_directory).message();

// The folder itself, with or without a trailing slash, is refused: only paths strictly inside it
// count.
INSTANTIATE_TEST_SUITE_P(
    Casi, ApriPercorsoRifiuta,
    testing::Values(
        CasoRifiuto{"relativo", [](auto&, auto&) { return "Downloads/a.txt"; }, ASSOLUTO},
        CasoRifiuto{"vuoto", [](auto&, auto&) { return ""; }, ASSOLUTO},
        CasoRifiuto{"etc", [](auto&, auto&) { return "/etc/hosts"; }, FUORI},
        CasoRifiuto{"cartella", [](auto&, const fs::path& d) { return d.string(); }, FUORI},
        CasoRifiuto{"cartella/", [](auto&, const fs::path& d) { return d.string() + "/"; }, FUORI},
        CasoRifiuto{
            "risale",
            [](auto&, const fs::path& d) { return (d / ".." / ".." / "fuori.txt").string(); },
            FUORI},
        CasoRifiuto{"collegamento",
                    [](auto&, const fs::path& d) { return (d / "verso-fuori").string(); }, FUORI},
        CasoRifiuto{
            "dentro-un-collegamento",
            [](auto&, const fs::path& d) { return (d / "cartella-fuori" / "fuori.txt").string(); },
            FUORI},
        CasoRifiuto{
            "stesso-prefisso",
            [](const fs::path& r, auto&) { return (r / "casa" / "Downloads2" / "f.txt").string(); },
            FUORI},
        CasoRifiuto{"inesistente",
                    [](auto&, const fs::path& d) { return (d / "manca.txt").string(); },
                    NON_TROVATO},
        CasoRifiuto{"nul",
                    [](auto&, const fs::path& d) {
                      // A NUL byte follows the outward link; the expected error is invalid
                      // argument, not the outside-folder one that the link alone gives.
                      return (d / "verso-fuori").string() + std::string(1, '\0') + "x";
                    },
                    "Apertura del percorso: " +
                        std::make_error_code(std::errc::invalid_argument).message()}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "cartella/" becomes
      // "cartella_" and "dentro-un-collegamento" becomes "dentro_un_collegamento".
      std::string nome = info.param.descrizione;
      std::ranges::replace_if(
          nome, [](char c) { return !std::isalnum(c); }, '_');
      return nome;
    });

TEST_F(ApriPercorso, CartellaMancanteOApertura) {
  // With no download folder, even /etc/hosts gives not-found, while the "etc" case above, with the
  // folder present, gives FUORI.
  EXPECT_EQ(apri_percorso(*app_, "/etc/hosts"), fail(NON_TROVATO));
  EXPECT_FALSE(fs::exists(download()));  // not created here

  fs::create_directories(download());
  scrivi(download() / "a.txt", "");
  // Makes the test opener fail; its text is passed on after the "Apertura del percorso: " prefix.
  app_->registro.rifiuta("opener.path", "nessuna applicazione");
  EXPECT_EQ(apri_percorso(*app_, (download() / "a.txt").string()),
            fail("Apertura del percorso: nessuna applicazione"));
}

// The desktop's settings write the home folder itself to mean "no download folder".
TEST_F(ApriPercorso, CartellaIndicataOppureDownloadsNellaCasa) {
  const fs::path casa = radice_ / "casa";
  fs::create_directory_symlink(casa, radice_ / "verso-casa");
  // Each row pairs the named setting with the folder expected. The home folder in any spelling
  // (trailing slash, "..", a link to it) falls back to Downloads in home, as do "/" and "//";
  // radice_, the parent of home, is kept as named.
  const std::pair<std::optional<fs::path>, fs::path> casi[] = {
      {casa / "Scaricati", casa / "Scaricati"},
      {std::nullopt, download()},
      {casa, download()},
      {casa / "", download()},
      {casa / "sotto" / "..", download()},
      {radice_ / "verso-casa", download()},
      {"/", download()},
      {"//", download()},
      {radice_, radice_},  // only the home folder itself counts as none
  };
  for (const auto& [indicata, attesa] : casi) {
    app_->named_download_dir = indicata;
    const auto scelta = cartella_download(*app_);
    ASSERT_TRUE(scelta) << scelta.error();
    // "(nessuna)" labels the row where no folder is named.
    EXPECT_EQ(*scelta, attesa) << indicata.value_or("(nessuna)");
  }
}

// Home named with a trailing slash: saves go to Downloads, and a file lying directly in home
// cannot be opened.
TEST_F(ApriPercorso, LaCasaIndicataNonApreLaCasa) {
  app_->named_download_dir = radice_ / "casa" / "";
  const auto salvato = salva("foto.jpg", "");
  ASSERT_TRUE(salvato) << salvato.error();
  EXPECT_EQ(*salvato, (dl() / "foto.jpg").string());
  scrivi(radice_ / "casa" / ".bashrc", "");
  EXPECT_EQ(apri_percorso(*app_, (radice_ / "casa" / ".bashrc").string()), fail(FUORI));
  EXPECT_TRUE(apri_percorso(*app_, *salvato));
  EXPECT_EQ(aperti(), std::vector<std::string>{*salvato});
}

}  // namespace
}  // namespace parlix::host::allegati
