/*
 * Tests two functions. `chiave_master_webcrypto_con` gives a 16-byte master key: it reads the
 * `ACCOUNT_MASTER` item, or makes and stores a new key. A `CellaChiave` holds the result, so later
 * and concurrent calls share one generation. `ascolto_in_secondo_piano` installs a master-key
 * method on a native webview, turns off the background preferences it responds to, and writes one
 * line for each step. When the key cannot be stored it is kept for the process only; source
 * failures are retried with one line each, and a source that never recovers ends the process.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "avvio/avvio.hpp"
#include "fixture.hpp"

namespace parlix::host::chiavi {
namespace {

using shell::BackgroundPreference;
using enum shell::BackgroundPreference;
using Linee = std::vector<std::string>;

// The real `ascolto_in_secondo_piano`, taken by address, must fit the `PassiAvvio` slot.
static_assert(std::is_constructible_v<decltype(PassiAvvio::ascolto_in_secondo_piano),
                                      decltype(&ascolto_in_secondo_piano)>);

class ChiaveMasterTest : public testing::Test, public ConApp {
 protected:
  std::optional<std::vector<std::uint8_t>> elemento() const {
    return store.item(servizio, ACCOUNT_MASTER);
  }
  // Copies a key into a byte vector, so it compares directly with the stored item.
  std::vector<std::uint8_t> byte(const ChiaveMaster& k) const { return {k.begin(), k.end()}; }
  // One cell shared by every call in a test. Once it is filled, later calls get its key without
  // generating again.
  CellaChiave cella;
  FonteDiProva fonte;
};

TEST_F(ChiaveMasterTest, UnElementoDiSediciByteELaChiave) {
  const std::vector<std::uint8_t> salvata(16, 0x5A);
  store.put(servizio, ACCOUNT_MASTER, salvata);
  // A stored item of exactly 16 bytes is the key: the source is never called and nothing is
  // written.
  EXPECT_EQ(byte(chiave_master_webcrypto_con(*app, cella, fonte.fonte())), salvata);
  EXPECT_EQ(*fonte.chiamate, 0);
  EXPECT_EQ(store.writes, 0);
}

struct CasoSostituzione {
  const char* nome;
  // No length means no item was stored for this case.
  std::optional<std::size_t> lunghezza;  // of the item found, none when missing
  bool lettura_fallisce;
};

class SostituzioneMaster : public ChiaveMasterTest,
                           public testing::WithParamInterface<CasoSostituzione> {};

// A missing item, a length other than 16 (15, 17 or 0), or a failed read all lead to a new key
// stored over the item. No line is written and there is exactly one write.
TEST_P(SostituzioneMaster, UnaChiaveNuovaSalvataAlPostoDellElemento) {
  const auto& caso = GetParam();
  if (caso.lunghezza)
    store.put(servizio, ACCOUNT_MASTER, std::vector<std::uint8_t>(*caso.lunghezza, 7));
  if (caso.lettura_fallisce) store.fail_get = "bloccato";

  Righe righe;
  const auto chiave = chiave_master_webcrypto_con(*app, cella, fonte.fonte());
  EXPECT_EQ(righe.tutte(), Linee{});
  EXPECT_EQ(elemento(), byte(chiave));
  EXPECT_EQ(store.writes, 1);
  // Fresh randomness, not a fixed value.
  CellaChiave altra;
  ConApp vuota;
  // A different app and cell using system entropy must give a different key, so the key is not a
  // fixed value.
  EXPECT_NE(chiave_master_webcrypto_con(*vuota.app, altra, entropia_di_sistema), chiave);
}

INSTANTIATE_TEST_SUITE_P(Tabella, SostituzioneMaster,
                         testing::Values(CasoSostituzione{"mancante", std::nullopt, false},
                                         CasoSostituzione{"quindici_byte", 15, false},
                                         CasoSostituzione{"diciassette_byte", 17, false},
                                         CasoSostituzione{"vuoto", 0, false},
                                         CasoSostituzione{"lettura_fallita", 16, true}),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST_F(ChiaveMasterTest, RichiesteInsiemeDannoGliStessiByteDaUnaSolaGenerazione) {
  std::vector<ChiaveMaster> chiavi(8);
  {
    // The `jthread`s join when this scope ends, so all eight keys are set before the checks.
    std::vector<std::jthread> fili;
    for (auto& k : chiavi) {
      fili.emplace_back([&] { k = chiave_master_webcrypto_con(*app, cella, fonte.fonte()); });
    }
  }
  for (const auto& k : chiavi)
    EXPECT_EQ(k, chiavi[0]);
  EXPECT_EQ(chiave_master_webcrypto_con(*app, cella, fonte.fonte()), chiavi[0]);
  // Eight threads plus one more call led to a single source call and a single write.
  EXPECT_EQ(*fonte.chiamate, 1);
  EXPECT_EQ(store.writes, 1);
}

TEST_F(ChiaveMasterTest, SenzaPortachiaviLaChiaveValeSoloPerQuestoProcesso) {
  for (bool indirizzo : {true, false}) {
    SCOPED_TRACE(indirizzo ? "indirizzo" : "scrittura");
    ConApp c;
    CellaChiave cella_locale;
    // Whether the store fails at the address step or at the write, the key is still returned. One
    // line gives the cause, the same cell gives the same key again, and nothing is stored.
    if (indirizzo)
      c.store.fail_entry = "nessun portachiavi";
    else
      c.store.fail_set = "nessun portachiavi";

    Righe righe;
    const auto chiave = chiave_master_webcrypto_con(*c.app, cella_locale, entropia_di_sistema);
    EXPECT_EQ(righe.tutte(),
              Linee{"Chiave WebCrypto non salvata nel Portachiavi: nessun portachiavi"});
    EXPECT_EQ(chiave_master_webcrypto_con(*c.app, cella_locale, entropia_di_sistema), chiave);
    EXPECT_EQ(c.store.size(), 0u);
  }
}

TEST_F(ChiaveMasterTest, UnGuastoPassaggeroDellaFonteVieneRiprovato) {
  fonte.guasti = 2;
  Righe righe;
  const auto chiave = chiave_master_webcrypto_con(*app, cella, fonte.fonte());
  // Two failing calls write two lines; the third call succeeds and its key is stored.
  EXPECT_EQ(righe.tutte(), Linee(2, "Chiave WebCrypto: entropia esaurita"));
  EXPECT_EQ(elemento(), byte(chiave));
}

TEST_F(ChiaveMasterTest, UnaFonteSempreGuastaFermaIlProcessoSenzaChiave) {
  // The threadsafe death-test style re-runs the test binary for the child process, which holds up
  // when the process has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fonte.guasti = 1000;
  // The source never recovers. The child must die after writing at least three failure lines,
  // since the pattern is searched within its stderr.
  EXPECT_DEATH((void)chiave_master_webcrypto_con(*app, cella, fonte.fonte()),
               "Chiave WebCrypto: entropia esaurita\n"
               "Chiave WebCrypto: entropia esaurita\n"
               "Chiave WebCrypto: entropia esaurita\n");
  // Only the child ran the call, so this process's store stays empty.
  EXPECT_EQ(store.size(), 0u);
}

// One webview shape. `delegato` is whether it has a navigation delegate, `metodo_presente` whether
// its class already has the key method, `preferenze` whether it has a preferences object, and
// `setter` which preferences it responds to. `righe` holds the expected lines.
struct FormaWebview {
  const char* nome;
  bool delegato = true;
  bool metodo_presente = false;
  bool preferenze = true;
  std::set<BackgroundPreference> setter;
  Linee righe;
};

// The three background preferences a full webview responds to.
const std::set<BackgroundPreference> kTutti = {PageVisibilityBasedProcessSuppression,
                                               HiddenPageDomTimerThrottling,
                                               HiddenPageDomTimerThrottlingAutoIncreases};

class SecondoPiano : public testing::TestWithParam<FormaWebview>, public ConApp {};

TEST_P(SecondoPiano, InstallaCioCheLaWebviewHaERiferisce) {
  const auto& forma = GetParam();
  shell::prova::ProvaNativeWebview webview;
  webview.delegate = forma.delegato;
  webview.class_has_method = forma.metodo_presente;
  webview.preferences = forma.preferenze;
  webview.responds = forma.setter;

  Righe righe;
  ascolto_in_secondo_piano(app, &webview);
  EXPECT_EQ(righe.tutte(), forma.righe);
  // Exactly the preferences it responds to are turned off, and none at all without a preferences
  // object.
  EXPECT_EQ(webview.disabled, forma.preferenze ? forma.setter : std::set<BackgroundPreference>{});
  // The delegate is reassigned once when there is one, and never otherwise.
  EXPECT_EQ(webview.reassigned, forma.delegato ? 1 : 0);
  // A class with its own answer keeps it.
  EXPECT_EQ(static_cast<bool>(webview.master_key), forma.delegato && !forma.metodo_presente);
}

constexpr const char* kInstallata = "Chiave WebCrypto per la WebView: true";
// The expected line when all three preferences were turned off.
constexpr const char* kTuttoSpento = "WebView in secondo piano: sospensione true, timer true/true";

// Without a preferences object, only the key line is written. With no setters, or with only the
// first timer setter, the background line reports false for each preference not set.
INSTANTIATE_TEST_SUITE_P(
    Tabella, SecondoPiano,
    testing::Values(
        FormaWebview{.nome = "completa", .setter = kTutti, .righe = {kInstallata, kTuttoSpento}},
        FormaWebview{.nome = "metodo_gia_presente",
                     .metodo_presente = true,
                     .setter = kTutti,
                     .righe = {"Chiave WebCrypto per la WebView: false", kTuttoSpento}},
        FormaWebview{.nome = "senza_delegato",
                     .delegato = false,
                     .setter = kTutti,
                     .righe = {"Chiave WebCrypto: nessun delegato di navigazione", kTuttoSpento}},
        FormaWebview{.nome = "senza_preferenze",
                     .preferenze = false,
                     .setter = kTutti,
                     .righe = {kInstallata}},
        FormaWebview{.nome = "nessun_setter",
                     .setter = {},
                     .righe = {kInstallata,
                               "WebView in secondo piano: sospensione false, timer false/false"}},
        FormaWebview{.nome = "solo_timer",
                     .setter = {HiddenPageDomTimerThrottling},
                     .righe = {kInstallata,
                               "WebView in secondo piano: sospensione false, timer true/false"}}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(SecondoPianoNullo, NonScriveNienteENonTocca) {
  ConApp c;
  Righe righe;
  // A null webview is skipped entirely: no line and no recorded call.
  ascolto_in_secondo_piano(c.app, nullptr);
  EXPECT_EQ(righe.tutte(), Linee{});
  EXPECT_TRUE(c.app->registro.entries().empty());
}

TEST(MetodoInstallato, DaOgniVoltaLaStessaChiaveDelPortachiavi) {
  ConApp c;
  shell::prova::ProvaNativeWebview webview;
  webview.responds = kTutti;
  Righe righe;
  ascolto_in_secondo_piano(c.app, &webview);
  ASSERT_TRUE(webview.master_key);

  // The installed method gets its 16 bytes from the store. Two calls agree, and the bytes equal
  // the stored `ACCOUNT_MASTER` item.
  const auto prima = webview.master_key();
  EXPECT_EQ(prima.size(), 16u);
  EXPECT_EQ(webview.master_key(), prima);
  EXPECT_EQ(c.store.item(c.servizio, ACCOUNT_MASTER), prima);
}

}  // namespace
}  // namespace parlix::host::chiavi
