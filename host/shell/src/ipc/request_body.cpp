// Reading a call's body. The page always posts one JSON object whose members are the named
// arguments; this reader walks that object itself, reads each string member with a word-wide
// scan, and hands every other member value (numbers, literals, nested values) to the JSON
// library, so that what it accepts and the values it gives are the library's own. Anything
// that is not an object goes to the library whole.
#include "shell/request_body.hpp"

#include <cstring>
#include <optional>

namespace parlix::shell {

namespace {

using nlohmann::json;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when none of the eight bytes at `p` needs a closer look: no quote, no backslash, no
// control character, no byte of a multi-byte sequence.
bool plain_word(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  // Each term has the high bit of a byte set when that byte matches (or, by a borrow, when an
  // earlier byte of the word already did); bytes from 0x80 up show through `w` itself.
  const std::uint64_t control = (w - 0x20 * ones) & ~w;
  const std::uint64_t q = w ^ (0x22 * ones);
  const std::uint64_t b = w ^ (0x5C * ones);
  const std::uint64_t quote = (q - ones) & ~q;
  const std::uint64_t backslash = (b - ones) & ~b;
  return ((control | quote | backslash | w) & high) == 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` as a code unit.
std::optional<std::uint32_t> hex4(const char* p, const char* end) {
  if (end - p < 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

// Length of the well-formed UTF-8 sequence at `p` (lead byte from 0x80 up), or 0.
std::size_t utf8_sequence(const char* p, const char* end) {
  const auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  const unsigned char lead = at(0);
  std::size_t n;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (end - p < static_cast<std::ptrdiff_t>(n)) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned char c = at(static_cast<std::ptrdiff_t>(i));
    if (c < low || c > high) return 0;
    low = 0x80;
    high = 0xBF;
  }
  return n;
}

// Where a string's value goes: nowhere (checking only), a new string, or memory at or before
// the text being read (unescaping in place, which never writes past what it has read).
struct Check {
  void add(const char*, std::size_t) {}
  void add(char) {}
};
struct Append {
  std::string& out;
  void add(const char* p, std::size_t n) { out.append(p, n); }
  void add(char c) { out.push_back(c); }
};
struct InPlace {
  char* out;
  void add(const char* p, std::size_t n) {
    std::memmove(out, p, n);
    out += n;
  }
  void add(char c) { *out++ = c; }
};

template <class Out>
void add_code_point(Out& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.add(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.add(static_cast<char>(0xC0 | cp >> 6));
    out.add(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.add(static_cast<char>(0xE0 | cp >> 12));
    out.add(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.add(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.add(static_cast<char>(0xF0 | cp >> 18));
    out.add(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.add(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.add(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

struct StringEnd {
  const char* next;  // after the closing quote
  bool escapes;
};

// Reads the JSON string whose opening quote is just before `p`, writing its value to `out`.
// Nothing when it is not a valid string (unescaped control character, bad escape, lone
// surrogate, ill-formed UTF-8, no closing quote).
template <class Out>
std::optional<StringEnd> read_string(const char* p, const char* end, Out& out) {
  bool escapes = false;
  for (;;) {
    const char* run = p;
    while (end - p >= 8 && plain_word(p))
      p += 8;
    while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\' &&
           static_cast<unsigned char>(*p) < 0x80)
      ++p;
    if (p != run) out.add(run, static_cast<std::size_t>(p - run));
    if (p == end) return std::nullopt;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return StringEnd{p + 1, escapes};
    if (c < 0x20) return std::nullopt;
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(p, end);
      if (n == 0) return std::nullopt;
      out.add(p, n);
      p += n;
      continue;
    }
    // A backslash.
    escapes = true;
    if (end - p < 2) return std::nullopt;
    switch (p[1]) {
      case '"':
      case '\\':
      case '/':
        out.add(p[1]);
        break;
      case 'b':
        out.add('\b');
        break;
      case 'f':
        out.add('\f');
        break;
      case 'n':
        out.add('\n');
        break;
      case 'r':
        out.add('\r');
        break;
      case 't':
        out.add('\t');
        break;
      case 'u': {
        auto unit = hex4(p + 2, end);
        if (!unit) return std::nullopt;
        std::uint32_t cp = *unit;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate counts only with the low one that follows it.
          if (end - p < 12 || p[6] != '\\' || p[7] != 'u') return std::nullopt;
          auto low = hex4(p + 8, end);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          p += 6;
        }
        add_code_point(out, cp);
        p += 6;
        continue;
      }
      default:
        return std::nullopt;
    }
    p += 2;
  }
}

// The end of the nested array or object that starts at `p`, skipping the strings inside it.
// Only the extent is found here: the JSON library reads and checks the value itself.
const char* skip_nested(const char* p, const char* end) {
  std::size_t depth = 0;
  for (; p < end; ++p) {
    switch (*p) {
      case '"':
        for (++p; p < end && *p != '"'; ++p)
          if (*p == '\\') ++p;
        if (p >= end) return nullptr;
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (--depth == 0) return p + 1;
        break;
      default:
        break;
    }
  }
  return nullptr;
}

bool scalar_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '+' || c == '-';
}

Payload whole(std::string body) {
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::vector<std::uint8_t>(body.begin(), body.end());
  return value;
}

struct Member {
  std::string key;
  json value;
  bool in_place = false;
};

struct InPlaceString {
  const char* begin = nullptr;  // after the opening quote
  const char* end = nullptr;    // at the closing quote
  bool escapes = false;
};

// The members of the top-level object at `p` (just after its "{"), checking the whole body.
// A long string value is only checked here and noted in `long_string`.
std::optional<std::vector<Member>> read_object(const char* p, const char* end,
                                               std::size_t long_from, InPlaceString& long_string) {
  std::vector<Member> members;
  const auto skip_spaces = [&] {
    while (p < end && is_space(*p))
      ++p;
  };
  skip_spaces();
  if (p < end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      if (p == end || *p != '"') return std::nullopt;
      Member m;
      Append key{m.key};
      auto key_end = read_string(p + 1, end, key);
      if (!key_end) return std::nullopt;
      p = key_end->next;
      skip_spaces();
      if (p == end || *p != ':') return std::nullopt;
      ++p;
      skip_spaces();
      if (p == end) return std::nullopt;
      if (*p == '"') {
        const char* start = p + 1;
        Check check;
        auto value_end = read_string(start, end, check);
        if (!value_end) return std::nullopt;
        const auto raw = static_cast<std::size_t>(value_end->next - 1 - start);
        if (raw >= long_from && !long_string.begin) {
          long_string = {start, value_end->next - 1, value_end->escapes};
          m.in_place = true;
        } else {
          std::string text;
          text.reserve(raw);
          Append value{text};
          read_string(start, end, value);
          m.value = std::move(text);
        }
        p = value_end->next;
      } else {
        const char* start = p;
        if (*p == '[' || *p == '{') {
          p = skip_nested(p, end);
          if (!p) return std::nullopt;
        } else {
          // Numbers and the literals; anything else (a stray byte order mark included) is not
          // a value here, whatever the library would make of it alone.
          if (*p != '-' && !(*p >= '0' && *p <= '9') && *p != 't' && *p != 'f' && *p != 'n')
            return std::nullopt;
          while (p < end && scalar_char(*p))
            ++p;
        }
        m.value = json::parse(start, p, nullptr, false);
        if (m.value.is_discarded()) return std::nullopt;
      }
      members.push_back(std::move(m));
      skip_spaces();
      if (p == end) return std::nullopt;
      if (*p == '}') {
        ++p;
        break;
      }
      if (*p != ',') return std::nullopt;
      ++p;
      skip_spaces();
    }
  }
  skip_spaces();
  // The library's reader takes a NUL byte where a token would start as the end of the input.
  if (p != end && *p != '\0') return std::nullopt;
  return members;
}

}  // namespace

Payload payload_from_body(std::string body, std::size_t long_from) {
  const char* p = body.data();
  const char* end = p + body.size();
  if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;  // as the library does
  while (p < end && is_space(*p))
    ++p;
  if (p == end || *p != '{') return whole(std::move(body));

  InPlaceString long_string;
  auto members = read_object(p + 1, end, long_from, long_string);
  if (!members) return std::vector<std::uint8_t>(body.begin(), body.end());

  json object = json::object();
  if (long_string.begin) {
    // The whole body was valid: only now is it overwritten, from its start, by the value.
    const auto raw = static_cast<std::size_t>(long_string.end - long_string.begin);
    std::size_t length = raw;
    if (long_string.escapes) {
      InPlace out{body.data()};
      read_string(long_string.begin, end, out);
      length = static_cast<std::size_t>(out.out - body.data());
    } else {
      std::memmove(body.data(), long_string.begin, raw);
    }
    body.resize(length);
  }
  for (Member& m : *members) {
    // A repeated key keeps its last value, as the library's reader does.
    object[m.key] = m.in_place ? json(std::move(body)) : std::move(m.value);
  }
  return object;
}

}  // namespace parlix::shell
