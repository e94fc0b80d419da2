// Saving into the Downloads folder: the folder, unique names, exclusive creation, the limits
// and the failure texts.
#include <gtest/gtest.h>
#include <pwd.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "allegati/allegati.hpp"
#include "base64_prova.hpp"
#include "cartella_prova.hpp"

namespace parlix::host::allegati {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using prova::codifica_base64;
using shell::fail;
using shell::Result;

class SalvaFile : public prova::CasaTemporanea {};

TEST_F(SalvaFile, CreaLaCartellaESalvaIlContenuto) {
  const auto percorso = salva("../../x", codifica_base64("ciao\0mondo"sv));
  ASSERT_TRUE(percorso) << percorso.error();
  EXPECT_EQ(*percorso, (fs::canonical(download()) / "....x").string());
  EXPECT_EQ(leggi(*percorso), "ciao\0mondo"sv);
  EXPECT_EQ(fs::directory_iterator(radice_ / "casa")->path(), download());
}

TEST_F(SalvaFile, UnTestoVuotoDaUnFileVuoto) {
  const auto percorso = salva("vuoto.bin", "");
  ASSERT_TRUE(percorso) << percorso.error();
  EXPECT_TRUE(fs::is_regular_file(*percorso));
  EXPECT_EQ(fs::file_size(*percorso), 0u);
}

TEST_F(SalvaFile, RestituisceIlPercorsoCanonico) {
  // HOME reached through a symbolic link: the path given back is the real one.
  fs::create_directory_symlink(radice_ / "casa", radice_ / "collegamento");
  imposta_home(radice_ / "collegamento" / "." / "");
  const auto percorso = salva("a.txt", codifica_base64("x"));
  ASSERT_TRUE(percorso) << percorso.error();
  EXPECT_EQ(*percorso, (fs::canonical(radice_) / "casa" / "Downloads" / "a.txt").string());
}

TEST_F(SalvaFile, NumeraINomiOccupatiSenzaSovrascrivere) {
  fs::create_directories(download());
  std::vector<std::string> nomi;
  for (const char* contenuto : {"uno", "due", "tre"}) {
    const auto p = salva("foto.jpg", codifica_base64(contenuto));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(leggi(*p), contenuto);
    nomi.push_back(fs::path(*p).filename());
  }
  EXPECT_EQ(nomi, (std::vector<std::string>{"foto.jpg", "foto (1).jpg", "foto (2).jpg"}));
  EXPECT_EQ(leggi(download() / "foto.jpg"), "uno");

  fs::remove(download() / "foto (1).jpg");
  EXPECT_EQ(fs::path(*salva("foto.jpg", "")).filename(), "foto (1).jpg");
}

TEST_F(SalvaFile, SaltaCartelleECollegamentiAnchePendenti) {
  fs::create_directories(download() / "foto.jpg");
  fs::create_symlink(radice_ / "inesistente", download() / "foto (1).jpg");
  fs::create_symlink(radice_ / "fuori.txt", download() / "foto (2).jpg");
  scrivi(radice_ / "fuori.txt", "intatto");

  const auto p = salva("foto.jpg", codifica_base64("nuovo"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(fs::path(*p).filename(), "foto (3).jpg");
  EXPECT_FALSE(fs::exists(radice_ / "inesistente"));
  EXPECT_TRUE(fs::is_symlink(download() / "foto (1).jpg"));
  EXPECT_EQ(leggi(radice_ / "fuori.txt"), "intatto");
}

TEST_F(SalvaFile, SalvataggiConcorrentiDelloStessoNome) {
  constexpr int N = 200;
  std::vector<Result<std::string>> esiti(N);
  std::vector<std::thread> fili;
  for (int i = 0; i < N; ++i)
    fili.emplace_back([this, &esiti, i] {
      esiti[i] = salva("stesso.txt", codifica_base64("contenuto " + std::to_string(i)));
    });
  for (auto& f : fili)
    f.join();

  std::set<std::string> percorsi;
  for (int i = 0; i < N; ++i) {
    ASSERT_TRUE(esiti[i]) << esiti[i].error();
    percorsi.insert(*esiti[i]);
    EXPECT_EQ(leggi(*esiti[i]), "contenuto " + std::to_string(i));
  }
  EXPECT_EQ(percorsi.size(), std::size_t{N});
  EXPECT_EQ(std::distance(fs::directory_iterator(download()), {}), N);
}

struct CasoErrore {
  std::string b64;
  std::string errore;
};

class SalvaFileRifiuta : public prova::CasaTemporanea,
                         public testing::WithParamInterface<CasoErrore> {};

TEST_P(SalvaFileRifiuta, ContenutoNonValidoSenzaScrivere) {
  const auto r = salva("a.txt", GetParam().b64);
  EXPECT_EQ(r, fail(GetParam().errore));
  EXPECT_FALSE(fs::exists(download()));
}

INSTANTIATE_TEST_SUITE_P(
    Casi, SalvaFileRifiuta,
    testing::Values(CasoErrore{"Zg", "Contenuto dell’allegato non valido."},
                    CasoErrore{"Zm9v\n", "Contenuto dell’allegato non valido."},
                    CasoErrore{"Zh==", "Contenuto dell’allegato non valido."},
                    CasoErrore{"Zm9v-_==", "Contenuto dell’allegato non valido."}));

TEST_F(SalvaFile, LimitiDelTestoEDelContenuto) {
  // One byte over the text limit is refused before decoding: these characters would not decode.
  EXPECT_EQ(salva("a", std::string(LIMITE_BASE64 + 1, '!')),
            fail("L’allegato supera il limite di 100 MB."));

  // 104,857,600 zero bytes: "AAAA" groups, and a last one holding a single byte.
  std::string b64(LIMITE_BASE64, 'A');
  b64.replace(b64.size() - 2, 2, "==");
  const auto p = salva("grande.bin", std::move(b64));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(fs::file_size(*p), LIMITE_CONTENUTO);

  // The same length can decode to one or two bytes more than the limit.
  std::string oltre(LIMITE_BASE64, 'A');
  oltre.back() = '=';
  EXPECT_EQ(salva("oltre.bin", std::move(oltre)), fail("L’allegato supera il limite di 100 MB."));
  EXPECT_EQ(salva("oltre.bin", std::string(LIMITE_BASE64, 'A')),
            fail("L’allegato supera il limite di 100 MB."));
  EXPECT_EQ(std::distance(fs::directory_iterator(download()), {}), 1);
}

TEST_F(SalvaFile, ScritturaFallitaCancellaIlFile) {
  Result<std::string> r;
  con_file_limitati(1000,
                    [&] { r = salva("grande.bin", codifica_base64(std::string(5000, 'x'))); });

  EXPECT_EQ(r, fail("Salvataggio dell’allegato: " +
                    std::error_code(EFBIG, std::system_category()).message()));
  EXPECT_EQ(std::distance(fs::directory_iterator(download()), {}), 0);
}

TEST_F(SalvaFile, CartellaNonCreabile) {
  scrivi(radice_ / "file", "");
  imposta_home(radice_ / "file");
  const auto r = salva("a.txt", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Salvataggio dell’allegato: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string_view("Salvataggio dell’allegato: ").size());
}

TEST_F(SalvaFile, PercorsoNonUtf8) {
  const fs::path casa = radice_ / "\xFF";
  fs::create_directory(casa);
  imposta_home(casa);
  EXPECT_EQ(salva("a.txt", ""), fail("Percorso dell’allegato non rappresentabile."));
}

TEST_F(SalvaFile, SenzaHomeUsaIlDatabaseDegliUtenti) {
  imposta_home("");
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(cartella_download(*app_), fs::path(pw->pw_dir) / "Downloads");
  ::unsetenv("HOME");
  EXPECT_EQ(cartella_download(*app_), fs::path(pw->pw_dir) / "Downloads");
}

}  // namespace
}  // namespace parlix::host::allegati
