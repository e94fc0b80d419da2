// Signed update archives made by the tests: minisign key pairs and signatures through
// libsodium; the archives themselves come from tar_prova.hpp.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tar_prova.hpp"

namespace parlix::shell::updater::prova {

namespace fs = std::filesystem;

// ---- minisign key pairs and signatures made here ---------------------------------------------

inline std::string b64(const void* data, std::size_t size) {
  // The encoded length counts the terminating NUL, which is dropped below.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}
inline std::string b64(std::string_view text) {
  return b64(text.data(), text.size());
}

// A minisign key pair: `id` is 8 random bytes placed in the public key and in every signature
// record.
struct KeyPair {
  std::array<unsigned char, 8> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;

  KeyPair() {
    // `sodium_init` returns 1 when already initialised and -1 on failure, so only failure trips
    // this.
    EXPECT_GE(sodium_init(), 0);
    randombytes_buf(id.data(), id.size());
    crypto_sign_keypair(pk.data(), sk.data());
  }

  // Base64 of the whole public-key file.
  std::string pubkey() const {
    // The record is "Ed", then the id, then the key. It is Base64'd into the key file's second
    // line, and the whole file is Base64'd again.
    std::string record = "Ed";
    record.append(reinterpret_cast<const char*>(id.data()), id.size());
    record.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return b64("untrusted comment: minisign public key\n" + b64(record) + "\n");
  }

  // Base64 of the whole signature file; "ED" signs the BLAKE2b-512 hash.
  std::string sign(std::string_view data, std::string_view algorithm,
                   const std::string& trusted) const {
    std::vector<unsigned char> message(data.begin(), data.end());
    // For "ED" the signed message is the 64-byte BLAKE2b hash of the data. Any other algorithm,
    // such as the "Ed" legacy form, signs the raw bytes.
    if (algorithm == "ED") {
      message.resize(crypto_generichash_BYTES_MAX);
      crypto_generichash(message.data(), message.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
    }
    std::array<unsigned char, crypto_sign_BYTES> sig;
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    std::string record(algorithm);
    record.append(reinterpret_cast<const char*>(id.data()), id.size());
    record.append(reinterpret_cast<const char*>(sig.data()), sig.size());

    // The global signature covers the record's signature bytes followed by the trusted comment, so
    // changing the version in that comment breaks it.
    std::string global_input(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_input += trusted;
    std::array<unsigned char, crypto_sign_BYTES> global;
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    return b64("untrusted comment: signature from minisign secret key\n" + b64(record) +
               "\ntrusted comment: " + trusted + "\n" + b64(global.data(), global.size()) + "\n");
  }
};

// A byte view over `text`'s own storage; it is valid only while `text` lives.
inline std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads the whole file. A file that cannot be opened gives an empty string.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace parlix::shell::updater::prova
