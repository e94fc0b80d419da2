// minisign signatures checked with libsodium: Ed25519 over the data ("Ed") or over its
// BLAKE2b-512 hash ("ED"), and a global signature over the signature and the trusted comment.
#include <sodium.h>

#include <array>
#include <cstring>

#include "text.hpp"
#include "updater/updater.hpp"

namespace parlix::shell::updater {
namespace {

constexpr const char* INVALID = "Invalid encoding in minisign data";
constexpr const char* UNSUPPORTED =
    "This signature algorithm is not supported by this implementation";

// Decodes standard Base64 into a buffer of text.size() / 4 * 3 + 3 bytes, which holds any result
// (88 characters give room for 69 bytes), then trims it to the decoded length. Any character left
// unconsumed counts as a failure. The offset reported is where decoding stopped, or 0 when
// libsodium gave no end.
Result<std::vector<std::uint8_t>> base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    auto at = end ? end - text.data() : 0;
    return fail(fmt("Invalid Base64 text at offset {}", at));
  }
  out.resize(length);
  return out;
}

}  // namespace

// Accepts only well-formed UTF-8: lead bytes of one to four bytes, continuation bytes of the form
// 10xxxxxx, no overlong forms, no surrogates and nothing above U+10FFFF. Empty input is valid.
bool valid_utf8(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint8_t c = bytes[i];
    std::size_t n;
    if (c < 0x80) {
      n = 0;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
    } else {
      return false;
    }
    // Rejects a sequence cut off by the end of the input. For n == 0 the right side gains one, so
    // a single byte at i < size always passes. For n == 2 at i == 0 in a 2-byte input, 2 >= 2
    // fails.
    if (i + n >= bytes.size() + (n == 0)) return false;
    // The mask keeps the lead byte's payload bits. Any extra bit it admits is the zero that ends
    // the lead pattern, so it adds nothing; for example n == 1 gives 0x3F against 110xxxxx.
    std::uint32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    // The table catches overlong encodings: C0 80 decodes to 0, which is below the two-byte
    // minimum 0x80, so it is refused.
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

namespace {

// Splits on '\n' and drops one trailing '\r' per line. A final newline yields no empty last line,
// and empty text yields no lines.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

struct PublicKey {
  std::array<std::uint8_t, 8> id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm;
  std::array<std::uint8_t, 8> id;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global;
};

// Decodes Base64 to text; `what` names the file for the non-UTF-8 message.
Result<std::string> decode_text(std::string_view b64, std::string_view what) {
  auto bytes = base64(b64);
  if (!bytes) return std::unexpected(bytes.error());
  if (!valid_utf8(*bytes)) {
    return fail(
        fmt("The {} is not UTF-8 text once decoded; it must be the Base64 text of the {} file",
            what, what == "signature" ? "minisign signature" : "minisign public-key"));
  }
  return std::string(bytes->begin(), bytes->end());
}

// A public-key file is an untrusted comment line followed by a 42-byte record: 2 algorithm bytes,
// the 8-byte key id and the 32-byte Ed25519 key. Only keys marked "Ed" are accepted.
Result<PublicKey> read_public_key(std::string_view b64) {
  auto text = decode_text(b64, "public key");
  if (!text) return std::unexpected(text.error());
  auto parts = lines(*text);
  if (parts.size() < 2 || !parts[0].starts_with("untrusted comment: ")) return fail(INVALID);
  auto record = base64(parts[1]);
  if (!record || record->size() != 42) return fail(INVALID);
  if ((*record)[0] != 'E' || (*record)[1] != 'd') return fail(UNSUPPORTED);
  PublicKey key;
  std::memcpy(key.id.data(), record->data() + 2, 8);
  std::memcpy(key.key.data(), record->data() + 10, key.key.size());
  return key;
}

// A signature file has four lines: an untrusted comment, a 74-byte record (2 algorithm bytes, the
// 8-byte key id, the 64-byte signature), the trusted comment, and the 64-byte global signature.
Result<Signature> read_signature(std::string_view b64) {
  auto text = decode_text(b64, "signature");
  if (!text) return std::unexpected(text.error());
  auto parts = lines(*text);
  constexpr std::string_view TRUSTED = "trusted comment: ";
  if (parts.size() < 4 || !parts[0].starts_with("untrusted comment: ") ||
      !parts[2].starts_with(TRUSTED)) {
    return fail(INVALID);
  }
  auto record = base64(parts[1]);
  auto global = base64(parts[3]);
  if (!record || record->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return fail(INVALID);
  }
  Signature sig;
  std::memcpy(sig.algorithm.data(), record->data(), 2);
  std::memcpy(sig.id.data(), record->data() + 2, 8);
  std::memcpy(sig.signature.data(), record->data() + 10, sig.signature.size());
  sig.trusted_comment = std::string(parts[2].substr(TRUSTED.size()));
  std::memcpy(sig.global.data(), global->data(), sig.global.size());
  return sig;
}

// Walks the tab-separated fields of the trusted comment, and the first "version:" field decides.
// Both sides are compared as semver when both parse, otherwise as text. For example,
// "file:x\tversion:v1.2.0" matches an announced "1.2.0".
Result<void> check_signed_version(std::string_view comment, std::string_view announced) {
  while (true) {
    auto end = comment.find('\t');
    auto field = comment.substr(0, end);
    if (field.starts_with("version:")) {
      auto signed_text = strip_v(field.substr(8));
      auto wanted = strip_v(announced);
      auto a = Semver::parse(signed_text), b = Semver::parse(wanted);
      bool same = a && b ? *a == *b : signed_text == wanted;
      if (same) return {};
      return fail(
          fmt("The update was signed for version {} but the update endpoint announced version {}. "
              "The endpoint response may have been tampered with to force installing a different "
              "release.",
              signed_text, wanted));
    }
    // A comment without any version field is accepted.
    if (end == std::string_view::npos) return {};
    comment.remove_prefix(end + 1);
  }
}

}  // namespace

Result<void> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_b64,
                              std::string_view pubkey_b64, std::string_view announced) {
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  auto key = read_public_key(pubkey_b64);
  if (!key) return std::unexpected(key.error());
  auto sig = read_signature(signature_b64);
  if (!sig) return std::unexpected(sig.error());
  // Checking the key id first gives a clearer message than a failed verification would.
  if (key->id != sig->id) {
    return fail("The signature was created with a different key than the one provided");
  }

  bool ok;
  if (sig->algorithm == std::array<std::uint8_t, 2>{'E', 'd'}) {
    ok = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(),
                                     key->key.data()) == 0;
  } else if (sig->algorithm == std::array<std::uint8_t, 2>{'E', 'D'}) {
    // "ED" signs the unkeyed 64-byte BLAKE2b hash of the data instead of the data itself.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(),
                                     key->key.data()) == 0;
  } else {
    return fail(UNSUPPORTED);
  }
  // The global signature covers the signature bytes followed by the trusted comment. Any change to
  // the comment, including its version field, therefore fails verification.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  ok = ok && crypto_sign_verify_detached(sig->global.data(), global.data(), global.size(),
                                         key->key.data()) == 0;
  if (!ok) return fail("The signature verification failed");
  // The version is compared only after both signatures hold, so the signed version it reads is
  // authenticated.
  return check_signed_version(sig->trusted_comment, announced);
}

}  // namespace parlix::shell::updater
