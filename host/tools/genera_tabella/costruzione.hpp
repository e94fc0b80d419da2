// Making the file table from a set of files: Brotli streams (shared between identical files),
// the perfect-hash layout of the paths and the CSP hash sources of the scripts. Kept apart from
// the program that writes the C++ source so that a fuzz target can build a table in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/risorse.hpp"

namespace parlix::genera {

struct FileCliente {
  std::string percorso;  // "/" + path relative to the client folder
  std::vector<std::uint8_t> dati;
};

struct TabellaCostruita {
  std::uint64_t chiave_hash = 0;
  std::vector<context::Spostamento> spostamenti;
  std::vector<std::string> percorsi;        // by slot
  std::vector<std::size_t> flusso_di_voce;  // by slot: index into flussi
  std::vector<std::vector<std::uint8_t>> flussi;
  std::vector<std::size_t> lunghezze_piane;  // by stream: the length of the file it holds
  std::vector<std::string> hash_script_csp;  // in path order
};

// One complete Brotli stream with a 22-bit window; nothing if the encoder fails.
std::optional<std::vector<std::uint8_t>> comprimi(std::span<const std::uint8_t> dati);

// "'sha256-" + Base64 of the SHA-256 of the script with CR LF and lone CR made LF + "'".
std::string sorgente_csp(std::span<const std::uint8_t> script);

struct HashPerfetto {
  std::uint64_t chiave_hash = 0;
  std::vector<context::Spostamento> spostamenti;
  std::vector<std::size_t> slot;  // slot of each input path, in input order
};

// A key and ceil(N/5) pairs that send the N distinct paths to N distinct slots. The search is
// seeded, so the same paths always give the same answer; nothing only for duplicate paths.
std::optional<HashPerfetto> cerca_hash_perfetto(std::span<const std::string> percorsi);

// Nothing if a stream could not be made or the paths repeat.
std::optional<TabellaCostruita> costruisci(std::vector<FileCliente> file);

// Views into `t` shaped as the host's record; valid while `t` lives and is not changed.
struct VisteTabella {
  std::vector<context::VoceRisorsa> voci;
  std::vector<std::string_view> hash;
  context::TabellaRisorse tabella;
};
void collega(const TabellaCostruita& t, VisteTabella& viste);

}  // namespace parlix::genera
