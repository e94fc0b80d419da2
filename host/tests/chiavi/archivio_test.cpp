/*
 * Tests `chiave_archivio_con`, which returns the archive key kept in the credential store under
 * `ACCOUNT_ARCHIVIO` and makes and stores one when it is missing. Fifty simultaneous first
 * requests must yield one key, generated once and written once; a stored item is returned as its
 * text. Each listed failure answers a fixed error text and leaves the store as it was. An unserved
 * store also writes one diagnostic line naming the cause. An exception thrown while the lock is
 * held makes later calls answer `PORTACHIAVI_NON_DISPONIBILE`.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <optional>
#include <stdexcept>

#include "comandi/operazioni.hpp"
#include "fixture.hpp"
#include "shell/runtime.hpp"

namespace parlix::host::chiavi {
namespace {

// The real `chiave_archivio`, taken by address, must fit the `Operazioni::chiave_archivio` slot,
// so the command table can be handed the real function.
static_assert(
    std::is_constructible_v<decltype(Operazioni::chiave_archivio), decltype(&chiave_archivio)>);

class ChiaveArchivio : public testing::Test, public ConApp {
 protected:
  std::optional<std::vector<std::uint8_t>> elemento() const {
    return store.item(servizio, ACCOUNT_ARCHIVIO);
  }
};

TEST_F(ChiaveArchivio, CinquantaRichiesteInsiemeCreanoUnaSolaChiaveMaiSostituita) {
  constexpr int kRichieste = 50;
  std::vector<Result<std::string>> risposte(kRichieste);
  std::atomic<int> generate = 0;
  {
    // The inner scope ends the pool and the clock before any check runs.
    shell::SystemClock orologio;
    // A slow source keeps the gap between "not found" and "stored" open, so that requests not
    // kept apart by the lock would each make a key.
    FonteCasuale lenta = [&](std::span<std::uint8_t> b) {
      ++generate;
      orologio.sleep_for(std::chrono::milliseconds(20));
      return entropia_di_sistema(b);
    };
    // The pool has one worker per request. Every task blocks on the latch until all 50 have
    // arrived, so with fewer workers the latch would never open and the test would hang.
    shell::WorkerPool pool(orologio, kRichieste);
    std::latch partenza(kRichieste);
    for (int i = 0; i < kRichieste; ++i) {
      pool.spawn([&, i] {
        partenza.arrive_and_wait();
        // Each task writes only its own slot of `risposte`, so sharing the vector by reference
        // needs no lock.
        risposte[i] = chiave_archivio_con(*app, ACCESSO, lenta);
      });
    }
    pool.wait_idle();
  }

  ASSERT_TRUE(risposte[0].has_value()) << risposte[0].error();
  const std::string chiave = *risposte[0];
  for (const auto& r : risposte)
    EXPECT_EQ(r, Result<std::string>(chiave));
  // Standard Base64 of 32 bytes makes 11 groups, so 44 characters. The last group holds two bytes,
  // so the text ends with exactly one '='.
  ASSERT_EQ(chiave.size(), 44u);
  EXPECT_EQ(chiave.back(), '=');
  // The buffer has one byte more than expected. A 33-byte decode would still succeed and then fail
  // the length check, instead of being cut off.
  std::uint8_t grezzi[33];
  std::size_t lunghezza = 0;
  ASSERT_EQ(sodium_base642bin(grezzi, sizeof grezzi, chiave.data(), chiave.size(), nullptr,
                              &lunghezza, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(lunghezza, 32u);
  // One item, one write and one call to the slow source: the lock kept every other request on the
  // read path.
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(generate, 1);
  EXPECT_EQ(elemento(), byte_di(chiave));

  // Read back, never made again.
  EXPECT_EQ(chiave_archivio(*app), Result<std::string>(chiave));
  EXPECT_EQ(store.writes, 1);
}

// Stored text is not checked as Base64 and may even be empty. The failure table below shows that
// bytes which are not valid UTF-8 are still refused.
TEST_F(ChiaveArchivio, UnElementoPresenteTornaComEScrittoSenzaControlli) {
  for (std::string_view scritto :
       {"non è Base64!", "AAAAAAAAAAAAAAAAAAAAAA==", "", "chiave \xF0\x9F\x94\x91"}) {
    SCOPED_TRACE(scritto);
    store.put(servizio, ACCOUNT_ARCHIVIO, byte_di(scritto));
    EXPECT_EQ(chiave_archivio(*app), Result<std::string>(std::string(scritto)));
  }
  EXPECT_EQ(store.writes, 0);
}

// One row of the failure table. `prepara` sets up the store, `guasti_fonte` is the number of
// initial source calls that fail, and `errore` is the expected reply text.
struct CasoErrore {
  const char* nome;
  std::function<void(ConApp&)> prepara;
  int guasti_fonte = 0;
  const char* errore;
};

class ErroriArchivio : public testing::TestWithParam<CasoErrore>, public ConApp {};

TEST_P(ErroriArchivio, RispondeIlTestoELasciaIlPortachiaviComEra) {
  const auto& caso = GetParam();
  caso.prepara(*this);
  // The item is taken after `prepara` runs, so the check is that the failing call itself changed
  // nothing.
  const auto prima = store.item(servizio, ACCOUNT_ARCHIVIO);
  Accesso accesso;
  FonteDiProva fonte{.guasti = caso.guasti_fonte};

  EXPECT_EQ(chiave_archivio_con(*app, accesso, fonte.fonte()),
            Result<std::string>(shell::fail(caso.errore)));
  EXPECT_EQ(store.item(servizio, ACCOUNT_ARCHIVIO), prima);
  EXPECT_EQ(store.writes, 0);
}

// Stores raw bytes as the archive item, including bytes that are not valid UTF-8.
void elemento(ConApp& c, std::string_view byte) {
  c.store.put(c.servizio, ACCOUNT_ARCHIVIO, byte_di(byte));
}

// Cases named after the bad UTF-8 forms store such an item, and each is answered like a store
// failure. A single failing source call gives `GENERAZIONE_NON_RIUSCITA`, so the source is not
// retried here.
INSTANTIATE_TEST_SUITE_P(
    Tabella, ErroriArchivio,
    testing::Values(CasoErrore{"indirizzo", [](ConApp& c) { c.store.fail_entry = "bloccato"; }, 0,
                               ACCESSO_NON_RIUSCITO},
                    CasoErrore{"lettura",
                               [](ConApp& c) {
                                 // An item exists but reading it fails, which must not be mistaken
                                 // for a missing item.
                                 elemento(c, "AAAA");
                                 c.store.fail_get = "bloccato";
                               },
                               0, ACCESSO_NON_RIUSCITO},
                    CasoErrore{"lettura_senza_elemento",
                               [](ConApp& c) { c.store.fail_get = "bloccato"; }, 0,
                               ACCESSO_NON_RIUSCITO},
                    CasoErrore{"byte_non_utf8", [](ConApp& c) { elemento(c, "AAAA\xFF"); }, 0,
                               ACCESSO_NON_RIUSCITO},
                    CasoErrore{"forma_lunga", [](ConApp& c) { elemento(c, "\xC0\xAF"); }, 0,
                               ACCESSO_NON_RIUSCITO},
                    CasoErrore{"surrogato", [](ConApp& c) { elemento(c, "\xED\xA0\x80"); }, 0,
                               ACCESSO_NON_RIUSCITO},
                    CasoErrore{"oltre_10FFFF", [](ConApp& c) { elemento(c, "\xF4\x90\x80\x80"); },
                               0, ACCESSO_NON_RIUSCITO},
                    CasoErrore{"troncato", [](ConApp& c) { elemento(c, "abc\xE2\x82"); }, 0,
                               ACCESSO_NON_RIUSCITO},
                    CasoErrore{"fonte_casuale", [](ConApp&) {}, 1, GENERAZIONE_NON_RIUSCITA},
                    CasoErrore{"scrittura", [](ConApp& c) { c.store.fail_set = "pieno"; }, 0,
                               ACCESSO_NON_RIUSCITO}),
    [](const auto& info) { return std::string(info.param.nome); });

// A failed write leaves nothing behind and no mark, so the next call generates again and stores
// its key.
TEST_F(ChiaveArchivio, DopoUnaScritturaFallitaLaChiamataSeguenteRiprova) {
  Accesso accesso;
  store.fail_set = "pieno";
  EXPECT_FALSE(chiave_archivio_con(*app, accesso, entropia_di_sistema));
  store.fail_set.reset();
  auto chiave = chiave_archivio_con(*app, accesso, entropia_di_sistema);
  ASSERT_TRUE(chiave) << chiave.error();
  EXPECT_EQ(elemento(), byte_di(*chiave));
}

// Only the `Unavailable` kind writes a line, which joins `CONTESTO_SENZA_PORTACHIAVI` and the
// cause. `Other` writes none. Both kinds are tried on reading and on writing, and all four give
// the same answer.
TEST_F(ChiaveArchivio, SenzaServizioDelPortachiaviUnaRigaNeDiceLaCausa) {
  using Kind = shell::CredentialError::Kind;
  const std::string causa = "no Secret Service on the bus; start one";
  const std::vector<std::string> riga{std::string(CONTESTO_SENZA_PORTACHIAVI) + " " + causa};
  // Only a store that nobody serves is said; the page's answer is the same either way.
  using Caso = std::pair<Kind, std::vector<std::string>>;
  for (const auto& [tipo, righe] : {Caso{Kind::Unavailable, riga}, Caso{Kind::Other, {}}}) {
    for (bool in_scrittura : {false, true}) {
      // A fresh app per pass keeps one pass's failures out of the next. `Righe` is created after
      // the store is set up and catches only the call's own lines.
      ConApp c;
      (in_scrittura ? c.store.fail_set : c.store.fail_get) = causa;
      c.store.fail_kind = tipo;
      Righe scritte;
      Accesso accesso;
      EXPECT_EQ(chiave_archivio_con(*c.app, accesso, entropia_di_sistema),
                Result<std::string>(shell::fail(ACCESSO_NON_RIUSCITO)));
      EXPECT_EQ(scritte.tutte(), righe) << "in scrittura: " << in_scrittura;
    }
  }
}

TEST_F(ChiaveArchivio, UnEccezioneNelLockLoSegnaPerSempreGliErroriNo) {
  Accesso accesso;
  store.fail_entry = "bloccato";
  // A store error is an ordinary failure: once it is reset, the same `Accesso` gives a key.
  EXPECT_FALSE(chiave_archivio_con(*app, accesso, entropia_di_sistema));
  store.fail_entry.reset();
  const auto chiave = chiave_archivio_con(*app, accesso, entropia_di_sistema);
  ASSERT_TRUE(chiave);

  ConApp pulita;  // no item: the key is made, and the source throws
  auto lancia = [](std::span<std::uint8_t>) -> Result<void> { throw std::runtime_error("x"); };
  // `pulita` has no item, so the key is generated and the throwing source runs inside the locked
  // section.
  EXPECT_THROW((void)chiave_archivio_con(*pulita.app, accesso, lancia), std::runtime_error);

  const Result<std::string> segnato = shell::fail(PORTACHIAVI_NON_DISPONIBILE);
  // After the throw, both apps called with this `Accesso` answer the marked error, including
  // `*app`, which already holds a stored key.
  EXPECT_EQ(chiave_archivio_con(*app, accesso, entropia_di_sistema), segnato);
  EXPECT_EQ(chiave_archivio_con(*pulita.app, accesso, entropia_di_sistema), segnato);
  // The throwing run stored nothing, and the key stored earlier for `*app` is untouched.
  EXPECT_EQ(pulita.store.size(), 0u);
  EXPECT_EQ(elemento(), byte_di(*chiave));
}

}  // namespace
}  // namespace parlix::host::chiavi
