// The file a save is written to: it has no name the page could report until it takes the
// attachment's, a cut or failed save leaves nothing, and the clean-up at start removes only the
// hidden files that cut saves of this user left.
#include "allegati/provvisorio.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <set>

#include "cartella_prova.hpp"

namespace parlix::host::allegati {
namespace {

namespace fs = std::filesystem;
using Modo = FileProvvisorio::Modo;

class Provvisorio : public prova::CasaTemporanea {
 protected:
  void SetUp() override {
    prova::CasaTemporanea::SetUp();
    fs::create_directories(download());
    cartella_ = shell::Fd(::open(download().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(cartella_);
  }
  std::set<std::string> nomi() const {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(download()))
      n.insert(e.path().filename());
    return n;
  }
  shell::Fd cartella_;
};

// Unnamed where the filesystem allows it, else hidden; either way nothing under a name the page
// could report until the file is whole and named, and nothing at all if it never is.
TEST_F(Provvisorio, NessunNomeFinoAlLavoroFinito) {
  for (Modo modo : {Modo::SenzaNome, Modo::Nascosto}) {
    SCOPED_TRACE(modo == Modo::SenzaNome ? "unnamed" : "hidden");
    {
      auto file = FileProvvisorio::crea(cartella_.get(), modo);
      ASSERT_TRUE(file) << file.error().message();
      EXPECT_EQ(file->nascosto(), modo == Modo::Nascosto);
      ASSERT_FALSE(file->scrivi("contenuto"));
      const auto visti = nomi();
      if (modo == Modo::SenzaNome) {
        EXPECT_TRUE(visti.empty());
      } else {
        ASSERT_EQ(visti.size(), 1u);
        EXPECT_TRUE(nome_provvisorio(*visti.begin())) << *visti.begin();
      }
      ASSERT_FALSE(file->nomina("a.txt"));
      EXPECT_EQ(nomi(), std::set<std::string>{"a.txt"});
    }
    EXPECT_EQ(leggi(download() / "a.txt"), "contenuto");
    fs::remove(download() / "a.txt");

    // Cut short: the file goes with it.
    EXPECT_FALSE(FileProvvisorio::crea(cartella_.get(), modo)->scrivi("mezzo"));
    EXPECT_TRUE(nomi().empty());
  }
}

// A taken name is never replaced: a file, a folder, a link that points nowhere.
TEST_F(Provvisorio, UnNomePresoNonVieneSostituito) {
  scrivi(download() / "file", "intatto");
  fs::create_directory(download() / "cartella");
  fs::create_symlink(radice_ / "inesistente", download() / "collegamento");
  for (Modo modo : {Modo::SenzaNome, Modo::Nascosto}) {
    auto file = FileProvvisorio::crea(cartella_.get(), modo);
    ASSERT_TRUE(file);
    ASSERT_FALSE(file->scrivi("nuovo"));
    for (const char* preso : {"file", "cartella", "collegamento"})
      EXPECT_EQ(file->nomina(preso), std::errc::file_exists) << preso;
  }
  EXPECT_EQ(nomi(), (std::set<std::string>{"file", "cartella", "collegamento"}));
  EXPECT_EQ(leggi(download() / "file"), "intatto");
  EXPECT_FALSE(fs::exists(radice_ / "inesistente"));
}

// A write that fails half-way (here a file size limit, as a full disk would) leaves nothing.
TEST_F(Provvisorio, UnaScritturaFallitaNonLasciaNulla) {
  std::vector<std::error_code> esiti;
  con_file_limitati(1000, [&] {
    for (Modo modo : {Modo::SenzaNome, Modo::Nascosto})
      esiti.push_back(FileProvvisorio::crea(cartella_.get(), modo)->scrivi(std::string(5000, 'x')));
  });
  for (const auto& esito : esiti)
    EXPECT_EQ(esito, std::errc::file_too_large);
  EXPECT_TRUE(nomi().empty());
}

// At start, the hidden files of cut saves go; a save still being written, and anything that
// only looks like one, stay.
TEST_F(Provvisorio, IlRiordinoTogliSoloISalvataggiInterrotti) {
  const std::string cifre = "0123456789abcdef";
  const std::string interrotto = std::string(PREFISSO_PROVVISORIO) + cifre;
  scrivi(download() / interrotto, "mezzo");
  scrivi(download() / (std::string(PREFISSO_PROVVISORIO) + "fedcba9876543210"), "");
  const std::set<std::string> restano = {
      std::string(PREFISSO_PROVVISORIO) + "0123456789ABCDEF",
      std::string(PREFISSO_PROVVISORIO) + cifre + "0",
      std::string(PREFISSO_PROVVISORIO) + cifre.substr(1),
      std::string(PREFISSO_PROVVISORIO).substr(1) + cifre,
      "foto.jpg",
  };
  for (const auto& nome : restano)
    scrivi(download() / nome, "di qualcuno");
  const std::string cartella = std::string(PREFISSO_PROVVISORIO) + "1111111111111111";
  const std::string collegamento = std::string(PREFISSO_PROVVISORIO) + "2222222222222222";
  fs::create_directory(download() / cartella);
  fs::create_symlink(download() / "foto.jpg", download() / collegamento);
  auto in_corso = FileProvvisorio::crea(cartella_.get(), Modo::Nascosto);
  ASSERT_TRUE(in_corso);
  ASSERT_FALSE(in_corso->scrivi("in corso"));
  std::string altrui;
  if (::geteuid() == 0) {
    altrui = std::string(PREFISSO_PROVVISORIO) + "3333333333333333";
    scrivi(download() / altrui, "");
    ASSERT_EQ(::chown((download() / altrui).c_str(), 65534, 65534), 0);
  }

  rimuovi_provvisori(cartella_.get());
  auto attesi = restano;
  attesi.insert({cartella, collegamento});
  if (!altrui.empty()) attesi.insert(altrui);
  const auto visti = nomi();
  for (const auto& nome : attesi)
    EXPECT_TRUE(visti.contains(nome)) << nome;
  EXPECT_EQ(visti.size(), attesi.size() + 1);  // and the save in progress
  EXPECT_TRUE(fs::exists(download() / "foto.jpg"));

  // Which still takes its name.
  ASSERT_FALSE(in_corso->nomina("finito.txt"));
  EXPECT_EQ(leggi(download() / "finito.txt"), "in corso");
}

// The program's start removes them from the download folder, and a missing folder is no fault.
TEST_F(Provvisorio, AllAvvioDallaCartellaDeiDownload) {
  const std::string interrotto = std::string(PREFISSO_PROVVISORIO) + "0123456789abcdef";
  scrivi(download() / interrotto, "mezzo");
  rimuovi_salvataggi_interrotti(*app_);
  EXPECT_TRUE(nomi().empty());
  fs::remove(download());
  rimuovi_salvataggi_interrotti(*app_);
  EXPECT_FALSE(fs::exists(download()));
}

}  // namespace
}  // namespace parlix::host::allegati
