/*
 * Checks the resource table generated from the fixture folder, plus the `genera_tabella` tool that
 * writes it. The table maps each fixture file's "/"-rooted path to a compressed stream. Lookups go
 * through `slot_perfetto` over `chiave_hash` and `spostamenti`, and `leggi_risorsa` returns the
 * decompressed bytes. `hash_csp` lists script hashes, adding per-page ones when the page is found
 * in `hash_per_pagina`. `TabellaGuasta` builds a small table with `genera::costruisci`, damages
 * it, and only then links views with `genera::collega`, so lookups run over damaged data.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "costruzione.hpp"
#include "fixture.hpp"

namespace parlix::context {
namespace {

namespace fs = std::filesystem;
using prova::leggi_fixture;
using ::testing::ElementsAre;
using namespace std::string_view_literals;

// Window size that a Brotli stream header declares (RFC 7932, 9.1); bits are read LSB first.
int finestra_dichiarata(std::span<const std::uint8_t> s) {
  // Reads the first two bytes little-endian, since the window field can cross the byte boundary.
  // For the 22 the tests expect, bit 0 is 1 and bits 1–3 hold 5, so the result is 17 + 5.
  const unsigned bit = s[0] | (s.size() > 1 ? s[1] << 8 : 0);
  if ((bit & 1) == 0) return 16;
  if (const unsigned n = (bit >> 1) & 7; n != 0) return static_cast<int>(17 + n);
  const unsigned m = (bit >> 4) & 7;
  // Reached only when bits 1–3 are zero. -1 never equals the expected 22, so such a header fails
  // the test.
  return m == 1 ? -1 : m == 0 ? 17 : static_cast<int>(8 + m);
}

std::vector<std::string> percorsi_fixture() {
  std::vector<std::string> p;
  const fs::path radice(PARLIX_FIXTURE_DIR);
  // Walks every subfolder and keeps regular files only. Each is rewritten as "/" plus its generic
  // relative path; for example `img/x.png` under the fixture root becomes "/img/x.png", matching
  // the table's keys.
  for (const auto& e : fs::recursive_directory_iterator(radice)) {
    if (e.is_regular_file())
      p.push_back("/" + e.path().lexically_relative(radice).generic_string());
  }
  return p;
}

TEST(TabellaGenerata, OgniFileAlSuoSlotConIBytesDelFile) {
  const TabellaRisorse& t = tabella_prova();
  const auto attesi = percorsi_fixture();
  ASSERT_EQ(t.voci.size(), attesi.size());
  // Expects one displacement per started group of five entries; for example, 7 files give (7 + 4)
  // / 5 = 2.
  EXPECT_EQ(t.spostamenti.size(), (attesi.size() + 4) / 5);
  std::set<std::string_view> trovati;
  for (std::size_t i = 0; i < t.voci.size(); ++i) {
    const auto& v = t.voci[i];
    trovati.insert(v.percorso);
    // Each entry must sit exactly at the slot its own path hashes to, so lookup never needs a
    // probe.
    EXPECT_EQ(slot_perfetto(t.chiave_hash, t.spostamenti, t.voci.size(), v.percorso), i);
    EXPECT_EQ(finestra_dichiarata(v.flusso), 22) << v.percorso;
    // `substr(1)` drops the leading "/" so the fixture reader gets a path relative to the fixture
    // folder.
    EXPECT_EQ(leggi_risorsa(t, v.percorso), leggi_fixture(std::string(v.percorso.substr(1))))
        << v.percorso;
  }
  EXPECT_EQ(trovati, std::set<std::string_view>(attesi.begin(), attesi.end()));
  // The generated test table carries no per-page hashes; only the hand-built table in `HashCsp`
  // has them.
  EXPECT_TRUE(t.hash_per_pagina.spostamenti.empty());
  EXPECT_TRUE(t.hash_per_pagina.voci.empty());
}

TEST(TabellaGenerata, FileIdenticiCondividonoUnFlusso) {
  const TabellaRisorse& t = tabella_prova();
  std::set<const std::uint8_t*> flussi;
  const std::uint8_t* icona = nullptr;
  for (const auto& v : t.voci) {
    flussi.insert(v.flusso.data());
    if (v.percorso == "/icona.png") icona = v.flusso.data();
  }
  // Stream pointers are compared, not contents: one fewer distinct pointer than entries means
  // exactly one pair of entries shares a stream.
  EXPECT_EQ(flussi.size(), t.voci.size() - 1);
  for (const auto& v : t.voci) {
    if (v.percorso == "/img/icona-AB12CD34.png") {
      EXPECT_EQ(v.flusso.data(), icona);
    }
  }
}

// Values from an independent SHA-256 and Base64 of the files (the second after CR LF and lone
// CR became LF; its plain-bytes value is 9sIbhaFu5zTbEVrvgJyfi48IswMbhJYvHaDHSnERpls=).
TEST(TabellaGenerata, SorgentiCspDegliScript) {
  const TabellaRisorse& t = tabella_prova();
  EXPECT_THAT(t.hash_script_csp,
              ElementsAre("'sha256-7DG46m4lncnT14j9VvgMk9/+X8aIrbjonwb4KfFnuQQ='",
                          "'sha256-SQ4kQWhUYfMLXxIzS0LXG2tpw1AHC6ERCbpYhiR/tnw='"));
  for (auto h : t.hash_script_csp)
    EXPECT_EQ(h.size(), 53u);
  // With `hash_per_pagina` empty, a page gets just the script hashes, in table order.
  EXPECT_THAT(hash_csp(t, "/index.html"), ElementsAre(t.hash_script_csp[0], t.hash_script_csp[1]));
}

TEST(HashCsp, AggiungeLeFontiDellaPagina) {
  // A hand-made table: one script hash, and one page entry behind a single {0,0} displacement with
  // hash key 9.
  const std::string_view script[] = {"'sha256-a'"};
  const std::string_view pagina[] = {"'sha256-p1'", "'sha256-p2'"};
  const VoceHashPagina voci[] = {{"/index.html", pagina}};
  const Spostamento coppie[] = {{0, 0}};
  TabellaRisorse t;
  t.hash_script_csp = script;
  t.hash_per_pagina = {.chiave_hash = 9, .spostamenti = coppie, .voci = voci};
  // Page hashes follow the script hashes. A path with no page entry gets only the script ones.
  EXPECT_THAT(hash_csp(t, "/index.html"), ElementsAre("'sha256-a'", "'sha256-p1'", "'sha256-p2'"));
  EXPECT_THAT(hash_csp(t, "/altra.html"), ElementsAre("'sha256-a'"));
}

TEST(LeggiRisorsa, SoloIlPercorsoEsatto) {
  const TabellaRisorse& t = tabella_prova();
  // Lookup is exact, with no case folding and no trimming: a missing leading slash, trailing slash
  // or NUL, a prefix, the empty path and "/" all miss.
  for (std::string_view p :
       {"/APP.JS"sv, "app.js"sv, "/app.js/"sv, "/app.j"sv, "/app.js\0"sv, ""sv, "/"sv}) {
    EXPECT_EQ(leggi_risorsa(t, p), std::nullopt) << p;
  }
  // A default-constructed table has no entries, so any lookup misses.
  EXPECT_EQ(leggi_risorsa(TabellaRisorse{}, "/index.html"), std::nullopt);
  // An empty file yields an empty vector, which is distinct from `nullopt`.
  EXPECT_EQ(leggi_risorsa(t, "/vuoto.txt"), std::vector<std::uint8_t>{});
}

// A table made in memory whose "/app.js" stream, or its plain length, is damaged in the given
// way.
struct TabellaGuasta {
  genera::TabellaCostruita costruita;
  genera::VisteTabella viste;

  // `guasto` gets the "/app.js" stream and its recorded plain length by reference. It is applied
  // before `collega`, so the linked views see the damage.
  explicit TabellaGuasta(void (*guasto)(std::vector<std::uint8_t>&, std::size_t&)) {
    const std::string pagina = "<!doctype html><p>shell</p>", script = "let x = 1;";
    costruita = *genera::costruisci({{"/index.html", {pagina.begin(), pagina.end()}},
                                     {"/app.js", {script.begin(), script.end()}}});
    for (std::size_t i = 0; i < costruita.percorsi.size(); ++i) {
      // Entries reach their stream through `flusso_di_voce`, since identical files can share one
      // stream index.
      const std::size_t f = costruita.flusso_di_voce[i];
      if (costruita.percorsi[i] == "/app.js")
        guasto(costruita.flussi[f], costruita.lunghezze_piane[f]);
    }
    genera::collega(costruita, viste);
  }
};

TEST(LeggiRisorsa, FlussoGuastoContaComeAssente) {
  void (*guasti[])(std::vector<std::uint8_t>&, std::size_t&) = {
      [](auto& f, auto&) { f.pop_back(); },              // truncated
      [](auto& f, auto&) { f.push_back(0); },            // bytes after the end of the stream
      [](auto& f, auto&) { f.assign(f.size(), 0xff); },  // not a stream
      [](auto& f, auto&) { f.clear(); },                 // nothing at all
      [](auto&, auto& n) { --n; },                       // longer than the table says
      [](auto&, auto& n) { ++n; },                       // shorter than the table says
  };
  for (auto guasto : guasti) {
    const TabellaGuasta g(guasto);
    // Every kind of damage must read as an absent resource rather than as wrong bytes, while the
    // undamaged page still reads.
    EXPECT_EQ(leggi_risorsa(g.viste.tabella, "/app.js"), std::nullopt);
    ASSERT_TRUE(leggi_risorsa(g.viste.tabella, "/index.html"));
    // Serving goes on to the next candidate and ends at the page shell.
    const auto r =
        servi_risorsa(g.viste.tabella, "parlix://localhost/app.js", "parlix://localhost");
    EXPECT_EQ(r.stato, 200);
    EXPECT_EQ(r.corpo, *leggi_risorsa(g.viste.tabella, "/index.html"));
  }
}

// Runs a shell command with stderr folded into stdout. Returns the `pclose` wait status, nonzero
// on failure, and the combined output.
std::pair<int, std::string> esegui(const std::string& comando) {
  std::string uscita;
  FILE* p = popen((comando + " 2>&1").c_str(), "r");
  char buf[256];
  while (std::fgets(buf, sizeof buf, p))
    uscita += buf;
  return {pclose(p), uscita};
}

TEST(GeneraTabella, FallisceSuCartellaVuotaOIllegibile) {
  // The process id in the name keeps concurrent test runs from sharing the folder.
  const fs::path tmp = fs::temp_directory_path() / ("genera_tabella_" + std::to_string(getpid()));
  fs::create_directories(tmp / "solo-cartelle");
  const std::string uscita = (tmp / "t.cpp").string();
  const auto [rc_vuota, msg_vuota] =
      esegui(std::string(GENERA_TABELLA) + " " + (tmp / "solo-cartelle").string() + " " + uscita);
  EXPECT_NE(rc_vuota, 0);
  EXPECT_THAT(msg_vuota, ::testing::HasSubstr("cartella vuota"));
  const auto [rc_manca, msg_manca] =
      esegui(std::string(GENERA_TABELLA) + " " + (tmp / "manca").string() + " " + uscita);
  EXPECT_NE(rc_manca, 0);
  EXPECT_THAT(msg_manca, ::testing::HasSubstr("cartella illeggibile"));
  // Neither failure may leave an output file behind.
  EXPECT_FALSE(fs::exists(uscita));
  fs::remove_all(tmp);
}

TEST(GeneraTabella, StessaCartellaStessoSorgente) {
  const fs::path tmp = fs::temp_directory_path() / ("genera_tabella_d" + std::to_string(getpid()));
  fs::create_directories(tmp);
  std::string testi[2];
  for (int i = 0; i < 2; ++i) {
    const std::string uscita = (tmp / ("t" + std::to_string(i) + ".cpp")).string();
    ASSERT_EQ(esegui(std::string(GENERA_TABELLA) + " " + PARLIX_FIXTURE_DIR + " " + uscita).first,
              0);
    std::ifstream in(uscita);
    testi[i].assign(std::istreambuf_iterator<char>(in), {});
  }
  // Two runs over the same fixtures must write byte-identical sources, so the generated output
  // depends only on the folder's contents.
  EXPECT_EQ(testi[0], testi[1]);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace parlix::context
