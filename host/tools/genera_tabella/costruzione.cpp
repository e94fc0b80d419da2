/*
 * Turns a set of client files into a lookup table: cerca_hash_perfetto picks a key and one
 * displacement pair per bucket so that each path gets its own slot, costruisci stores each
 * distinct content once as a Brotli stream and records a CSP hash for each ".js" file, and collega
 * lays out views over a built table. Paths are sorted and the key sequence starts from a fixed
 * seed, so the same files give the same table. A TabellaCostruita must outlive the VisteTabella
 * that collega fills from it.
 */
#include "costruzione.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <numeric>
#include <thread>

namespace parlix::genera {

namespace {

// Deleter for unique_ptr, so the encoder is destroyed on every return path of comprimi.
struct ChiudiEncoder {
  void operator()(BrotliEncoderState* s) const { BrotliEncoderDestroyInstance(s); }
};

// splitmix64: a fixed sequence of candidate keys, so the output depends only on the paths.
std::uint64_t prossima_chiave(std::uint64_t& stato) {
  std::uint64_t z = (stato += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// g chooses the bucket; f1 and f2 feed slot_di with the bucket's displacement pair.
struct Impronta {
  std::uint32_t g, f1, f2;
};

std::uint32_t slot_di(const Impronta& i, const context::Spostamento& d, std::uint32_t n) {
  // The arithmetic is uint32_t, so it wraps modulo 2^32 before the "% n". Example: n = 7, f1 = 3,
  // f2 = 5, d1 = 2, d2 = 1 gives (1 + 6 + 5) % 7 = 5.
  return (d.d2 + i.f1 * d.d1 + i.f2) % n;
}

// Places every bucket, largest first, at the first pair whose slots are all free.
std::optional<std::vector<context::Spostamento>> disponi(std::span<const Impronta> impronte,
                                                         std::size_t p,
                                                         std::vector<std::size_t>& slot) {
  const auto n = static_cast<std::uint32_t>(impronte.size());
  std::vector<std::vector<std::size_t>> secchi(p);
  for (std::size_t i = 0; i < impronte.size(); ++i)
    secchi[impronte[i].g % p].push_back(i);
  std::vector<std::size_t> ordine(p);
  std::iota(ordine.begin(), ordine.end(), 0);
  // Largest buckets go first, while most slots are still free; stable_sort keeps equal-sized
  // buckets in index order, so the result is repeatable.
  std::ranges::stable_sort(ordine, std::greater{}, [&](std::size_t b) { return secchi[b].size(); });

  std::vector<context::Spostamento> spostamenti(p);
  std::vector<bool> occupato(n, false);
  std::vector<std::uint32_t> prova;
  for (std::size_t b : ordine) {
    const auto& secchio = secchi[b];
    // Buckets are sorted by size, largest first, so the first empty one means all the rest are
    // empty.
    if (secchio.empty()) break;
    bool trovato = false;
    // Tries up to n*n pairs per bucket; if none fits, nullopt makes the caller try the next key.
    // Slots written during a failed attempt are rewritten on a later success.
    for (std::uint32_t d1 = 0; d1 < n && !trovato; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !trovato; ++d2) {
        prova.clear();
        for (std::size_t i : secchio) {
          const std::uint32_t s = slot_di(impronte[i], {d1, d2}, n);
          // Stops at a slot taken by an earlier bucket or already chosen in this bucket; the size
          // check below then rejects the pair.
          if (occupato[s] || std::ranges::find(prova, s) != prova.end()) break;
          prova.push_back(s);
        }
        if (prova.size() != secchio.size()) continue;
        trovato = true;
        spostamenti[b] = {d1, d2};
        for (std::size_t k = 0; k < secchio.size(); ++k) {
          occupato[prova[k]] = true;
          slot[secchio[k]] = prova[k];
        }
      }
    }
    if (!trovato) return std::nullopt;
  }
  return spostamenti;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> comprimi(std::span<const std::uint8_t> dati) {
  std::unique_ptr<BrotliEncoderState, ChiudiEncoder> s(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!s || !BrotliEncoderSetParameter(s.get(), BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY) ||
      !BrotliEncoderSetParameter(s.get(), BROTLI_PARAM_LGWIN, 22) ||
      !BrotliEncoderSetParameter(
          s.get(), BROTLI_PARAM_SIZE_HINT,
          static_cast<std::uint32_t>(std::min<std::size_t>(dati.size(), 1u << 30)))) {
    return std::nullopt;
  }
  // The streaming interface always writes the configured window, also for empty input.
  std::vector<std::uint8_t> out;
  const std::uint8_t* in = dati.data();
  std::size_t resto_in = dati.size();
  std::uint8_t blocco[1 << 16];
  while (true) {
    std::uint8_t* o = blocco;
    std::size_t resto_out = sizeof blocco;
    // With FINISH each call fills at most one 64 KiB block; the loop appends it and repeats until
    // the encoder reports finished.
    if (!BrotliEncoderCompressStream(s.get(), BROTLI_OPERATION_FINISH, &resto_in, &in, &resto_out,
                                     &o, nullptr)) {
      return std::nullopt;
    }
    out.insert(out.end(), blocco, o);
    if (BrotliEncoderIsFinished(s.get())) return out;
  }
}

std::string sorgente_csp(std::span<const std::uint8_t> script) {
  std::vector<std::uint8_t> testo;
  testo.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    // A lone CR and a CR LF pair both become one LF before hashing.
    if (script[i] == '\r') {
      testo.push_back('\n');
      if (i + 1 < script.size() && script[i + 1] == '\n') ++i;
    } else {
      testo.push_back(script[i]);
    }
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, testo.data(), testo.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  // Gives a CSP source of the form 'sha256-<base64>', using standard base64 with padding.
  return "'sha256-" + std::string(b64) + "'";
}

std::optional<HashPerfetto> cerca_hash_perfetto(std::span<const std::string> percorsi) {
  const std::size_t n = percorsi.size();
  // No paths: an empty table, without searching for a key.
  if (n == 0) return HashPerfetto{};
  {
    std::vector<std::string_view> ordinati(percorsi.begin(), percorsi.end());
    std::ranges::sort(ordinati);
    // Equal paths get the same fingerprint under every key, so no key could separate them and the
    // loop below would never end.
    if (std::ranges::adjacent_find(ordinati) != ordinati.end()) return std::nullopt;
  }
  // About five paths per bucket; for example, n = 12 gives p = 3.
  const std::size_t p = (n + 4) / 5;
  std::uint64_t seme = 0x5061726c6978ULL;
  std::vector<Impronta> impronte(n);
  HashPerfetto esito;
  esito.slot.resize(n);
  // Distinct paths collide on (g, f1, f2) under one key only by chance, so some key works.
  while (true) {
    esito.chiave_hash = prossima_chiave(seme);
    for (std::size_t i = 0; i < n; ++i) {
      const auto [h1, h2] = context::siphash13_128(0, esito.chiave_hash, percorsi[i]);
      impronte[i] = {static_cast<std::uint32_t>(h1 >> 32), static_cast<std::uint32_t>(h1),
                     static_cast<std::uint32_t>(h2)};
    }
    if (auto sp = disponi(impronte, p, esito.slot)) {
      esito.spostamenti = std::move(*sp);
      return esito;
    }
  }
}

std::optional<TabellaCostruita> costruisci(std::vector<FileCliente> file) {
  // Sorting first fixes the slot search, the order of content dedup and the order of the CSP
  // hashes, whatever order the files arrive in.
  std::ranges::sort(file, {}, &FileCliente::percorso);
  std::vector<std::string> percorsi;
  for (const auto& f : file)
    percorsi.push_back(f.percorso);
  auto hp = cerca_hash_perfetto(percorsi);
  if (!hp) return std::nullopt;

  TabellaCostruita t;
  t.chiave_hash = hp->chiave_hash;
  t.spostamenti = std::move(hp->spostamenti);
  t.percorsi.resize(file.size());
  t.flusso_di_voce.resize(file.size());
  std::map<std::span<const std::uint8_t>, std::size_t,
           decltype([](auto a, auto b) { return std::ranges::lexicographical_compare(a, b); })>
      gia_visti;
  std::vector<std::span<const std::uint8_t>> da_comprimere;
  for (std::size_t i = 0; i < file.size(); ++i) {
    const std::size_t slot = hp->slot[i];
    t.percorsi[slot] = file[i].percorso;
    // Equal contents share the first stream index; for example, two files with the same bytes both
    // map to stream 0.
    auto [it, nuovo] = gia_visti.try_emplace(file[i].dati, da_comprimere.size());
    if (nuovo) da_comprimere.push_back(file[i].dati);
    t.flusso_di_voce[slot] = it->second;
    if (file[i].percorso.ends_with(".js")) t.hash_script_csp.push_back(sorgente_csp(file[i].dati));
  }

  // The highest quality is slow on the large files: compress them side by side.
  std::vector<std::optional<std::vector<std::uint8_t>>> flussi(da_comprimere.size());
  std::atomic<std::size_t> prossimo{0};
  {
    const std::size_t operai = std::min<std::size_t>(
        std::max(std::thread::hardware_concurrency(), 1u), da_comprimere.size());
    std::vector<std::jthread> squadra;
    for (std::size_t k = 0; k < operai; ++k) {
      squadra.emplace_back([&] {
        // The atomic counter hands each index to exactly one worker.
        for (std::size_t i; (i = prossimo++) < da_comprimere.size();) {
          flussi[i] = comprimi(da_comprimere[i]);
        }
      });
    }
  }
  for (std::size_t i = 0; i < flussi.size(); ++i) {
    // A single failed compression fails the whole build.
    if (!flussi[i]) return std::nullopt;
    t.flussi.push_back(std::move(*flussi[i]));
    t.lunghezze_piane.push_back(da_comprimere[i].size());
  }
  return t;
}

void collega(const TabellaCostruita& t, VisteTabella& viste) {
  viste.voci.clear();
  for (std::size_t i = 0; i < t.percorsi.size(); ++i) {
    const std::size_t f = t.flusso_di_voce[i];
    viste.voci.push_back({t.percorsi[i], t.flussi[f], t.lunghezze_piane[f]});
  }
  // tabella is built from viste.voci and viste.hash, so both are filled before it.
  viste.hash.assign(t.hash_script_csp.begin(), t.hash_script_csp.end());
  viste.tabella = {.chiave_hash = t.chiave_hash,
                   .spostamenti = t.spostamenti,
                   .voci = viste.voci,
                   .hash_script_csp = viste.hash,
                   .hash_per_pagina = {}};
}

}  // namespace parlix::genera
