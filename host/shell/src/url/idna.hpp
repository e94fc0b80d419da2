// Internal to parlix_url: UTF-8 helpers, Unicode normalisation (NFC), Punycode and the UTS #46
// ToASCII step of the URL Standard's "domain to ASCII".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlix::shell::url_detail {

// The Encoding Standard's UTF-8 decode: each invalid sequence becomes U+FFFD (maximal subparts).
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);

// Unicode Normalization Form C, in place (Unicode 15.1 data).
void to_nfc(std::u32string& text);

// RFC 3492 Punycode. encode appends the encoding of `label` (without "xn--") to `out`;
// decode replaces `out` with the code points. Both fail on overflow or bad input.
bool punycode_encode(std::u32string_view label, std::string& out);
bool punycode_decode(std::string_view input, std::u32string& out);

// UTS #46 ToASCII with the URL Standard's parameters (domain to ASCII, beStrict = false):
// CheckHyphens=false, CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false,
// Transitional_Processing=false, VerifyDnsLength=false, IgnoreInvalidPunycode=false.
// Nothing on any error. The result may still be empty or hold forbidden domain code points;
// the caller checks those.
std::optional<std::string> uts46_to_ascii(std::u32string_view domain);

}  // namespace parlix::shell::url_detail
