// The table of embedded client files: Brotli streams compiled into the executable, laid out
// in a minimal perfect-hash table keyed by absolute path, and the rule that answers the
// page's requests under the app origin.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlix::context {

struct Spostamento {
  std::uint32_t d1 = 0, d2 = 0;
};

struct VoceRisorsa {
  std::string_view percorso;             // "/index.html", "/img/..."
  std::span<const std::uint8_t> flusso;  // one complete Brotli stream of the whole file
  std::size_t lunghezza_piana = 0;       // the file's length: it decodes into a buffer that size
};

struct VoceHashPagina {
  std::string_view percorso;
  std::span<const std::string_view> hash;
};

// A second perfect-hash map of the same form: page path to CSP hash sources.
struct MappaHashPagina {
  std::uint64_t chiave_hash = 0;
  std::span<const Spostamento> spostamenti;
  std::span<const VoceHashPagina> voci;
};

// The table record: a few words that refer to constant data living as long as the process.
struct TabellaRisorse {
  std::uint64_t chiave_hash = 0;  // second SipHash key word; the first is 0
  std::span<const Spostamento> spostamenti;
  std::span<const VoceRisorsa> voci;
  std::span<const std::string_view> hash_script_csp;
  MappaHashPagina hash_per_pagina;
};

// The table the build made from the client folder.
const TabellaRisorse& tabella_generata();

// SipHash-1-3 with its 128-bit output (h1, h2), keyed k0, k1.
std::pair<std::uint64_t, std::uint64_t> siphash13_128(std::uint64_t k0, std::uint64_t k1,
                                                      std::string_view data);

// Slot of `path` in a table of `voci` entries with these keys; nothing when there are no pairs.
std::optional<std::size_t> slot_perfetto(std::uint64_t chiave_hash,
                                         std::span<const Spostamento> spostamenti, std::size_t voci,
                                         std::string_view path);

// The plain bytes of the file at exactly `path`, decoded afresh into a buffer of the entry's
// plain length; nothing on a miss, or a stream that fails to decode to exactly that length.
std::optional<std::vector<std::uint8_t>> leggi_risorsa(const TabellaRisorse& tabella,
                                                       std::string_view path);

// CSP hash sources for a page: the scripts' sources followed by the page's own.
std::vector<std::string> hash_csp(const TabellaRisorse& tabella, std::string_view page);

struct RispostaRisorsa {
  int stato = 200;
  std::vector<std::pair<std::string, std::string>> intestazioni;
  std::vector<std::uint8_t> corpo;
};

// Answers one request under the app origin (`origine_app`, e.g. "parlix://localhost").
RispostaRisorsa servi_risorsa(const TabellaRisorse& tabella, std::string_view url,
                              std::string_view origine_app);

}  // namespace parlix::context
