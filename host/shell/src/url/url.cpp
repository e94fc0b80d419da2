// The basic URL parser and the URL serialiser of the WHATWG URL Standard, without state override
// (the host never sets single components) and always with UTF-8 as the query encoding.
//
// The input is UTF-8; an invalid sequence counts as U+FFFD, as the Encoding Standard's decoder
// gives it. The parser runs the Standard's state machine over code points and then serialises
// the record once; the accessors are views of that serialisation.
//
// This follows the Standard as of 2025, including two changes of March 2025 that Node 20's parser
// (ada 2.9.2), which the tests compare against, does not have yet: "^" is in the path
// percent-encode set (whatwg/url#846), and a blank that ends an opaque path before "?" or "#" is
// written "%20" (whatwg/url#844). Domain to ASCII is in domain.cpp.
#include "shell/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "domain.hpp"
#include "utf8.hpp"

namespace parlix::shell {
namespace url_detail {

// A URL record of the Standard. The host is kept serialised.
struct Record {
  // Lowercase scheme without the ":"; the scheme state writes it and kRelative and kFile copy or
  // set it.
  std::string scheme;
  // True for the six schemes of is_special_scheme. It selects the host parser, the query set,
  // backslash-as-slash and the required host.
  bool special = false;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  // Absent both when no port was given and when the given port equals the scheme's default.
  std::optional<std::uint16_t> port;
  // When set, opaque_path is the path and `path` is left empty; build and record keep to this.
  bool opaque = false;
  std::string opaque_path;
  // Segments already percent-encoded with the path set. build writes each after a "/", so a
  // segment never holds "/".
  std::vector<std::string> path;
  // Absent and empty differ: an empty query serialises as a lone "?", an absent one as nothing;
  // the same holds for fragment.
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

namespace {

// The value `at` returns outside the input. It is above U+10FFFF, so no decoded code point equals
// it.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char32_t c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// ASCII letters only; every other code point comes back unchanged.
char32_t to_lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
// Precondition is_hex(c). For example, 'B' lowers to 'b', giving 'b' - 'a' + 10 = 11.
unsigned hex_value(char32_t c) {
  if (is_digit(c)) return c - '0';
  return (to_lower(c) - 'a') + 10;
}

// ---------------------------------------------------------------- percent-encoding

enum class Set : std::uint8_t {
  // Each value is the bit of that set in kSets. kC0 is zero, so only the range test in in_set ever
  // encodes for it.
  kC0 = 0,
  kFragment = 1,
  kQuery = 2,
  kSpecialQuery = 4,
  kPath = 8,
  kUserinfo = 16,
};

// For each ASCII code point, the sets (other than the C0 control set) that hold it.
constexpr std::array<std::uint8_t, 128> kSets = [] {
  // Bits per ASCII code point. The larger sets are built by adding code points, so each set's bits
  // end up on its own members plus those of the sets it extends.
  std::array<std::uint8_t, 128> t{};
  constexpr std::uint8_t fragment = 1, query = 2, special_query = 4, path = 8, userinfo = 16;
  constexpr std::uint8_t all = fragment | query | special_query | path | userinfo;
  for (int c = 0; c < 0x20; ++c) {
    t[c] = all;
  }
  t[0x7F] = all;
  for (char c : {' ', '"', '<', '>'}) {
    t[static_cast<unsigned char>(c)] |= all;
  }
  // Backtick is in the fragment, path and userinfo sets but in neither query set.
  t['`'] |= fragment | path | userinfo;
  // "#" is in every set but the fragment set, so a "#" inside a fragment stays literal.
  t['#'] |= query | special_query | path | userinfo;
  // The apostrophe is encoded only in the queries of special schemes.
  t['\''] |= special_query;
  for (char c : {'?', '^', '{', '}'}) {
    t[static_cast<unsigned char>(c)] |= path | userinfo;
  }
  // These, together with the path set's members, make up the userinfo set. ':' and '@' are among
  // them, so a stored username or password can never split the authority again.
  for (char c : {'/', ':', ';', '=', '@', '[', '\\', ']', '^', '|'}) {
    t[static_cast<unsigned char>(c)] |= userinfo;
  }
  return t;
}();

// Code points below 0x20 and above 0x7E (DEL and all non-ASCII) are in every set; the table is
// only consulted for printable ASCII.
bool in_set(char32_t c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  return (kSets[c] & static_cast<std::uint8_t>(set)) != 0;
}

// Writes c's UTF-8 bytes, each as "%XX" in uppercase hex. For example, U+00E9 gives C3 A9, so
// "%C3%A9". c comes from decode_utf8, so it is at most U+10FFFF.
void percent_encode_slow(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char bytes[4];
  int n;
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  for (int i = 0; i < n; ++i) {
    const auto u = static_cast<unsigned char>(bytes[i]);
    const char enc[3] = {'%', kHex[u >> 4], kHex[u & 15]};
    out.append(enc, 3);
  }
}

// UTF-8 percent-encode c using the set.
inline void percent_encode(std::string& out, char32_t c, Set set) {
  // A code point outside the set is printable ASCII by in_set's range test, so one byte holds it.
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
  } else {
    percent_encode_slow(out, c);
  }
}

// "%" followed by two hex digits becomes that byte; any other "%" is copied as is. For example,
// "a%2Eb" becomes "a.b", while "%zz" and a trailing "%4" stay. The output is bytes and need not be
// valid UTF-8.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(static_cast<unsigned char>(in[i + 1])) &&
        is_hex(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// ---------------------------------------------------------------- schemes

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// -1 stands for "no default". A parsed port is never negative, so it never matches.
int default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return -1;
}

// ---------------------------------------------------------------- hosts

bool is_forbidden_host(char32_t c) {
  // Forbidden host code points, checked as they stand for opaque hosts. '%' is not among them, so
  // an opaque host keeps its percent-escapes.
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(char32_t c) {
  // Forbidden domain code points add the C0 controls, '%' and DEL. They are checked on the ASCII
  // result of a non-opaque host.
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The IPv4 number parser: nothing on failure; values above 2^32 are clamped (still too big).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // "0x" or "0X" means hex, any other leading "0" with more digits means octal, anything else
  // decimal. A bare "0x" leaves no digits and gives 0. For example, "0x7F" is 127, "010" is 8, and
  // "08" fails.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      d = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + d;
    // The clamp keeps value * 16 + 15 within 64 bits. 2^40 is still above every bound parse_ipv4
    // accepts, so a clamped number is rejected there.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Always returns at least one part and keeps empty parts. For example, "a..b." gives "a", "", "b",
// "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing empty label from a final dot is ignored, unless it is the only label.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last)
      digits = digits && is_digit(static_cast<unsigned char>(c));
    // An all-digit last label counts even if it is too large to be an address; parse_ipv4 then
    // rejects it.
    if (digits) return true;
  }
  // Also true for labels such as "0x1f" or "017". An empty last label (from "a..") fails here and
  // gives false.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  // Only a single trailing dot is dropped; "1.2.3.4.." keeps an empty part, which then fails.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  const std::size_t count = parts.size();
  // Every part but the last must fit in a byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
    if (i) out.push_back('.');
  }
  return out;
}

// The IPv6 parser over the text between the brackets. It returns the bracketed, compressed
// lowercase serialisation.
std::optional<std::string> parse_ipv6(std::u32string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEof; };
  // A leading colon must start "::". compress becomes 1, and the swap below later moves pieces
  // from there.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    // Reached at the second colon of "::", since the piece branch has already consumed the first.
    // A second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // At most four hex digits; a fifth leaves p on a hex digit and fails at the final else branch.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // Embedded IPv4. The digits just read as hex are reread as decimal, and two pieces must remain
    // free (piece at most 6).
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A piece followed by a colon must be followed by something, so "1:" fails.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces written after the compression point to the end, from the back. For example,
    // "1::2" first fills [1,2,0,…]. With piece 2 and compress 1, one swap of address[7] and
    // address[1] gives [1,0,0,0,0,0,0,2].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  // best_len starts at 1, so a lone zero piece is never compressed. The strict ">" keeps the first
  // of equally long runs.
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    // The piece before the run has already written its ":", so one more ":" makes "::". The run
    // then ends the loop or is followed by the next piece. For example, [1,0,…,0] gives "[1::]".
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    // Hex without leading zeros, but at least one digit, so zero is written as "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 15;
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

bool has_xn_label(std::string_view ascii) {
  for (std::string_view label : split_dots(ascii)) {
    // Matches "xn--" in either case at the start of any label.
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
  }
  return false;
}

// The host parser; the result is the serialised host.
std::optional<std::string> parse_host(std::u32string_view input, bool opaque) {
  // A bracketed host is always IPv6, whatever the scheme; "[" alone or a missing "]" fails.
  if (!input.empty() && input[0] == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  std::string out;
  // Hosts of non-special schemes: reject forbidden host code points, then percent-encode only
  // controls and non-ASCII.
  if (opaque) {
    for (char32_t c : input) {
      if (is_forbidden_host(c)) return std::nullopt;
    }
    for (char32_t c : input)
      percent_encode(out, c, Set::kC0);
    return out;
  }
  std::string utf8;
  for (char32_t c : input)
    append_utf8(utf8, c);
  // Domains are percent-decoded as UTF-8 bytes before domain_to_ascii sees them. For example,
  // "ex%41mple" becomes "exAmple" and then "example".
  const std::string bytes = percent_decode(utf8);
  bool ascii = true;
  for (char c : bytes)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // All-ASCII input with no "xn--" label is only lowercased; anything else goes through
  // domain_to_ascii, and its failure fails the host.
  if (ascii && !has_xn_label(bytes)) {
    out = bytes;
    for (char& c : out)
      c = static_cast<char>(to_lower(static_cast<unsigned char>(c)));
  } else {
    auto result = domain_to_ascii(bytes);
    if (!result) return std::nullopt;
    out = std::move(*result);
  }
  if (out.empty()) return std::nullopt;
  for (char c : out) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // A domain ending in a number must be a valid IPv4 address. For example, "foo.1" fails outright
  // rather than staying a domain, because "foo" is no IPv4 number.
  if (ends_in_number(out)) return parse_ipv4(out);
  return out;
}

// ---------------------------------------------------------------- paths

bool is_drive_letter(std::string_view s) {
  // Exactly two bytes: an ASCII letter, then ':' or '|'. The normalised form below allows only
  // ':'.
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
  return is_drive_letter(s) && s[1] == ':';
}

// "The code point substring from pointer to the end of input starts with a Windows drive letter."
bool starts_with_drive_letter(std::u32string_view in, std::int64_t p) {
  const auto n = static_cast<std::int64_t>(in.size());
  if (p < 0 || n - p < 2) return false;
  if (!is_alpha(in[p]) || (in[p + 1] != ':' && in[p + 1] != '|')) return false;
  if (n - p == 2) return true;
  const char32_t c = in[p + 2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ieq(std::string_view a, std::string_view b) {
  // Only `a` is folded, so `b` must be given in lowercase.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
      return false;
  }
  return true;
}
bool is_single_dot(std::string_view s) {
  return s == "." || ieq(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  // Percent-encoded dots count as dots, so "%2E%2e" is a double-dot segment.
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

void shorten(Record& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// ---------------------------------------------------------------- the state machine

enum class State {
  // The states of the Standard's basic URL parser, minus those that only state override uses.
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Fills `url` from the prepared code points; false means failure. "--p" makes the next state
// reread the same code point, and p may reach -1 so that ++p restarts at 0. The loop ends only
// after the end-of-input position n has been handled.
bool run(std::u32string_view in, const Record* base, Record& url) {
  State state = State::kSchemeStart;
  std::u32string buffer;  // scheme, authority, host, port and file host
  std::string segment;    // the path state's buffer, already percent-encoded
  // Authority state flags: whether "@" has been seen, whether the host state is inside "[...]",
  // and whether userinfo has passed its first ':'.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::int64_t>(in.size());
  auto at = [&](std::int64_t i) { return (i >= 0 && i < n) ? in[i] : kEof; };

  for (std::int64_t p = 0;; ++p) {
    const char32_t c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(to_lower(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          // No leading letter, so no scheme; the same code point is reread in kNoScheme.
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(c));
        } else if (c == ':') {
          url.scheme.assign(buffer.begin(), buffer.end());
          url.special = is_special_scheme(url.scheme);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (url.special && base && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            // Anything else after a non-special scheme is an opaque path, such as "mailto:x". n -
            // p bounds its length.
            url.opaque = true;
            url.opaque_path.reserve(static_cast<std::size_t>(n - p));
            state = State::kOpaquePath;
          }
        } else {
          url.scheme.clear();
          buffer.clear();
          state = State::kNoScheme;
          // A character that cannot belong to a scheme, as in "ab/c", means there was none;
          // parsing restarts from the first code point.
          p = -1;
        }
        break;

      case State::kNoScheme:
        // Scheme-less input needs a base. Against an opaque base only a fragment-only input such
        // as "#x" works.
        if (!base || (base->opaque && c != '#')) return false;
        if (base->opaque) {
          url.scheme = base->scheme;
          url.special = base->special;
          url.opaque = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment.emplace().reserve(static_cast<std::size_t>(n - p));
          state = State::kFragment;
        } else if (base->scheme != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        // Same special scheme as the base: "//" starts an authority; anything else is relative to
        // the base.
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        url.scheme = base->scheme;
        url.special = base->special;
        // With neither slash, the result starts as a full copy of the base's authority, path and
        // query; the cases below replace parts of it.
        if (c == '/' || (url.special && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace().reserve(static_cast<std::size_t>(n - p));
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace().reserve(static_cast<std::size_t>(n - p));
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten(url);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (url.special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // One slash followed by a path keeps the base's authority but not its path.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        // The two slashes are optional here, so "http:example.com" still reaches an authority.
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        // Any run of slashes and backslashes before the authority is skipped.
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // Only the first ':' separates the username from the password. For example, "a:b:c@"
            // gives password "b%3Ac".
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, cp, Set::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return false;
          // Rewinds to the first code point of the buffer, since the loop's ++p follows. kHost
          // then rereads the host text and any port.
          p -= static_cast<std::int64_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::kHost:
        // Colons inside brackets belong to an IPv6 address, not a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return false;
          auto host = parse_host(buffer, !url.special);
          if (!host) return false;
          url.host = std::move(host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          --p;
          if (url.special && buffer.empty()) return false;
          auto host = parse_host(buffer, !url.special);
          if (!host) return false;
          url.host = std::move(host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return false;
            }
            if (static_cast<int>(port) == default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          // Any other code point in a port, as in "h:8a", fails the parse.
          return false;
        }
        break;

      case State::kFile:
        url.scheme = "file";
        url.special = true;
        // File URLs always have a host; empty unless a file host or the base replaces it.
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace().reserve(static_cast<std::size_t>(n - p));
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace().reserve(static_cast<std::size_t>(n - p));
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            // A drive letter in the input starts a fresh path, instead of one relative to the
            // base's.
            if (!starts_with_drive_letter(in, p)) {
              shorten(url);
            } else {
              url.path.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_drive_letter(in, p) && !base->path.empty() &&
                is_normalized_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (buffer.size() == 2 && is_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|')) {
            // The Windows drive letter quirk: the buffer goes on as the path state's buffer.
            segment.assign(buffer.begin(), buffer.end());
            buffer.clear();
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return false;
            // "localhost" is written as an empty host.
            if (*host == "localhost") host->clear();
            url.host = std::move(host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::kPathStart:
        if (url.special) {
          state = State::kPath;
          // For special schemes the leading slash or backslash is consumed here, and one that is
          // absent is implied.
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace().reserve(static_cast<std::size_t>(n - p));
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace().reserve(static_cast<std::size_t>(n - p));
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        const bool slash = c == '/' || (url.special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // At the end or before ?/#, ".." and "." still leave an empty last segment. For example,
          // "/a/b/.." gives "/a/" and not "/a".
          if (is_double_dot(segment)) {
            shorten(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(segment)) {
            if (!slash) url.path.emplace_back();
          } else {
            // Only the first segment of a file path is normalised, so "C|" becomes "C:". '|' is
            // not in the path set, so segment really is two bytes.
            if (url.scheme == "file" && url.path.empty() && is_drive_letter(segment)) {
              segment[1] = ':';
            }
            // Empty segments are kept, so "/a//b" keeps its double slash.
            url.path.push_back(segment);
          }
          segment.clear();
          if (c == '?') {
            url.query.emplace().reserve(static_cast<std::size_t>(n - p));
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace().reserve(static_cast<std::size_t>(n - p));
            state = State::kFragment;
          }
        } else {
          percent_encode(segment, c, Set::kPath);
        }
        break;
      }

      case State::kOpaquePath:
        if (c == '?') {
          url.query.emplace().reserve(static_cast<std::size_t>(n - p));
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace().reserve(static_cast<std::size_t>(n - p));
          state = State::kFragment;
        } else if (c == ' ') {
          // A blank just before the query or fragment is encoded, so that the path never ends
          // in a blank that a later parse would strip.
          const char32_t next = at(p + 1);
          url.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          // Everything else in an opaque path is copied, with only controls and non-ASCII encoded.
          percent_encode(url.opaque_path, c, Set::kC0);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment.emplace().reserve(static_cast<std::size_t>(n - p));
          state = State::kFragment;
        } else if (c != kEof) {
          // The set depends on whether the scheme is special: special queries also encode "'".
          percent_encode(*url.query, c, url.special ? Set::kSpecialQuery : Set::kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) percent_encode(*url.fragment, c, Set::kFragment);
        break;
    }
    // Stops after the state machine has seen kEof at p == n once. A state that backs up at the end
    // rereads kEof in its new state.
    if (p >= n) break;
  }
  return true;
}

}  // namespace
}  // namespace url_detail

using url_detail::Record;

// Converts between the Record the parser works on and a Url's single href_ string with component
// offsets.
class UrlBuilder {
 public:
  // Reserves once from the field sizes: the constants cover ":" and "//", ":" and "@" for
  // userinfo, and ":" plus five port digits.
  static Url build(const Record& r) {
    Url u;
    std::string& h = u.href_;
    std::size_t size = r.scheme.size() + 3 + r.username.size() + r.password.size() + 2 +
                       (r.host ? r.host->size() : 0) + 6 + r.opaque_path.size() +
                       (r.query ? r.query->size() + 1 : 0) +
                       (r.fragment ? r.fragment->size() + 1 : 0);
    for (const auto& s : r.path)
      size += s.size() + 1;
    h.reserve(size);
    h = r.scheme;
    h.push_back(':');
    u.scheme_end_ = static_cast<std::uint32_t>(r.scheme.size());
    u.special_ = r.special;
    u.opaque_path_ = r.opaque;
    auto pos = [&] { return static_cast<std::uint32_t>(h.size()); };
    if (r.host) {
      h += "//";
      u.username_start_ = pos();
      h += r.username;
      // Without a password, the password range is empty and sits at the end of the username.
      u.username_end_ = u.password_start_ = u.password_end_ = pos();
      // "@" appears whenever there is any userinfo; ":" appears only for a non-empty password.
      if (!r.username.empty() || !r.password.empty()) {
        if (!r.password.empty()) {
          h.push_back(':');
          u.password_start_ = pos();
          h += r.password;
          u.password_end_ = pos();
        }
        h.push_back('@');
      }
      u.host_start_ = pos();
      h += *r.host;
      u.host_end_ = pos();
      u.host_present_ = true;
      u.port_ = r.port;
      if (r.port) {
        h.push_back(':');
        h += std::to_string(*r.port);
      }
    } else {
      // Without a host, all authority offsets coincide, so those accessors return empty views.
      u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = u.host_start_ =
          u.host_end_ = pos();
      if (!r.opaque && r.path.size() > 1 && r.path[0].empty()) h += "/.";
    }
    // Taken after any "/.", so path() excludes it.
    u.path_start_ = pos();
    if (r.opaque) {
      h += r.opaque_path;
    } else {
      for (const auto& s : r.path) {
        h.push_back('/');
        h += s;
      }
    }
    u.path_end_ = pos();
    if (r.query) {
      h.push_back('?');
      // query_start_ and fragment_start_ point past their "?" and "#"; query() relies on the "#"
      // being just before the fragment.
      u.query_start_ = pos();
      h += *r.query;
    }
    if (r.fragment) {
      h.push_back('#');
      u.fragment_start_ = pos();
      h += *r.fragment;
    }
    return u;
  }

  // Rebuilds a Record from a parsed Url so that it can serve as a base. The host is taken already
  // serialised, which parse_host would have produced.
  static Record record(const Url& u) {
    Record r;
    r.scheme = u.scheme();
    r.special = u.special_;
    r.username = u.username();
    r.password = u.password();
    if (u.has_host()) r.host = std::string(u.host());
    r.port = u.port_;
    r.opaque = u.opaque_path_;
    const std::string_view path = u.path();
    if (r.opaque) {
      r.opaque_path = path;
    } else if (!path.empty()) {
      // A list path serialises as "/" before each segment; segments hold no "/".
      std::size_t start = 1;
      while (true) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
          r.path.emplace_back(path.substr(start));
          break;
        }
        r.path.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
      }
    }
    if (auto q = u.query()) r.query = std::string(*q);
    if (auto f = u.fragment()) r.fragment = std::string(*f);
    return r;
  }

  static std::optional<Url> parse(std::string_view input, const Url* base) {
    // Invalid UTF-8 becomes U+FFFD here, before any state sees it.
    std::u32string cps = url_detail::decode_utf8(input);
    // Every tab and newline goes, then leading and trailing C0 controls and spaces (tabs and
    // newlines being among those, the order of the two steps does not matter).
    cps.erase(std::remove_if(cps.begin(), cps.end(),
                             [](char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }),
              cps.end());
    std::size_t first = 0, last = cps.size();
    // "<= 0x20" covers every C0 control and the space.
    while (first < last && cps[first] <= 0x20)
      ++first;
    while (last > first && cps[last - 1] <= 0x20)
      --last;
    const std::u32string_view in = std::u32string_view(cps).substr(first, last - first);
    Record url;
    if (base) {
      // The base is turned back into a Record on every call.
      const Record b = record(*base);
      if (!url_detail::run(in, &b, url)) return std::nullopt;
    } else if (!url_detail::run(in, nullptr, url)) {
      return std::nullopt;
    }
    return build(url);
  }
};

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlBuilder::parse(input, base);
}

std::string_view Url::scheme() const {
  return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_start_, username_end_ - username_start_);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(password_start_, password_end_ - password_start_);
}

std::string_view Url::host() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::path() const {
  return std::string_view(href_).substr(path_start_, path_end_ - path_start_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_start_) return std::nullopt;
  // With a fragment, the query ends just before its "#".
  const std::size_t end = fragment_start_ ? *fragment_start_ - 1 : href_.size();
  return std::string_view(href_).substr(*query_start_, end - *query_start_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_start_) return std::nullopt;
  // The fragment runs to the end of href_, since build writes it last.
  return std::string_view(href_).substr(*fragment_start_);
}

bool Url::special() const {
  return special_;
}

}  // namespace parlix::shell
