#include <gtest/gtest.h>

#include <filesystem>

#include "notifiche/notifiche.hpp"
#include "shell/prova/prova.hpp"

namespace parlix::host::notifiche {
namespace {

using Voci = std::vector<std::string>;

struct CasoContatore {
  const char* nome;
  std::uint32_t n;
  bool icona = true;
  const char* rifiutata = nullptr;  // the request that fails with "negato"
  shell::Result<void> risposta;
  Voci richieste;  // what reached the shell, in order
  std::string tooltip;
  std::optional<std::string> titolo;
  std::optional<std::uint64_t> badge;
};

class Contatore : public testing::TestWithParam<CasoContatore> {
 protected:
  std::shared_ptr<shell::prova::ProvaApp> app = shell::prova::app_di_prova();
  shell::prova::ProvaWindow finestra{app->registro, [] {
                                       shell::WindowBuilder spec;
                                       spec.label = "principale";
                                       return spec;
                                     }()};
};

// What an earlier call left: 7 unread.
const std::string kTooltipPrima = "Parlix Chat (7 non letti)";

TEST_P(Contatore, ScriveTooltipTitoloEBadgeFinoAlPrimoRifiuto) {
  const auto& caso = GetParam();
  if (caso.icona) {
    shell::TrayIconSpec spec;
    spec.id = ICONA_TRAY;
    spec.tooltip = "Parlix Chat";
    auto icona = app->tray().make_icon(spec);
    ASSERT_TRUE(icona);
    ASSERT_TRUE((*icona)->set_tooltip(kTooltipPrima));
    ASSERT_TRUE((*icona)->set_title("7"));
  }
  ASSERT_TRUE(finestra.set_badge_count(7));
  app->registro.clear();
  if (caso.rifiutata) app->registro.rifiuta(caso.rifiutata, "negato");

  EXPECT_EQ(contatore(*app, finestra, caso.n), caso.risposta);
  EXPECT_EQ(app->registro.entries(), caso.richieste);
  if (caso.icona) {
    EXPECT_EQ(app->tray_icon(ICONA_TRAY)->tooltip(), caso.tooltip);
    EXPECT_EQ(app->tray_icon(ICONA_TRAY)->title(), caso.titolo);
  }
  EXPECT_EQ(finestra.badge(), caso.badge);
}

const shell::Result<void> kFallito = shell::fail("Aggiornamento del contatore: negato");

INSTANTIATE_TEST_SUITE_P(
    Tabella, Contatore,
    testing::Values(CasoContatore{.nome = "zero",
                                  .n = 0,
                                  .risposta = {},
                                  .richieste = {"tray.tooltip Parlix Chat (0 non letti)",
                                                "tray.title <none>", "window.badge <none>"},
                                  .tooltip = "Parlix Chat (0 non letti)",
                                  .titolo = std::nullopt,
                                  .badge = std::nullopt},
                    CasoContatore{.nome = "uno",
                                  .n = 1,
                                  .risposta = {},
                                  .richieste = {"tray.tooltip Parlix Chat (1 non letti)",
                                                "tray.title 1", "window.badge 1"},
                                  .tooltip = "Parlix Chat (1 non letti)",
                                  .titolo = "1",
                                  .badge = 1},
                    CasoContatore{.nome = "centocinquanta",
                                  .n = 150,
                                  .risposta = {},
                                  .richieste = {"tray.tooltip Parlix Chat (150 non letti)",
                                                "tray.title 150", "window.badge 150"},
                                  .tooltip = "Parlix Chat (150 non letti)",
                                  .titolo = "150",
                                  .badge = 150},
                    CasoContatore{.nome = "massimo",
                                  .n = 4294967295u,
                                  .risposta = {},
                                  .richieste = {"tray.tooltip Parlix Chat (4294967295 non letti)",
                                                "tray.title 4294967295", "window.badge 4294967295"},
                                  .tooltip = "Parlix Chat (4294967295 non letti)",
                                  .titolo = "4294967295",
                                  .badge = 4294967295u},
                    CasoContatore{.nome = "senza_icona",
                                  .n = 3,
                                  .icona = false,
                                  .risposta = {},
                                  .richieste = {"window.badge 3"},
                                  .tooltip = "",
                                  .titolo = std::nullopt,
                                  .badge = 3},
                    CasoContatore{.nome = "tooltip_rifiutato",
                                  .n = 2,
                                  .rifiutata = "tray.tooltip",
                                  .risposta = kFallito,
                                  .richieste = {"tray.tooltip Parlix Chat (2 non letti)"},
                                  .tooltip = kTooltipPrima,
                                  .titolo = "7",
                                  .badge = 7},
                    CasoContatore{
                        .nome = "titolo_rifiutato",
                        .n = 2,
                        .rifiutata = "tray.title",
                        .risposta = kFallito,
                        .richieste = {"tray.tooltip Parlix Chat (2 non letti)", "tray.title 2"},
                        .tooltip = "Parlix Chat (2 non letti)",
                        .titolo = "7",
                        .badge = 7},
                    CasoContatore{.nome = "badge_rifiutato",
                                  .n = 0,
                                  .rifiutata = "window.badge",
                                  .risposta = kFallito,
                                  .richieste = {"tray.tooltip Parlix Chat (0 non letti)",
                                                "tray.title <none>", "window.badge <none>"},
                                  .tooltip = "Parlix Chat (0 non letti)",
                                  .titolo = std::nullopt,
                                  .badge = 7}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace parlix::host::notifiche
