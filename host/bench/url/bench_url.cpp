// Time per URL of parlix::shell::Url::parse, over the inputs of the test corpus and on a few
// inputs typical of the host (a deep link, an https link, a navigation to the app origin).
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/url.hpp"

namespace {

using parlix::shell::Url;

// Times Url::parse per URL, both over the cases of a JSON test corpus and over a few single
// inputs. corpus loads the cases once; each case is a text plus an optional base, and the base is
// parsed up front. BM_Corpus parses every case on each iteration, BM_One parses one fixed string,
// and per_url turns either count into a time per URL.
struct Input {
  std::string text;
  std::optional<Url> base;
};

const std::vector<Input>& corpus() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> out;
    std::ifstream file(PARLIX_URL_CORPUS);
    // An unreadable corpus file gives an empty list, which BM_Corpus reports as a skipped run.
    if (!file) return out;
    const auto doc = nlohmann::json::parse(file);
    for (const auto& row : doc.at("cases")) {
      Input in{row.at(0).get<std::string>(), std::nullopt};
      // Column 0 is the input and column 1 is its base or null; a case whose base fails to parse
      // is dropped.
      if (!row.at(1).is_null()) {
        in.base = Url::parse(row.at(1).get<std::string>());
        if (!in.base) continue;
      }
      out.push_back(std::move(in));
    }
    return out;
  }();
  return inputs;
}

// count is the number of parses in one iteration: the corpus size for BM_Corpus, 1 for BM_One. The
// counter multiplies it by the iterations, divides by elapsed time, then inverts the result.
void per_url(benchmark::State& state, std::size_t count) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  // Seconds per URL, shown with an SI prefix ("412n" is 412 ns).
  state.counters["time_per_url"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_Corpus(benchmark::State& state) {
  const auto& inputs = corpus();
  if (inputs.empty()) {
    state.SkipWithError("corpus.json not found");
    return;
  }
  for (auto _ : state) {
    for (const auto& in : inputs) {
      auto url = Url::parse(in.text, in.base ? &*in.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  per_url(state, inputs.size());
}
BENCHMARK(BM_Corpus);

void BM_One(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    auto url = Url::parse(text);
    benchmark::DoNotOptimize(url);
  }
  per_url(state, 1);
}
BENCHMARK_CAPTURE(BM_One, deep_link, "parlixchat://social/web?s=0123456789abcdef0123456789abcdef");
BENCHMARK_CAPTURE(BM_One, https_link, "https://example.com/a b/c?q=1&r=two#frag");
BENCHMARK_CAPTURE(BM_One, app_origin, "parlix://localhost/index.html#/chat");
BENCHMARK_CAPTURE(BM_One, mailto, "mailto:someone@example.com?subject=Hi");
// The literal is split so the hex escape ends at \xbc; unsplit, the following c, itself a hex
// digit, would be read into the escape.
BENCHMARK_CAPTURE(BM_One, idn_host,
                  "https://b\xc3\xbc"
                  "cher.example/x");
BENCHMARK_CAPTURE(BM_One, ipv6_host, "http://[2001:db8:0:0:1:0:0:1]:8080/");

}  // namespace

BENCHMARK_MAIN();
