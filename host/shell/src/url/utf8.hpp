// Internal to parlix_url: UTF-8 as the URL parser reads and writes it.
#pragma once

#include <string>
#include <string_view>

namespace parlix::shell::url_detail {

// The Encoding Standard's UTF-8 decode: each invalid sequence becomes U+FFFD (maximal subparts).
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);

}  // namespace parlix::shell::url_detail
