// Internal to parlix_url: the URL Standard's "domain to ASCII", through ICU's UTS #46.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlix::shell::url_detail {

// UTS #46 ToASCII of a UTF-8 domain with the URL Standard's parameters (beStrict false):
// nontransitional, CheckBidi and CheckJoiners on, CheckHyphens and VerifyDnsLength off,
// UseSTD3ASCIIRules off. Nothing on any other error. The result may still be empty or hold
// forbidden domain code points; the caller checks those.
std::optional<std::string> domain_to_ascii(std::string_view utf8);

}  // namespace parlix::shell::url_detail
