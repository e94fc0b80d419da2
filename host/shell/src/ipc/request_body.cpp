// Reading a call's body. The page always posts one JSON object whose members are the named
// arguments; this reader walks that object itself, reads each string member with a word-wide
// scan, and hands every other member value (numbers, literals, nested values) to the JSON
// library, so that what it accepts and the values it gives are the library's own. Anything
// that is not an object goes to the library whole. When only some members are wanted, the
// others (and a body that is not an object) are checked here with the library's strictness and
// skipped, so that no value is built for them.
#include "shell/request_body.hpp"

#include <algorithm>
#include <charconv>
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
// Keeps at most `cap` bytes and notes whether there were more: enough to compare a key with
// the few names wanted, whatever its length.
struct Bounded {
  std::string& out;
  std::size_t cap;
  bool over = false;
  void add(const char* p, std::size_t n) {
    if (over || out.size() + n > cap) {
      over = true;
      return;
    }
    out.append(p, n);
  }
  void add(char c) { add(&c, 1); }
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

const char* skip_spaces(const char* p, const char* end) {
  while (p < end && is_space(*p))
    ++p;
  return p;
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the JSON number at `p`, or null. The library reads a number that does not fit a
// 64-bit integer as a double and refuses one that is too large for that: so is it refused here.
const char* skip_number(const char* p, const char* end) {
  const char* start = p;
  if (p < end && *p == '-') ++p;
  if (p == end || !digit(*p)) return nullptr;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && digit(*p))
      ++p;
  }
  const char* integer_end = p;
  if (p < end && *p == '.') {
    if (++p == end || !digit(*p)) return nullptr;
    while (p < end && digit(*p))
      ++p;
  }
  const char* mantissa_end = p;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !digit(*p)) return nullptr;
    while (p < end && digit(*p))
      ++p;
  }
  double value;
  const auto read = std::from_chars(start, p, value);
  if (read.ec != std::errc::result_out_of_range) return p;
  // Out of range is too large or too small; only too large fails. The decimal exponent of the
  // first significant digit tells which: out of range above is far above 0, below far below.
  const char* first =
      std::find_if(start, mantissa_end, [](char c) { return c >= '1' && c <= '9'; });
  if (first == mantissa_end) return p;  // zero
  std::int64_t exponent = first < integer_end ? integer_end - first - 1 : integer_end - first;
  if (mantissa_end != p) {
    const char* e = mantissa_end + 1;
    const bool negative = *e == '-';
    if (*e == '+' || *e == '-') ++e;
    std::int64_t written = 0;
    for (; e < p && written < (std::int64_t{1} << 40); ++e)
      written = written * 10 + (*e - '0');
    exponent += negative ? -written : written;
  }
  return exponent > 0 ? nullptr : p;
}

const char* skip_literal(const char* p, const char* end) {
  for (std::string_view word : {"true", "false", "null"}) {
    if (static_cast<std::size_t>(end - p) >= word.size() &&
        std::memcmp(p, word.data(), word.size()) == 0)
      return p + word.size();
  }
  return nullptr;
}

// After an object's "{" or ",": the member's key, the blanks and the colon; where its value
// starts, or null.
const char* skip_key(const char* p, const char* end) {
  if (p == end || *p != '"') return nullptr;
  Check check;
  auto key_end = read_string(p + 1, end, check);
  if (!key_end) return nullptr;
  p = skip_spaces(key_end->next, end);
  if (p == end || *p != ':') return nullptr;
  return skip_spaces(p + 1, end);
}

// The end of the JSON value at `p`, checked as strictly as the library reads it, or null.
// Nothing is built: the open arrays and objects are one bit each, so any depth costs at most
// an eighth of the value's length and no stack.
const char* skip_value(const char* p, const char* end) {
  std::vector<bool> open;  // true for an object
  for (;;) {
    if (p == end) return nullptr;
    switch (*p) {
      case '"': {
        Check check;
        auto string_end = read_string(p + 1, end, check);
        if (!string_end) return nullptr;
        p = string_end->next;
        break;
      }
      case '[':
      case '{': {
        const bool object = *p == '{';
        p = skip_spaces(p + 1, end);
        if (p < end && *p == (object ? '}' : ']')) {
          ++p;
          break;
        }
        open.push_back(object);
        if (object && !(p = skip_key(p, end))) return nullptr;
        continue;
      }
      case 't':
      case 'f':
      case 'n':
        if (!(p = skip_literal(p, end))) return nullptr;
        break;
      default:
        if (!(p = skip_number(p, end))) return nullptr;
        break;
    }
    // A value ended: close what it ends, or go on to the next one.
    for (;;) {
      if (open.empty()) return p;
      p = skip_spaces(p, end);
      if (p == end) return nullptr;
      if (*p == ',') {
        p = skip_spaces(p + 1, end);
        if (open.back() && !(p = skip_key(p, end))) return nullptr;
        break;
      }
      if (*p != (open.back() ? '}' : ']')) return nullptr;
      ++p;
      open.pop_back();
    }
  }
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

// Which members become values: every one when `kept` is null, otherwise only those it names.
struct Wanted {
  const std::span<const std::string_view>* kept = nullptr;
  std::size_t longest = 0;  // of the kept names

  explicit Wanted(const std::span<const std::string_view>* names) : kept(names) {
    if (kept)
      for (std::string_view name : *kept)
        longest = std::max(longest, name.size());
  }
  bool all() const { return kept == nullptr; }
  bool keeps(std::string_view key) const {
    return all() || std::ranges::find(*kept, key) != kept->end();
  }
};

// The members of the top-level object at `p` (just after its "{"), checking the whole body.
// A long string value is only checked here and noted in `long_string`.
std::optional<std::vector<Member>> read_object(const char* p, const char* end,
                                               std::size_t long_from, InPlaceString& long_string,
                                               const Wanted& wanted) {
  std::vector<Member> members;
  p = skip_spaces(p, end);
  if (p < end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      if (p == end || *p != '"') return std::nullopt;
      Member m;
      bool kept = true;
      if (wanted.all()) {
        Append key{m.key};
        auto key_end = read_string(p + 1, end, key);
        if (!key_end) return std::nullopt;
        p = key_end->next;
      } else {
        // A key longer than every wanted name is only checked, never copied.
        Bounded key{m.key, wanted.longest};
        auto key_end = read_string(p + 1, end, key);
        if (!key_end) return std::nullopt;
        p = key_end->next;
        kept = !key.over && wanted.keeps(m.key);
      }
      p = skip_spaces(p, end);
      if (p == end || *p != ':') return std::nullopt;
      p = skip_spaces(p + 1, end);
      if (p == end) return std::nullopt;
      if (!kept) {
        if (!(p = skip_value(p, end))) return std::nullopt;
      } else if (*p == '"') {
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
      } else if ((*p == '[' || *p == '{') && !wanted.all()) {
        // Its kind is all that a reader of named texts looks at: an empty one of that kind.
        m.value = *p == '[' ? json::array() : json::object();
        if (!(p = skip_value(p, end))) return std::nullopt;
      } else {
        // Its extent, checked; the JSON library then builds the value.
        const char* start = p;
        if (!(p = skip_value(p, end))) return std::nullopt;
        m.value = json::parse(start, p, nullptr, false);
        if (m.value.is_discarded()) return std::nullopt;
      }
      if (kept) members.push_back(std::move(m));
      p = skip_spaces(p, end);
      if (p == end) return std::nullopt;
      if (*p == '}') {
        ++p;
        break;
      }
      if (*p != ',') return std::nullopt;
      p = skip_spaces(p + 1, end);
    }
  }
  p = skip_spaces(p, end);
  // The library's reader takes a NUL byte where a token would start as the end of the input.
  if (p != end && *p != '\0') return std::nullopt;
  return members;
}

Payload read_body(std::string body, std::size_t long_from, const Wanted& wanted) {
  const char* p = body.data();
  const char* end = p + body.size();
  if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;  // as the library does
  p = skip_spaces(p, end);
  // Bytes that are not JSON; when only some members are wanted, without a copy of them.
  const auto raw = [&] {
    return wanted.all() ? std::vector<std::uint8_t>(body.begin(), body.end())
                        : std::vector<std::uint8_t>();
  };
  if (p == end || *p != '{') {
    if (wanted.all()) return whole(std::move(body));
    // Valid or not, as the library would say, but never built: no value holds a member.
    p = p == end ? nullptr : skip_value(p, end);
    if (p) p = skip_spaces(p, end);
    if (p && (p == end || *p == '\0')) return json();
    return raw();
  }

  InPlaceString long_string;
  auto members = read_object(p + 1, end, long_from, long_string, wanted);
  if (!members) return raw();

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

}  // namespace

Payload payload_from_body(std::string body, std::size_t long_from) {
  return read_body(std::move(body), long_from, Wanted(nullptr));
}

Payload members_from_body(std::string body, std::span<const std::string_view> kept,
                          std::size_t long_from) {
  return read_body(std::move(body), long_from, Wanted(&kept));
}

}  // namespace parlix::shell
