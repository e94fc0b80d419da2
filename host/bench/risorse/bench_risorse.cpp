// Serving a file against a bare Brotli decode of the same stream, and the perfect-hash lookup
// against std::unordered_map on the same paths.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

#include "context/risorse.hpp"

namespace parlix::context {
// Times two things on the same data: serving a resource against a bare Brotli decode of its
// stream, and the perfect-hash slot lookup against std::unordered_map. tabella picks the generated
// table when it has at least two entries, and the test table otherwise. grande ranks the chosen
// table's entries by stored stream size, so Arg(0) and Arg(1) pick the two largest. TabellaGrande
// builds a synthetic one-entry table for each size, and grande_di caches it, so serving and bare
// decoding of large bodies are timed on one and the same stream.
const TabellaRisorse& tabella_prova();
}

namespace {

using parlix::context::TabellaRisorse;
using parlix::context::VoceRisorsa;

constexpr std::string_view kOrigine = "parlix://localhost";

// Two entries are needed because the serving and decode benchmarks ask for grande(0) and
// grande(1); with fewer, the test table is used instead.
const TabellaRisorse& tabella() {
  const TabellaRisorse& client = parlix::context::tabella_generata();
  return client.voci.size() >= 2 ? client : parlix::context::tabella_prova();
}

// The entry with the n-th largest stored stream.
const VoceRisorsa& grande(std::size_t n) {
  // The sorted copy is built once, on the first call, with the largest stream first; at() throws
  // std::out_of_range when n is past the last entry.
  static const std::vector<VoceRisorsa> ordinate = [] {
    std::vector<VoceRisorsa> v(tabella().voci.begin(), tabella().voci.end());
    std::ranges::sort(v, std::greater{}, [](const VoceRisorsa& e) { return e.flusso.size(); });
    return v;
  }();
  return ordinate.at(n);
}

void BM_ServiRisorsa(benchmark::State& state) {
  const VoceRisorsa& voce = grande(static_cast<std::size_t>(state.range(0)));
  const std::string url = std::string(kOrigine) + std::string(voce.percorso);
  // Keeps the size of the last body, which is the plain size, so the byte rate counts decoded
  // bytes rather than stored ones.
  std::size_t byte = 0;
  for (auto _ : state) {
    auto r = parlix::context::servi_risorsa(tabella(), url, kOrigine);
    byte = r.corpo.size();
    benchmark::DoNotOptimize(r.corpo.data());
  }
  state.SetLabel(std::string(voce.percorso));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * byte));
}
BENCHMARK(BM_ServiRisorsa)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One-shot decode into a buffer allocated once at the known plain size: the floor for serving.
void BM_DecodificaNuda(benchmark::State& state) {
  const VoceRisorsa& voce = grande(static_cast<std::size_t>(state.range(0)));
  // The lookup here only learns the plain size, so the buffer can be allocated once, outside the
  // timed loop.
  const std::size_t piano = parlix::context::leggi_risorsa(tabella(), voce.percorso)->size();
  std::vector<std::uint8_t> out(piano);
  for (auto _ : state) {
    // Reset on each pass: the decoder takes n as the buffer's capacity and writes the decoded size
    // back into it.
    std::size_t n = out.size();
    if (BrotliDecoderDecompress(voce.flusso.size(), voce.flusso.data(), &n, out.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::string(voce.percorso));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piano));
}
BENCHMARK(BM_DecodificaNuda)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The messaging core shipped here is small, so the sizes that matter (a 2.7 MB module, a
// 1.2 MB script) are also measured on a one-entry table of that size: deterministic text with
// the repetitiveness of minified code, compressed with the table's 22-bit window.
struct TabellaGrande {
  std::vector<std::uint8_t> flusso;
  parlix::context::Spostamento coppia{};
  parlix::context::VoceRisorsa voce;
  TabellaRisorse tabella;
  std::size_t piano = 0;

  // The text depends only on dimensione, so every run and every benchmark on a given size sees the
  // same bytes.
  explicit TabellaGrande(std::size_t dimensione) {
    std::string testo;
    std::uint32_t x = 12345;
    const char* parole[] = {"function ", "return ", "const ", "this.", "=>",
                            "(e,t)",     "{",       "}",      ";",     "null",
                            "undefined", "Promise", ".then(", "await "};
    while (testo.size() < dimensione) {
      // A fixed-seed linear congruential step: the top byte of x picks a word, and bits from
      // position 8 upward pick the letter that follows it.
      x = x * 1664525u + 1013904223u;
      testo += parole[(x >> 24) % std::size(parole)];
      testo += static_cast<char>('a' + (x >> 8) % 26);
    }
    // The last word appended can overshoot, so the text is trimmed to make the plain size exactly
    // dimensione.
    testo.resize(dimensione);
    piano = testo.size();
    // The buffer starts at the encoder's worst-case size and is then shrunk to the n it reports,
    // at quality 9.
    std::size_t n = BrotliEncoderMaxCompressedSize(testo.size());
    flusso.resize(n);
    BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, testo.size(),
                          reinterpret_cast<const std::uint8_t*>(testo.data()), &n, flusso.data());
    flusso.resize(n);
    voce = {"/grande.js", flusso, piano};
    // One entry and one pair: every path hashes to slot 0, so only the comparison decides.
    tabella.spostamenti = {&coppia, 1};
    tabella.voci = {&voce, 1};
  }
};

const TabellaGrande& grande_di(std::size_t dimensione) {
  static std::map<std::size_t, TabellaGrande> tabelle;
  // try_emplace builds the table inside the map node, and std::map nodes never move. So the spans
  // in tabella keep pointing at this object's own coppia and voce for the life of the program.
  return tabelle.try_emplace(dimensione, dimensione).first->second;
}

void BM_ServiGrande(benchmark::State& state) {
  const auto& grande = grande_di(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r =
        parlix::context::servi_risorsa(grande.tabella, "parlix://localhost/grande.js", kOrigine);
    benchmark::DoNotOptimize(r.corpo.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * grande.piano));
}

void BM_DecodificaNudaGrande(benchmark::State& state) {
  const auto& grande = grande_di(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> out(grande.piano);
  for (auto _ : state) {
    std::size_t n = out.size();
    // This variant reuses one buffer across passes, unlike the one above, which allocates for
    // every request.
    BrotliDecoderDecompress(grande.flusso.size(), grande.flusso.data(), &n, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * grande.piano));
}
// The same decode into a buffer allocated afresh for each request, as serving must: the body
// goes to the webview, so no buffer can be reused.
void BM_DecodificaNudaGrandeBufferNuovo(benchmark::State& state) {
  const auto& grande = grande_di(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::uint8_t> out(grande.piano);
    std::size_t n = out.size();
    BrotliDecoderDecompress(grande.flusso.size(), grande.flusso.data(), &n, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * grande.piano));
}
BENCHMARK(BM_DecodificaNudaGrandeBufferNuovo)
    ->Arg(2'715'830)
    ->Arg(1'208'632)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiGrande)->Arg(2'715'830)->Arg(1'208'632)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodificaNudaGrande)->Arg(2'715'830)->Arg(1'208'632)->Unit(benchmark::kMillisecond);

// Owned copies of every path, so both lookup benchmarks hash the same std::string keys.
std::vector<std::string> percorsi() {
  std::vector<std::string> p;
  for (const auto& v : tabella().voci)
    p.emplace_back(v.percorso);
  return p;
}

void BM_RicercaPerfetta(benchmark::State& state) {
  const TabellaRisorse& t = tabella();
  const auto chiavi = percorsi();
  for (auto _ : state) {
    for (const std::string& k : chiavi) {
      const auto s = parlix::context::slot_perfetto(t.chiave_hash, t.spostamenti, t.voci.size(), k);
      // A slot alone does not show that the key is present; comparing the stored path confirms it,
      // much as find does in the map.
      benchmark::DoNotOptimize(s && t.voci[*s].percorso == k);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chiavi.size()));
  // Total lookups as a rate per second, then inverted, so the counter reads seconds per lookup.
  state.counters["ns/lookup"] =
      benchmark::Counter(static_cast<double>(state.iterations() * chiavi.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RicercaPerfetta);

void BM_RicercaUnorderedMap(benchmark::State& state) {
  // The map is built outside the timed loop, so only the finds are measured.
  std::unordered_map<std::string, std::span<const std::uint8_t>> mappa;
  for (const auto& v : tabella().voci)
    mappa.emplace(v.percorso, v.flusso);
  const auto chiavi = percorsi();
  for (auto _ : state) {
    for (const std::string& k : chiavi)
      benchmark::DoNotOptimize(mappa.find(k));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chiavi.size()));
  state.counters["ns/lookup"] =
      benchmark::Counter(static_cast<double>(state.iterations() * chiavi.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RicercaUnorderedMap);

}  // namespace

BENCHMARK_MAIN();
