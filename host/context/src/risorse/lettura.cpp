/*
 * Reads packed resources by path and decompresses them with Brotli, and gathers the hash list for
 * a page. Both lookups get a slot from slot_perfetto and then compare the stored path, because the
 * slot function maps every string to some entry.
 */
#include <brotli/decode.h>

#include <memory>

#include "context/risorse.hpp"

namespace parlix::context {

namespace {

struct ChiudiDecoder {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Decodes exactly one complete stream straight into a buffer of its plain length; a stream
// that is truncated, has trailing bytes or decodes to another length counts as failure.
std::optional<std::vector<std::uint8_t>> decodifica(std::span<const std::uint8_t> flusso,
                                                    std::size_t lunghezza) {
  if (flusso.empty()) return std::nullopt;
  // The unique_ptr with ChiudiDecoder destroys the decoder on every return, the failure exits
  // included.
  std::unique_ptr<BrotliDecoderState, ChiudiDecoder> stato(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!stato) return std::nullopt;
  std::vector<std::uint8_t> piano(lunghezza);
  const std::uint8_t* in = flusso.data();
  std::size_t resto_in = flusso.size();
  std::uint8_t* out = piano.data();
  std::size_t resto_out = piano.size();
  // One call gets the whole input and an output buffer of the exact plain size. If lunghezza is
  // too small, the decoder asks for more output and the SUCCESS test fails.
  const BrotliDecoderResult esito =
      BrotliDecoderDecompressStream(stato.get(), &resto_in, &in, &resto_out, &out, nullptr);
  if (esito != BROTLI_DECODER_RESULT_SUCCESS || resto_in != 0 || resto_out != 0) {
    return std::nullopt;
  }
  return piano;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> leggi_risorsa(const TabellaRisorse& tabella,
                                                       std::string_view path) {
  const auto slot =
      slot_perfetto(tabella.chiave_hash, tabella.spostamenti, tabella.voci.size(), path);
  if (!slot) return std::nullopt;
  const VoceRisorsa& voce = tabella.voci[*slot];
  // A different stored path means the slot holds another resource, so the request is a miss.
  if (voce.percorso != path) return std::nullopt;
  return decodifica(voce.flusso, voce.lunghezza_piana);
}

std::vector<std::string> hash_csp(const TabellaRisorse& tabella, std::string_view page) {
  // The global hashes come first. The page's own hashes are appended only when the page is found
  // in the map, and an empty map adds none.
  std::vector<std::string> fonti(tabella.hash_script_csp.begin(), tabella.hash_script_csp.end());
  const MappaHashPagina& mappa = tabella.hash_per_pagina;
  const auto slot = slot_perfetto(mappa.chiave_hash, mappa.spostamenti, mappa.voci.size(), page);
  if (slot && mappa.voci[*slot].percorso == page) {
    fonti.insert(fonti.end(), mappa.voci[*slot].hash.begin(), mappa.voci[*slot].hash.end());
  }
  return fonti;
}

}  // namespace parlix::context
