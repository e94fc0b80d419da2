// Signed update archives made by the tests: minisign key pairs and signatures through
// libsodium, and gzip tar archives through libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlix::shell::updater::prova {

namespace fs = std::filesystem;

// ---- minisign key pairs and signatures made here ---------------------------------------------

inline std::string b64(const void* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}
inline std::string b64(std::string_view text) {
  return b64(text.data(), text.size());
}

struct KeyPair {
  std::array<unsigned char, 8> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;

  KeyPair() {
    EXPECT_GE(sodium_init(), 0);
    randombytes_buf(id.data(), id.size());
    crypto_sign_keypair(pk.data(), sk.data());
  }

  // Base64 of the whole public-key file.
  std::string pubkey() const {
    std::string record = "Ed";
    record.append(reinterpret_cast<const char*>(id.data()), id.size());
    record.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return b64("untrusted comment: minisign public key\n" + b64(record) + "\n");
  }

  // Base64 of the whole signature file; "ED" signs the BLAKE2b-512 hash.
  std::string sign(std::string_view data, std::string_view algorithm,
                   const std::string& trusted) const {
    std::vector<unsigned char> message(data.begin(), data.end());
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

inline std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---- archives ----------------------------------------------------------------------------

struct Entry {
  std::string path;
  std::string content;  // for a file
  std::string link;     // symlink target when set
  std::string hard;     // hard link target when set
  bool directory = false;
  unsigned type = 0;        // a special file: AE_IFCHR, AE_IFBLK or AE_IFIFO
  std::int64_t sparse = 0;  // a sparse file of this size, `content` at its start
  unsigned perm = 0;        // 0: 0755
};

inline std::string tar_gz(const std::vector<Entry>& entries) {
  std::vector<char> buffer(std::size_t{16} << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.perm ? e.perm : 0755);
    if (e.directory) {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (!e.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
    } else if (!e.hard.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.hard.c_str());
    } else if (e.type) {
      archive_entry_set_filetype(entry, e.type);
      archive_entry_set_rdev(entry, makedev(1, 3));
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry,
                             e.sparse ? e.sparse : static_cast<la_int64_t>(e.content.size()));
      if (e.sparse)
        archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(e.content.size()));
    }
    EXPECT_GE(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace parlix::shell::updater::prova
