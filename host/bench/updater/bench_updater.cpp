// Checking the signature of a 100 MiB archive. BM_VerificaInMemoria times verify_signature on
// the bytes held in memory, as the updater holds a downloaded archive. BM_ConfrontoMinisign
// alternates the same check with `minisign -Vm FILE -p KEY` on the same file (a child process,
// file in the page cache) and reports each one's wall time and the ratio updater / minisign.
// The key pair and the prehashed signature are made with minisign itself.
//
// Unpacking: BM_Spacchetta unpacks a bundle shaped like the shipped one (a 40 MiB program, 200
// small files in 20 folders, 100 links); BM_PassoAmministratore runs the whole administrator
// step on it (as root: verification, unpacking, owner, exchange, removal of the old bundle).
// BM_CatenaDiCollegamenti and BM_TroppoProfondo time the refusal of two crafted archives: 10,000
// links each leading through the next, and one entry 8,000 folders deep.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tar_prova.hpp"
#include "updater/tree.hpp"
#include "updater/updater.hpp"

namespace {

namespace fs = std::filesystem;
using namespace parlix::shell::updater;

constexpr std::size_t DIMENSIONE = 100 * 1024 * 1024;

// Runs argv, its standard output dropped, and gives whether it exited with 0.
bool esegui(const std::vector<std::string>& argomenti) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open("/dev/null", O_WRONLY), 1);  // minisign's hints
    std::vector<char*> argv;
    for (const auto& a : argomenti)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int stato = 0;
  ::waitpid(pid, &stato, 0);
  return WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
}

std::string leggi(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const std::string& testo) {
  std::string out(sodium_base64_ENCODED_LEN(testo.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(testo.data()),
                    testo.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

struct Banco {
  fs::path cartella, archivio, chiave;
  std::vector<std::uint8_t> dati;
  std::string firma_b64, chiave_b64;
  bool pronto = false;

  Banco() {
    std::string modello = (fs::temp_directory_path() / "bench-updater-XXXXXX").string();
    if (::mkdtemp(modello.data()) == nullptr) std::abort();
    cartella = modello;
    archivio = cartella / "archivio.tar.gz";
    chiave = cartella / "chiave.pub";
    dati.resize(DIMENSIONE);
    std::mt19937_64 g(42);
    for (std::size_t i = 0; i + 8 <= dati.size(); i += 8) {
      const std::uint64_t v = g();
      std::memcpy(dati.data() + i, &v, 8);
    }
    std::ofstream(archivio, std::ios::binary)
        .write(reinterpret_cast<const char*>(dati.data()),
               static_cast<std::streamsize>(dati.size()));
    const std::string segreta = (cartella / "chiave.sec").string();
    pronto = esegui({"minisign", "-G", "-W", "-q", "-p", chiave.string(), "-s", segreta}) &&
             esegui({"minisign", "-S", "-q", "-s", segreta, "-m", archivio.string()});
    if (pronto) {
      firma_b64 = base64(leggi(archivio.string() + ".minisig"));
      chiave_b64 = base64(leggi(chiave));
    }
  }
  ~Banco() { fs::remove_all(cartella); }

  bool verifica() const {
    return static_cast<bool>(verify_signature(dati, firma_b64, chiave_b64, ""));
  }
  bool minisign() const {
    return esegui({"minisign", "-Vm", archivio.string(), "-p", chiave.string(), "-q"});
  }
};

const Banco& banco() {
  static Banco b;
  return b;
}

void BM_VerificaInMemoria(benchmark::State& state) {
  const auto& b = banco();
  if (!b.pronto) return state.SkipWithError("minisign non disponibile");
  for (auto _ : state) {
    if (!b.verifica()) state.SkipWithError("firma rifiutata");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DIMENSIONE));
}
BENCHMARK(BM_VerificaInMemoria)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ConfrontoMinisign(benchmark::State& state) {
  const auto& b = banco();
  if (!b.pronto) return state.SkipWithError("minisign non disponibile");
  using Orologio = std::chrono::steady_clock;
  std::chrono::duration<double> nostra{}, loro{};
  b.minisign();  // the file into the page cache
  for (auto _ : state) {
    auto inizio = Orologio::now();
    if (!b.verifica()) state.SkipWithError("firma rifiutata");
    auto mezzo = Orologio::now();
    if (!b.minisign()) state.SkipWithError("minisign rifiuta la firma");
    nostra += mezzo - inizio;
    loro += Orologio::now() - mezzo;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["updater_ms"] = 1000 * nostra.count() / n;
  state.counters["minisign_ms"] = 1000 * loro.count() / n;
  state.counters["tempo_x"] = nostra.count() / loro.count();
}
BENCHMARK(BM_ConfrontoMinisign)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// ---- unpacking ----------------------------------------------------------------------------

using prova::Entry;

// The archive as the updater takes it.
std::vector<std::uint8_t> archivio(const std::vector<Entry>& voci) {
  const std::string dati = prova::tar_gz(voci);
  return {dati.begin(), dati.end()};
}

const std::vector<std::uint8_t>& pacchetto() {
  static const std::vector<std::uint8_t> dati = [] {
    std::string programma(std::size_t{40} << 20, '\0');
    std::mt19937_64 g(7);
    for (std::size_t i = 0; i + 8 <= programma.size(); i += 8) {
      const std::uint64_t v = g();
      std::memcpy(programma.data() + i, &v, 8);
    }
    std::vector<Entry> voci{{.path = "parlix-chat/bin/parlix-chat", .content = programma}};
    for (int i = 0; i < 200; ++i) {
      voci.push_back(
          {.path = "parlix-chat/share/c" + std::to_string(i % 20) + "/f" + std::to_string(i),
           .content = std::string(4096, static_cast<char>('a' + i % 26))});
    }
    for (int i = 0; i < 100; ++i) {
      voci.push_back({.path = "parlix-chat/share/l" + std::to_string(i),
                      .link = "c" + std::to_string(i % 20) + "/f" + std::to_string(i)});
    }
    return archivio(voci);
  }();
  return dati;
}

fs::path cartella_temporanea(const char* nome) {
  std::string modello = (fs::temp_directory_path() / nome).string() + "-XXXXXX";
  if (::mkdtemp(modello.data()) == nullptr) std::abort();
  return modello;
}

// Unpacks `dati` into a fresh folder each time; gives false when that was refused.
bool spacchetta_in(const fs::path& radice, const std::vector<std::uint8_t>& dati) {
  const fs::path dentro = radice / "nuovo";
  fs::create_directory(dentro);
  const int cartella = ::open(dentro.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool fatto = static_cast<bool>(unpack(dati, cartella));
  ::close(cartella);
  return fatto;
}

void BM_Spacchetta(benchmark::State& state) {
  const auto& dati = pacchetto();
  const fs::path radice = cartella_temporanea("bench-spacchetta");
  for (auto _ : state) {
    if (!spacchetta_in(radice, dati)) state.SkipWithError("archivio rifiutato");
    state.PauseTiming();
    fs::remove_all(radice / "nuovo");
    state.ResumeTiming();
  }
  fs::remove_all(radice);
}
BENCHMARK(BM_Spacchetta)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void rifiuto(benchmark::State& state, const std::vector<std::uint8_t>& dati) {
  const fs::path radice = cartella_temporanea("bench-rifiuto");
  for (auto _ : state) {
    if (spacchetta_in(radice, dati)) state.SkipWithError("archivio accettato");
    state.PauseTiming();
    fs::remove_all(radice / "nuovo");
    state.ResumeTiming();
  }
  fs::remove_all(radice);
}

void BM_CatenaDiCollegamenti(benchmark::State& state) {
  std::vector<Entry> voci;
  for (int i = 0; i < 10'000; ++i)
    voci.push_back({.path = "p/l" + std::to_string(i), .link = "l" + std::to_string(i + 1)});
  rifiuto(state, archivio(voci));
}
BENCHMARK(BM_CatenaDiCollegamenti)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_TroppoProfondo(benchmark::State& state) {
  std::string nome = "p";
  for (int i = 0; i < 8'000; ++i)
    nome += "/d";
  rifiuto(state, archivio({{.path = nome + "/f", .content = "x"}}));
}
BENCHMARK(BM_TroppoProfondo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_PassoAmministratore(benchmark::State& state) {
  if (::geteuid() != 0) return state.SkipWithError("il passo gira come root");
  const auto& dati = pacchetto();
  const fs::path radice = cartella_temporanea("bench-passo");
  const fs::path archivio = radice / "pacchetto.tar.gz", chiave = radice / "chiave.pub";
  std::ofstream(archivio, std::ios::binary)
      .write(reinterpret_cast<const char*>(dati.data()), static_cast<std::streamsize>(dati.size()));
  const std::string segreta = (radice / "chiave.sec").string();
  if (!esegui({"minisign", "-G", "-W", "-q", "-p", chiave.string(), "-s", segreta}) ||
      !esegui({"minisign", "-S", "-q", "-s", segreta, "-m", archivio.string(), "-t",
               "version:0.20.0"})) {
    fs::remove_all(radice);
    return state.SkipWithError("minisign non disponibile");
  }
  const fs::path installato = radice / "opt" / "parlix-chat";
  fs::create_directories(installato / "bin");
  std::ofstream(installato / "bin" / "parlix-chat") << "old";
  StepInput input{.program = "parlix-chat",
                  .archive = dati,
                  .signature = base64(leggi(archivio.string() + ".minisig")),
                  .version = "0.20.0",
                  .pubkey = base64(leggi(chiave)),
                  .current = *parlix::shell::Semver::parse("0.19.3")};
  for (auto _ : state) {
    // The step replaces only the bundle that holds the file it runs as: here, the last one.
    struct stat programma;
    ::stat((installato / "bin" / "parlix-chat").c_str(), &programma);
    input.running = {programma.st_dev, programma.st_ino};
    auto posto = open_bundle(installato);
    StepEnd fine;
    if (!posto || !administrator_step(*posto, input, fine)) state.SkipWithError("passo rifiutato");
  }
  fs::remove_all(radice);
}
BENCHMARK(BM_PassoAmministratore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
