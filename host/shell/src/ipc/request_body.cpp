// Reading a call's body. The page always posts one JSON object whose members are the named
// arguments. This reader walks the whole body itself, checking it as strictly as the JSON
// library reads it (strings with a word-wide scan), and notes where the last value of each
// argument that the command reads lies. Only once the body is known to be valid are those few
// values built: strings here, numbers and literals by the library, so that the values are the
// library's own. Nothing else is ever built, and nothing is held for a member's earlier values.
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

// Where an argument's last value lies in the body: from `begin` (its first character) to `end`.
struct Extent {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool escapes = false;  // a string with escapes
};

// The arguments a command reads, with room for each one's last value.
class Slots {
 public:
  explicit Slots(ArgumentsRead reads) : reads_(reads), values_(reads.size()) {
    for (const ArgumentRead& r : reads_)
      longest_ = std::max(longest_, r.name.size());
  }
  std::size_t longest() const { return longest_; }
  // The slot of the argument named `key`, if the command reads it.
  Extent* find(std::string_view key) {
    for (std::size_t i = 0; i < reads_.size(); ++i)
      if (reads_[i].name == key) return &values_[i];
    return nullptr;
  }
  const Extent& value(std::size_t i) const { return values_[i]; }

 private:
  ArgumentsRead reads_;
  std::vector<Extent> values_;
  std::size_t longest_ = 0;
};

// Checks the members of the top-level object at `p` (just after its "{") and the rest of the
// body, noting in `slots` where the last value of each argument read lies. False when the body
// is not valid JSON.
bool read_object(const char* p, const char* end, Slots& slots) {
  std::string key;
  p = skip_spaces(p, end);
  if (p < end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      if (p == end || *p != '"') return false;
      // A key longer than every name read is only checked, never copied.
      key.clear();
      Bounded bounded{key, slots.longest()};
      auto key_end = read_string(p + 1, end, bounded);
      if (!key_end) return false;
      Extent* slot = bounded.over ? nullptr : slots.find(key);
      p = skip_spaces(key_end->next, end);
      if (p == end || *p != ':') return false;
      p = skip_spaces(p + 1, end);
      if (p == end) return false;
      const char* start = p;
      bool escapes = false;
      if (*p == '"') {
        Check check;
        auto value_end = read_string(p + 1, end, check);
        if (!value_end) return false;
        p = value_end->next;
        escapes = value_end->escapes;
      } else if (!(p = skip_value(p, end))) {
        return false;
      }
      // A repeated member replaces what an earlier one left: only the last is ever built.
      if (slot) *slot = {start, p, escapes};
      p = skip_spaces(p, end);
      if (p == end) return false;
      if (*p == '}') {
        ++p;
        break;
      }
      if (*p != ',') return false;
      p = skip_spaces(p + 1, end);
    }
  }
  p = skip_spaces(p, end);
  // The library's reader takes a NUL byte where a token would start as the end of the input.
  return p == end || *p == '\0';
}

// The string whose opening quote is at `p`, already checked.
std::string string_at(const char* p, const char* end, std::size_t raw_length) {
  std::string text;
  text.reserve(raw_length);
  Append out{text};
  read_string(p + 1, end, out);
  return text;
}

// A checked value that is not a long text: a string as it reads, an array or object by its
// kind alone, a number or literal as the library reads it.
nlohmann::json value_at(const Extent& v, const char* end) {
  switch (*v.begin) {
    case '"':
      return string_at(v.begin, end, static_cast<std::size_t>(v.end - v.begin - 2));
    case '[':
      return nlohmann::json::array();
    case '{':
      return nlohmann::json::object();
    default:
      return nlohmann::json::parse(v.begin, v.end);
  }
}

// A checked list as a reader of texts sees it: its texts up to the first item that is not
// one, which is the last item kept (by its kind alone when it is an array or an object).
nlohmann::json texts_at(const Extent& v, const char* end) {
  nlohmann::json list = nlohmann::json::array();
  const char* p = skip_spaces(v.begin + 1, end);
  while (*p != ']') {
    if (*p != '"') {
      const char* item_end = skip_value(p, end);
      list.push_back(value_at({p, item_end}, end));
      break;
    }
    std::string text;
    Append out{text};
    p = read_string(p + 1, end, out)->next;
    list.push_back(std::move(text));
    p = skip_spaces(p, end);
    if (*p == ',') p = skip_spaces(p + 1, end);
  }
  return list;
}

}  // namespace

Payload members_from_body(std::string body, ArgumentsRead reads, std::size_t long_from) {
  const char* p = body.data();
  const char* end = p + body.size();
  if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;  // as the library does
  p = skip_spaces(p, end);
  if (p == end || *p != '{') {
    // Valid or not, as the library would say, but never built: no value holds a member.
    p = p == end ? nullptr : skip_value(p, end);
    if (p) p = skip_spaces(p, end);
    if (p && (p == end || *p == '\0')) return nlohmann::json();
    return std::vector<std::uint8_t>();
  }

  Slots slots(reads);
  if (!read_object(p + 1, end, slots)) return std::vector<std::uint8_t>();

  nlohmann::json object = nlohmann::json::object();
  std::optional<std::size_t> in_place;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const Extent& v = slots.value(i);
    if (!v.begin) continue;
    const ArgumentRead& r = reads[i];
    nlohmann::json& value = object[std::string(r.name)];
    if (!in_place && r.use == ArgumentUse::LongText && *v.begin == '"' &&
        static_cast<std::size_t>(v.end - v.begin - 2) >= long_from) {
      in_place = i;  // built last, over the body; one text only can have it
    } else if (r.use == ArgumentUse::Texts && *v.begin == '[') {
      value = texts_at(v, end);
    } else {
      value = value_at(v, end);
    }
  }
  if (in_place) {
    // The other values are built: only now is the body overwritten, from its start.
    const Extent& v = slots.value(*in_place);
    const char* from = v.begin + 1;
    auto length = static_cast<std::size_t>(v.end - 1 - from);
    if (v.escapes) {
      InPlace out{body.data()};
      read_string(from, end, out);
      length = static_cast<std::size_t>(out.out - body.data());
    } else {
      std::memmove(body.data(), from, length);
    }
    const std::size_t body_size = body.size();
    body.resize(length);
    // A text that is a small part of a long body does not keep all of its storage.
    if (length < body_size / 2) body.shrink_to_fit();
    object[std::string(reads[*in_place].name)] = std::move(body);
  }
  return object;
}

}  // namespace parlix::shell
