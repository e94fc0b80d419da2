// Saving a 100 MiB attachment. BM_SalvaFile times salva_file in this process. BM_ConfrontoBase64
// runs the save in a child process (this program again, reading the Base64 text from a file as
// the host would receive it) and `base64 -d` on the same file, and reports each one's wall time
// and peak resident memory (ru_maxrss from wait4) and the ratios host / base64.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "allegati/allegati.hpp"
#include "base64_prova.hpp"
#include "shell/prova/prova.hpp"

namespace {

namespace fs = std::filesystem;
using parlix::host::allegati::salva_file;

constexpr std::size_t DIMENSIONE = 100 * 1024 * 1024;

std::string contenuto_casuale() {
  std::string dati(DIMENSIONE, '\0');
  std::mt19937_64 g(42);
  for (std::size_t i = 0; i + 8 <= dati.size(); i += 8) {
    const std::uint64_t v = g();
    std::memcpy(dati.data() + i, &v, 8);
  }
  return dati;
}

// A folder that serves as HOME, with the Base64 text of the content in a file.
struct Banco {
  fs::path cartella, testo;
  Banco() {
    std::string modello = (fs::temp_directory_path() / "bench-allegati-XXXXXX").string();
    if (::mkdtemp(modello.data()) == nullptr) std::abort();
    cartella = modello;
    testo = cartella / "contenuto.b64";
    std::ofstream(testo, std::ios::binary)
        << parlix::host::prova::codifica_base64(contenuto_casuale());
    ::setenv("HOME", cartella.c_str(), 1);
  }
  ~Banco() { fs::remove_all(cartella); }
  void svuota_download() const { fs::remove_all(cartella / "Downloads"); }
};

// The save needs an application only to ask for the desktop's download folder: it names none.
parlix::shell::App& app() {
  static auto a = parlix::shell::prova::app_di_prova(fs::temp_directory_path());
  return *a;
}

const Banco& banco() {
  static Banco b;
  return b;
}

std::string leggi(const fs::path& p) {
  std::string s(fs::file_size(p), '\0');
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr || std::fread(s.data(), 1, s.size(), f) != s.size()) std::abort();
  std::fclose(f);
  return s;
}

void BM_SalvaFile(benchmark::State& state) {
  const auto& b = banco();
  const std::string testo = leggi(b.testo);
  app();
  for (auto _ : state) {
    state.PauseTiming();
    std::string copia = testo;
    b.svuota_download();
    state.ResumeTiming();
    if (!salva_file(app(), "allegato.bin", std::move(copia)))
      state.SkipWithError("salvataggio fallito");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DIMENSIONE));
}
BENCHMARK(BM_SalvaFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

struct Misura {
  double secondi;
  double picco_mib;
};

// Runs argv with stdin and stdout redirected to the given files (when not empty).
Misura esegui(const std::vector<std::string>& argomenti, const fs::path& in, const fs::path& out) {
  const auto inizio = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!in.empty()) ::dup2(::open(in.c_str(), O_RDONLY), 0);
    if (!out.empty()) ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    std::vector<char*> argv;
    for (const auto& a : argomenti)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int stato = 0;
  rusage uso{};
  ::wait4(pid, &stato, 0, &uso);
  const std::chrono::duration<double> durata = std::chrono::steady_clock::now() - inizio;
  if (!WIFEXITED(stato) || WEXITSTATUS(stato) != 0) std::abort();
  return {durata.count(), static_cast<double>(uso.ru_maxrss) / 1024.0};
}

void BM_ConfrontoBase64(benchmark::State& state) {
  const auto& b = banco();
  const std::string se_stesso = fs::read_symlink("/proc/self/exe");
  Misura host{}, base64{};
  for (auto _ : state) {
    b.svuota_download();
    const Misura h = esegui({se_stesso, "--salva", b.testo}, {}, {});
    const Misura c = esegui({"/usr/bin/base64", "-d"}, b.testo, b.cartella / "base64.bin");
    host.secondi += h.secondi, host.picco_mib = std::max(host.picco_mib, h.picco_mib);
    base64.secondi += c.secondi, base64.picco_mib = std::max(base64.picco_mib, c.picco_mib);
  }
  const double n = static_cast<double>(state.iterations());
  const double testo_mib = static_cast<double>(fs::file_size(b.testo)) / (1024.0 * 1024.0);
  state.counters["host_ms"] = 1000 * host.secondi / n;
  state.counters["base64_ms"] = 1000 * base64.secondi / n;
  state.counters["tempo_x"] = host.secondi / base64.secondi;
  state.counters["host_MiB"] = host.picco_mib;
  state.counters["base64_MiB"] = base64.picco_mib;
  state.counters["memoria_x"] = host.picco_mib / base64.picco_mib;
  // Against the bound the host keeps: the text plus the content.
  state.counters["host_su_testo+contenuto"] = host.picco_mib / (testo_mib + 100.0);
}
BENCHMARK(BM_ConfrontoBase64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The child of BM_ConfrontoBase64: one save of the text in the file, as the host does it.
  if (argc == 3 && std::string_view(argv[1]) == "--salva")
    return salva_file(app(), "allegato.bin", leggi(argv[2])) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
