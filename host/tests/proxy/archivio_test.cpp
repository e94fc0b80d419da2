// "proxy.txt" and the password in the credential store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "proxy/proxy.hpp"
#include "shell/prova/prova.hpp"

namespace parlix::host::proxy {
namespace {

namespace fs = std::filesystem;
using shell::fail;
using Esito = shell::Result<std::optional<std::string>>;

Esito ok(std::string s) {
  return std::optional(std::move(s));
}
Esito nulla() {
  return std::optional<std::string>{};
}

class Archivio : public testing::Test {
 protected:
  void SetUp() override {
    std::string modello = (fs::temp_directory_path() / "proxy-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modello.data()), nullptr);
    radice_ = modello;
    app_ = shell::prova::app_di_prova(radice_);
    file_ = *percorso_proxy(*app_);
  }
  void TearDown() override { fs::remove_all(radice_); }

  std::optional<std::string> nel_file() const {
    std::ifstream f(file_, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(f), {}};
  }
  void scrivi(std::string_view testo) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << testo;
  }
  std::optional<std::string> password() const {
    const auto v = app_->credentials_.item(identificatore(), std::string(ACCOUNT_PASSWORD));
    if (!v) return std::nullopt;
    return std::string(v->begin(), v->end());
  }
  void metti_password(std::string_view p) {
    app_->credentials_.put(identificatore(), std::string(ACCOUNT_PASSWORD), {p.begin(), p.end()});
  }
  std::string identificatore() const {
    return app_->context().configurazione.identita.identificatore;
  }

  fs::path radice_, file_;
  std::shared_ptr<shell::prova::ProvaApp> app_;
};

TEST_F(Archivio, PercorsoNellaCartellaDiConfigurazione) {
  EXPECT_EQ(percorso_proxy(*app_), *app_->config_dir() / "proxy.txt");
  app_->config_dir_error = "nessuna cartella";
  EXPECT_EQ(percorso_proxy(*app_), fail("Cartella dei dati dell'app: nessuna cartella"));
  EXPECT_EQ(imposta_proxy(*app_, "http://h:1"),
            fail("Cartella dei dati dell'app: nessuna cartella"));
  EXPECT_EQ(proxy_attuale(*app_), std::nullopt);
}

TEST_F(Archivio, SalvaLIndirizzoNormalizzatoSenzaFineRiga) {
  EXPECT_EQ(imposta_proxy(*app_, "  socks5h://127.0.0.1:9050  "), ok("socks5://127.0.0.1:9050"));
  EXPECT_EQ(nel_file(), "socks5://127.0.0.1:9050");
  EXPECT_EQ(proxy_attuale(*app_), "socks5://127.0.0.1:9050");
  EXPECT_EQ(app_->credentials_.size(), 0u);
}

TEST_F(Archivio, LaPasswordStaSoloNelPortachiavi) {
  EXPECT_EQ(imposta_proxy(*app_, "http://utente:segreto@host:3128"),
            ok("http://utente:•••@host:3128"));
  EXPECT_EQ(nel_file(), "http://utente@host:3128");
  EXPECT_EQ(password(), "segreto");
  EXPECT_EQ(proxy_attuale(*app_), "http://utente:•••@host:3128");

  // An empty password is still a password.
  EXPECT_EQ(imposta_proxy(*app_, "http://utente:@host:3128"), ok("http://utente:•••@host:3128"));
  EXPECT_EQ(nel_file(), "http://utente@host:3128");
  EXPECT_EQ(password(), "");
  EXPECT_EQ(proxy_attuale(*app_), "http://utente:•••@host:3128");

  // A user name alone: the earlier password must not come back onto it.
  EXPECT_EQ(imposta_proxy(*app_, "http://utente@host:3128"), ok("http://utente@host:3128"));
  EXPECT_EQ(password(), std::nullopt);
  EXPECT_EQ(proxy_attuale(*app_), "http://utente@host:3128");
}

TEST_F(Archivio, UnFileScrittoConLaPasswordSiLeggeAncora) {
  scrivi("http://utente:vecchia@host:3128");
  EXPECT_EQ(proxy_attuale(*app_), "http://utente:•••@host:3128");
  scrivi("socks5h://127.0.0.1:9050\n");
  EXPECT_EQ(proxy_attuale(*app_), "socks5://127.0.0.1:9050");
}

TEST_F(Archivio, FileAssenteVuotoONonValido) {
  EXPECT_EQ(proxy_attuale(*app_), std::nullopt);
  for (std::string_view testo : {"", "   \n", "https://127.0.0.1:8080", "http://h\xFF:1"}) {
    scrivi(testo);
    EXPECT_EQ(proxy_attuale(*app_), std::nullopt) << testo;
  }
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_EQ(proxy_attuale(*app_), std::nullopt);
}

TEST_F(Archivio, CancellaConNullOTestoVuoto) {
  for (const std::optional<std::string>& url :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{" \t "}}) {
    ASSERT_TRUE(imposta_proxy(*app_, "http://u:p@h:1"));
    EXPECT_EQ(imposta_proxy(*app_, url), nulla());
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(password(), std::nullopt);
  }
  EXPECT_EQ(imposta_proxy(*app_, std::nullopt), nulla());
}

TEST_F(Archivio, UnIndirizzoNonValidoNonToccaNulla) {
  ASSERT_TRUE(imposta_proxy(*app_, "http://u:p@h:1"));
  EXPECT_EQ(imposta_proxy(*app_, "http://h:0"), fail("Porta del proxy non valida"));
  EXPECT_EQ(nel_file(), "http://u@h:1");
  EXPECT_EQ(password(), "p");
}

TEST_F(Archivio, SeIlPortachiaviRifiutaNonCambiaNulla) {
  ASSERT_TRUE(imposta_proxy(*app_, "http://u:p@h:1"));
  auto& store = app_->credentials_;

  store.fail_set = "portachiavi bloccato";
  EXPECT_EQ(imposta_proxy(*app_, "http://v:q@k:2"),
            fail("Password del proxy nel portachiavi: portachiavi bloccato"));
  store.fail_set.reset();
  store.fail_remove = "portachiavi bloccato";
  EXPECT_EQ(imposta_proxy(*app_, "http://u@h:1"),
            fail("Password del proxy nel portachiavi: portachiavi bloccato"));
  EXPECT_EQ(nel_file(), "http://u@h:1");
  EXPECT_EQ(password(), "p");

  // An address without a user name does not need the store.
  store.fail_entry = "nessun servizio";
  EXPECT_EQ(imposta_proxy(*app_, "http://k:2"), ok("http://k:2"));
  EXPECT_EQ(nel_file(), "http://k:2");
  EXPECT_EQ(imposta_proxy(*app_, std::nullopt), nulla());
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(Archivio, SenzaPortachiaviLIndirizzoSiMostraSenzaPassword) {
  ASSERT_TRUE(imposta_proxy(*app_, "http://u:p@h:1"));
  app_->credentials_.fail_get = "portachiavi bloccato";
  EXPECT_EQ(proxy_attuale(*app_), "http://u@h:1");
  app_->credentials_.fail_get.reset();
  metti_password("con spazio");  // could not be valid
  EXPECT_EQ(proxy_attuale(*app_), std::nullopt);
}

TEST_F(Archivio, ErroriDelFile) {
  // The configuration folder cannot be made under a file.
  fs::create_directories(file_.parent_path().parent_path());
  std::ofstream(file_.parent_path()) << "";
  auto r = imposta_proxy(*app_, "http://h:1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("File del proxy: ")) << r.error();

  // "proxy.txt" is a folder with something in it: it can be neither written nor deleted.
  fs::remove(file_.parent_path());
  fs::create_directories(file_ / "dentro");
  EXPECT_EQ(imposta_proxy(*app_, "http://h:1"),
            fail("File del proxy: " + std::make_error_code(std::errc::is_a_directory).message()));
  r = imposta_proxy(*app_, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("File del proxy: ")) << r.error();
}

}  // namespace
}  // namespace parlix::host::proxy
