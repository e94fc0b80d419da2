#include "notifiche/notifiche.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "comandi/operazioni.hpp"
#include "shell/prova/prova.hpp"

namespace parlix::host::notifiche {
namespace {

using shell::NotificationPermission;
using shell::prova::ProvaApp;

std::string ripeti(std::string_view pezzo, std::size_t volte) {
  std::string s;
  for (std::size_t i = 0; i < volte; ++i)
    s += pezzo;
  return s;
}

const std::string kSostituto = "\uFFFD";

// The bodies plug into the dispatcher as they are.
static_assert(std::is_constructible_v<decltype(Operazioni::notifica), decltype(&notifica)>);
static_assert(std::is_constructible_v<decltype(Operazioni::contatore), decltype(&contatore)>);

class Notifiche : public testing::Test {
 protected:
  std::shared_ptr<ProvaApp> app = shell::prova::app_di_prova();
  Permesso permesso;
};

struct CasoTesti {
  const char* nome;
  std::string titolo, testo;
  std::optional<std::string> chat;  // the dispatcher gives none for a missing or null chat
  std::string titolo_atteso, corpo_atteso;
  std::map<std::string, nlohmann::json> extra_attesa;
};

class Testi : public Notifiche, public testing::WithParamInterface<CasoTesti> {};

TEST_P(Testi, LimitatiA200CaratteriSenzaNullaInPiu) {
  const auto& caso = GetParam();
  ASSERT_TRUE(mostra_notifica_con(*app, permesso, caso.titolo, caso.testo, caso.chat));
  const auto mostrate = app->notifications_.shown();
  ASSERT_EQ(mostrate.size(), 1u);
  EXPECT_EQ(mostrate[0].title, caso.titolo_atteso);
  EXPECT_EQ(mostrate[0].body, caso.corpo_atteso);
  EXPECT_EQ(mostrate[0].extra, caso.extra_attesa);
}

INSTANTIATE_TEST_SUITE_P(
    Tabella, Testi,
    testing::Values(
        CasoTesti{"titolo_201_corpo_200",
                  ripeti("a", 201),
                  ripeti("b", 200),
                  std::nullopt,
                  ripeti("a", 200),
                  ripeti("b", 200),
                  {}},
        CasoTesti{"due_byte_200_e_250",
                  ripeti("è", 200),
                  ripeti("è", 250),
                  std::nullopt,
                  ripeti("è", 200),
                  ripeti("è", 200),
                  {}},
        CasoTesti{"quattro_byte", ripeti("🔑", 201), "", std::nullopt, ripeti("🔑", 200), "", {}},
        CasoTesti{"vuoti", "", "", std::nullopt, "", "", {}},
        CasoTesti{"diecimila",
                  ripeti("x", 10000),
                  ripeti("y", 10000),
                  std::nullopt,
                  ripeti("x", 200),
                  ripeti("y", 200),
                  {}},
        CasoTesti{"controlli",
                  std::string("a\tb\n\x01\0c", 7),
                  "\r",
                  std::nullopt,
                  std::string("a\tb\n\x01\0c", 7),
                  "\r",
                  {}},
        // Ill-formed UTF-8: each maximal ill-formed part is one U+FFFD and one character.
        CasoTesti{"byte_non_validi",
                  ripeti("\xFF", 250),
                  "\xED\xA0\x80",
                  std::nullopt,
                  ripeti(kSostituto, 200),
                  ripeti(kSostituto, 3),
                  {}},
        CasoTesti{"sequenza_troncata",
                  "ab\xE2\x82",
                  "\xE2\x82"
                  "c",
                  std::nullopt,
                  "ab" + kSostituto,
                  kSostituto + "c",
                  {}},
        CasoTesti{"taglio_dopo_un_byte_rotto",
                  ripeti("a", 199) + "\xC3" + "bb",
                  "",
                  std::nullopt,
                  ripeti("a", 199) + kSostituto,
                  "",
                  {}},
        CasoTesti{"chat", "t", "c", "42", "t", "c", {{"chat", "42"}}},
        CasoTesti{"chat_vuota", "t", "c", "", "t", "c", {{"chat", ""}}},
        CasoTesti{"chat_non_valida", "t", "c", "7\xFF", "t", "c", {{"chat", "7" + kSostituto}}}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(Notifiche, LaChatEUnaStringaJson) {
  ASSERT_TRUE(mostra_notifica_con(*app, permesso, "t", "c", "123"));
  EXPECT_TRUE(app->notifications_.shown().at(0).extra.at("chat").is_string());
}

struct CasoPermesso {
  const char* nome;
  shell::Result<NotificationPermission> permesso;
  shell::Result<void> risposta;
};

class Permessi : public Notifiche, public testing::WithParamInterface<CasoPermesso> {};

TEST_P(Permessi, ChiestoUnaVoltaEDatoUgualeAOgniChiamata) {
  const auto& caso = GetParam();
  app->notifications_.permission = caso.permesso;
  EXPECT_EQ(mostra_notifica_con(*app, permesso, "t", "c", std::nullopt), caso.risposta);
  // The outcome is kept: a later change on the system side is not seen.
  app->notifications_.permission = shell::fail("cambiato");
  EXPECT_EQ(mostra_notifica_con(*app, permesso, "t", "c", std::nullopt), caso.risposta);
  EXPECT_EQ(app->notifications_.permission_queries, 1);
  EXPECT_EQ(app->notifications_.shown().size(), caso.risposta ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tabella, Permessi,
    testing::Values(
        CasoPermesso{"concesso", NotificationPermission::Granted, {}},
        CasoPermesso{"rifiutato", NotificationPermission::Denied, shell::fail(NON_AUTORIZZATE)},
        CasoPermesso{"fallito", shell::fail("servizio assente"), shell::fail("servizio assente")}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(Notifiche, PrimeChiamateInsiemeChiedonoIlPermessoUnaVolta) {
  {
    std::vector<std::jthread> fili;
    for (int i = 0; i < 8; ++i) {
      fili.emplace_back([&] { EXPECT_TRUE(mostra_notifica_con(*app, permesso, "t", "c", {})); });
    }
  }
  EXPECT_EQ(app->notifications_.permission_queries, 1);
  EXPECT_EQ(app->notifications_.shown().size(), 8u);
}

TEST_F(Notifiche, UnRifiutoDelServizioVieneRiferito) {
  app->registro.rifiuta("notification.show", "coda piena");
  EXPECT_EQ(mostra_notifica_con(*app, permesso, "t", "c", std::nullopt),
            shell::Result<void>(shell::fail("Notifica di sistema: coda piena")));
  EXPECT_TRUE(app->notifications_.shown().empty());
}

TEST_F(Notifiche, IlComandoPassaTuttoAllaNotifica) {
  ASSERT_TRUE(notifica(*app, ripeti("a", 201), "corpo", "9"));
  const auto mostrate = app->notifications_.shown();
  ASSERT_EQ(mostrate.size(), 1u);
  EXPECT_EQ(mostrate[0].title, ripeti("a", 200));
  EXPECT_EQ(mostrate[0].body, "corpo");
  EXPECT_EQ(mostrate[0].extra.at("chat"), "9");
}

}  // namespace
}  // namespace parlix::host::notifiche
