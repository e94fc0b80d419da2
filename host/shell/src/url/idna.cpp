// UTS #46 (Unicode IDNA Compatibility Processing) ToASCII as the URL Standard parametrises it,
// with Unicode data generated into idna_tables.inc by gen_idna_tables.py.
//
// What is done: the mapping table (UseSTD3ASCIIRules=false, nontransitional, so sharp s, final
// sigma, ZWJ and ZWNJ are kept), NFC, splitting on U+002E, Punycode decoding and checking of "xn--"
// labels (an empty or all-ASCII decoding is an error), the validity criteria of the current UTS #46
// (NFC, no "xn--" at the start of a decoded label, no leading combining mark, only valid or
// deviation code points, the ContextJ rules of RFC 5892 appendix A.1/A.2, and the Bidi rule of RFC
// 5893 section 2 for every label of a domain that holds an RTL label) and Punycode encoding.
//
// What is not done: CheckHyphens and VerifyDnsLength (the URL Standard sets both false, so no
// label or domain length limit either), the ContextO rules (UTS #46 does not use them), and
// Unicode after 15.0: the data is Unicode 15.0, the version of Debian 12's ICU (which WebKitGTK
// uses) and of Node 20's tables, so code points assigned later are disallowed here.
#include "idna.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace parlix::shell::url_detail {
namespace {

#include "idna_tables.inc"

// ---------------------------------------------------------------- table look-ups

template <typename Row>
const Row* find_range(const Row* first, const Row* last, char32_t c) {
  // Rows are {first, last, ...} sorted and disjoint: the first row whose end is >= c.
  const Row* it = std::lower_bound(first, last, c, [](const Row& row, char32_t v) {
    // The comparator sees a row and the searched value, so lower_bound stops at the first row
    // whose last code point is not below c.
    return row[1] < static_cast<std::uint32_t>(v);
  });
  // That row holds c only if its first is not above c: with rows {0x300, 0x36F} and {0x483,
  // 0x487}, c = 0x400 lands on the second and gives nullptr.
  if (it != last && (*it)[0] <= static_cast<std::uint32_t>(c)) return it;
  return nullptr;
}

std::uint8_t ccc(char32_t c) {
  // Every code point below U+0300 has combining class 0 here, which spares the search for ASCII
  // and Latin-1; a code point in no row is a starter too.
  if (c < 0x300) return 0;
  const auto* row = find_range(std::begin(kCcc), std::end(kCcc), c);
  return row ? static_cast<std::uint8_t>((*row)[2]) : 0;
}

bool is_mark(char32_t c) {
  // Used for criterion 6: a label may not begin with a code point found in kMark.
  return c >= 0x300 && find_range(std::begin(kMark), std::end(kMark), c) != nullptr;
}

// The values are those stored in kBidi's third column; OTHER stands for any code point in no row.
enum Bidi : std::uint8_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, OTHER };

Bidi bidi(char32_t c) {
  const auto* row = find_range(std::begin(kBidi), std::end(kBidi), c);
  return row ? static_cast<Bidi>((*row)[2]) : OTHER;
}

// A code point in no kJoining row counts as kJoinNone, which satisfies neither side of the ZWNJ
// rule.
enum Joining : std::uint8_t { kJoinNone = 0, kJoinT = 1, kJoinL = 2, kJoinR = 3, kJoinD = 4 };

Joining joining(char32_t c) {
  const auto* row = find_range(std::begin(kJoining), std::end(kJoining), c);
  return row ? static_cast<Joining>((*row)[2]) : kJoinNone;
}

// The low two bits of a kMapValue entry, as map_status reads them.
enum Status : std::uint8_t { kValid = 0, kIgnored = 1, kMapped = 2, kDisallowed = 3 };

// Status of a code point and, when mapped, its mapping.
Status map_status(char32_t c, std::u32string_view* mapping) {
  if (c > 0x10FFFF) return kDisallowed;
  const auto* end = std::end(kMapStart);
  // upper_bound minus one gives the last range whose start is not above c, so each range runs up
  // to the next start, and the first start must not exceed any code point asked about.
  const auto* it = std::upper_bound(std::begin(kMapStart), end, static_cast<std::uint32_t>(c));
  const std::uint32_t value = kMapValue[(it - std::begin(kMapStart)) - 1];
  // An entry packs the status in bits 0-1, the mapping's length in bits 2-7 and its kMapPool
  // offset from bit 8, so a mapping holds at most 63 code points.
  const auto status = static_cast<Status>(value & 3);
  if (status == kMapped && mapping) {
    *mapping = std::u32string_view(kMapPool + (value >> 8), (value >> 2) & 63);
  }
  return status;
}

// ---------------------------------------------------------------- NFC

constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
// Hangul syllables are handled arithmetically: 19 leading consonants times 588 (21 vowels by 28
// trailing slots, slot 0 meaning none) gives 11172 syllables from U+AC00.
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

void decompose(char32_t c, std::u32string& out) {
  // Example: U+AC01 gives s = 1, so L = U+1100, V = U+1161 + (1 % 588) / 28 = U+1161 and T =
  // U+11A7 + 1 = U+11A8.
  if (c >= kSBase && c < kSBase + kSCount) {
    const char32_t s = c - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount) out.push_back(kTBase + s % kTCount);
    return;
  }
  // The pool entry is appended as stored, without being decomposed again; its offset sits above
  // bit 4 and its length, at most 15, below.
  if (c >= 0xC0) {
    const auto* first = std::begin(kDecompKey);
    const auto* last = std::end(kDecompKey);
    const auto* it = std::lower_bound(first, last, static_cast<std::uint32_t>(c));
    if (it != last && *it == static_cast<std::uint32_t>(c)) {
      const std::uint32_t v = kDecompValue[it - first];
      out.append(kDecompPool + (v >> 4), v & 15);
      return;
    }
  }
  out.push_back(c);
}

char32_t compose(char32_t a, char32_t b) {
  // An L jamo followed by a V jamo forms an LV syllable: U+1100 and U+1161 give U+AC00.
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount) {
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  }
  // An LV syllable, with no trailing slot yet, takes a T jamo above U+11A7: U+AC00 and U+11A8 give
  // U+AC01.
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
      b < kTBase + kTCount) {
    return a + (b - kTBase);
  }
  // Other pairs are looked up by the first code point shifted above the second's 21 bits; 0 means
  // the pair does not compose and the caller keeps both.
  const std::uint64_t key = (static_cast<std::uint64_t>(a) << 21) | b;
  const auto* first = std::begin(kCompKey);
  const auto* last = std::end(kCompKey);
  const auto* it = std::lower_bound(first, last, key);
  if (it != last && *it == key) return kCompValue[it - first];
  return 0;
}

// Compares the text with its own normal form, for labels decoded from Punycode, which the to_nfc
// of the whole domain did not cover.
bool is_nfc(const std::u32string& text) {
  std::u32string copy = text;
  to_nfc(copy);
  return copy == text;
}

// ---------------------------------------------------------------- validity criteria

bool contextj_ok(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char32_t c = label[i];
    if (c != 0x200C && c != 0x200D) continue;
    // A ZWJ or ZWNJ right after a code point of combining class 9 passes at once.
    if (i > 0 && ccc(label[i - 1]) == 9) continue;  // after a virama
    // Otherwise ZWJ has no further allowance.
    if (c == 0x200D) return false;
    // ZWNJ: (Joining_Type:{L,D})(Joining_Type:T)* ZWNJ (Joining_Type:T)*(Joining_Type:{R,D})
    std::size_t j = i;
    Joining before = kJoinNone;
    // Walks left over transparent code points to the first that is not; reaching the start leaves
    // kJoinNone, which fails.
    while (j > 0) {
      before = joining(label[--j]);
      if (before != kJoinT) break;
    }
    if (before != kJoinL && before != kJoinD) return false;
    std::size_t k = i + 1;
    Joining after = kJoinNone;
    // The same walk to the right, which must end on a right-joining or dual-joining code point.
    while (k < label.size()) {
      after = joining(label[k++]);
      if (after != kJoinT) break;
    }
    if (after != kJoinR && after != kJoinD) return false;
  }
  return true;
}

bool is_rtl_label(std::u32string_view label) {
  // Any R, AL or AN code point makes the whole domain a Bidi domain, which puts every label under
  // the Bidi rule.
  return std::any_of(label.begin(), label.end(), [](char32_t c) {
    const Bidi b = bidi(c);
    return b == R || b == AL || b == AN;
  });
}

// RFC 5893 section 2, the six conditions.
bool bidi_rule_ok(std::u32string_view label) {
  // An empty label, from a doubled or trailing dot, passes.
  if (label.empty()) return true;
  const Bidi first = bidi(label[0]);
  std::size_t last = label.size();
  // Trailing NSM code points are skipped before the end condition is read; a label made only of
  // NSM fails.
  while (last > 0 && bidi(label[last - 1]) == NSM)
    --last;
  if (last == 0) return false;
  const Bidi end = bidi(label[last - 1]);
  // RTL label, conditions 2 to 4: a label holding both EN and AN fails, e.g. R, AN, EN.
  if (first == R || first == AL) {
    bool en = false, an = false;
    for (char32_t c : label) {
      const Bidi b = bidi(c);
      if (b == EN) en = true;
      if (b == AN) an = true;
      if (b != R && b != AL && b != AN && b != EN && b != ES && b != CS && b != ET && b != ON &&
          b != BN && b != NSM) {
        return false;
      }
    }
    if (en && an) return false;
    return end == R || end == AL || end == EN || end == AN;
  }
  // LTR label, conditions 5 and 6.
  if (first == L) {
    for (char32_t c : label) {
      const Bidi b = bidi(c);
      if (b != L && b != EN && b != ES && b != CS && b != ET && b != ON && b != BN && b != NSM) {
        return false;
      }
    }
    return end == L || end == EN;
  }
  // A first code point of any other class fails condition 1.
  return false;
}

// Criteria 1 (when asked), 4, 6, 7 and 8 of UTS #46 section 4.1; the Bidi rule is checked on
// the whole domain afterwards.
bool label_ok(const std::u32string& label, bool check_nfc) {
  if (label.empty()) return true;
  if (check_nfc && !is_nfc(label)) return false;
  if (label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' &&
      label[3] == '-') {
    return false;
  }
  if (is_mark(label[0])) return false;
  for (char32_t c : label) {
    // A '.' is refused whatever its table status, and so is any code point that is not valid, so a
    // decoded label must already be in mapped form.
    if (c == '.' || map_status(c, nullptr) != kValid) return false;
  }
  return contextj_ok(label);
}

bool starts_with_xn(std::u32string_view label) {
  return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// ---------------------------------------------------------------- Punycode

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700,
                        kInitialBias = 72, kInitialN = 128;
// The bound for the overflow checks, all done in 32 bits.
constexpr std::uint32_t kMaxInt = 0xFFFFFFFFu;

// Bias adaptation: the first adaptation divides by 700 and later ones halve; the loop counts
// divisions by 35 until delta is at most 455. E.g. delta 869, 7 points, first: 1 + 1/7 = 1, giving
// 36 * 1 / 39 = 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(std::uint32_t d) {
  // 0-25 give 'a'-'z' and 26-35 give '0'-'9', always lowercase.
  return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26);
}

}  // namespace

// ---------------------------------------------------------------- UTF-8

std::u32string decode_utf8(std::string_view bytes) {
  // At most one code point comes out per byte, so the result is written in place and cut to size.
  std::u32string out(bytes.size(), U'\0');
  char32_t* o = out.data();
  // needed counts the continuation bytes the lead byte asks for and seen those taken; lower and
  // upper narrow only the first continuation, ruling out overlong forms, surrogates and values
  // above U+10FFFF.
  std::uint32_t cp = 0, needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        *o++ = b;
      } else if (b >= 0xC2 && b <= 0xDF) {
        // 0xC0 and 0xC1 would only start overlong forms, so they fall to the replacement branch.
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x7;
      } else {
        *o++ = 0xFFFD;
      }
      continue;
    }
    // A byte out of range ends the sequence with one U+FFFD and is read again as a lead: E0 80
    // gives U+FFFD for E0 (0x80 is below 0xA0) and another for the lone 80.
    if (b < lower || b > upper) {
      cp = needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      *o++ = 0xFFFD;
      --i;  // the byte is looked at again
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      *o++ = cp;
      cp = needed = seen = 0;
    }
  }
  // A sequence cut off by the end of input gives one U+FFFD.
  if (needed) *o++ = 0xFFFD;
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // The code point is written as given; surrogates and values above U+10FFFF are not checked here.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// ---------------------------------------------------------------- NFC

void to_nfc(std::u32string& text) {
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x300; })) {
    // Below U+0300 only precomposed Latin-1 letters and no combining marks: already NFC
    // unless a decomposition exists, which NFC recomposes to the same code point.
    return;
  }
  std::u32string d;
  d.reserve(text.size() + 8);
  // Each code point is replaced by its full canonical decomposition in one step.
  for (char32_t c : text)
    decompose(c, d);
  // Canonical ordering: stable sort of each run of non-starters by combining class.
  for (std::size_t i = 0; i < d.size();) {
    // Starters stay put; each run of non-starters is sorted by class, stably, so classes 230, 220
    // become 220, 230 and equal classes keep their order.
    if (ccc(d[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < d.size() && ccc(d[j]) != 0)
      ++j;
    std::stable_sort(d.begin() + static_cast<std::ptrdiff_t>(i),
                     d.begin() + static_cast<std::ptrdiff_t>(j),
                     [](char32_t a, char32_t b) { return ccc(a) < ccc(b); });
    i = j;
  }
  // Canonical composition.
  std::u32string out;
  out.reserve(d.size());
  // starter is the index in out of the last starter, npos until one is seen, so marks before any
  // starter are copied as they are.
  std::size_t starter = std::u32string::npos;
  for (char32_t c : d) {
    const std::uint8_t cc = ccc(c);
    if (starter != std::u32string::npos) {
      // c may join the starter when it follows it directly, or when the last code point kept has a
      // nonzero class below c's; an equal or zero class blocks it.
      const bool adjacent = out.size() == starter + 1;
      const std::uint8_t prev = adjacent ? 0 : ccc(out.back());
      if (adjacent || (prev != 0 && prev < cc)) {
        // The composite replaces the starter and c is dropped, so a later mark is tried against
        // the new composite.
        if (char32_t composite = compose(out[starter], c)) {
          out[starter] = composite;
          continue;
        }
      }
    }
    // A starter that did not compose becomes the new starter.
    if (cc == 0) starter = out.size();
    out.push_back(c);
  }
  text = std::move(out);
}

// ---------------------------------------------------------------- Punycode

bool punycode_encode(std::u32string_view label, std::string& out) {
  // The output follows whatever the caller put in out; ASCII code points are copied first, in
  // order, with a '-' after them only if there were any.
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  std::uint32_t basic = 0;
  for (char32_t c : label) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++basic;
    }
  }
  std::uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  const auto length = static_cast<std::uint32_t>(label.size());
  while (handled < length) {
    std::uint32_t m = kMaxInt;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    // Checks that delta + (m - n) * (handled + 1) fits in 32 bits, where m is the smallest code
    // point not yet handled; if not, the label is refused.
    if (m - n > (kMaxInt - delta) / (handled + 1)) return false;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      // Each smaller code point adds one step; delta wrapping to 0 is the overflow case.
      if (c < n && ++delta == 0) return false;
      if (c == n) {
        std::uint32_t q = delta;
        // Example, "münchen": "mnchen-", then delta = (252 - 128) * 7 + 1 = 869 at ü, written as
        // digits 29, 24, 0, i.e. "3ya".
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) break;
          out.push_back(encode_digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(encode_digit(q));
        // bias adapts after each code point written; the first adaptation is the one where handled
        // still equals basic.
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return true;
}

bool punycode_decode(std::string_view input, std::u32string& out) {
  out.clear();
  std::size_t in = 0;
  // Everything before the last '-' is the basic part, copied and required to be ASCII; without a
  // '-' the whole input is deltas.
  const std::size_t dash = input.rfind('-');
  if (dash != std::string_view::npos) {
    for (std::size_t i = 0; i < dash; ++i) {
      const auto c = static_cast<unsigned char>(input[i]);
      if (c >= 0x80) return false;
      out.push_back(c);
    }
    in = dash + 1;
  }
  // i is the insertion state: its quotient by the current length advances n and the remainder
  // gives the position.
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return false;
      const char c = input[in++];
      std::uint32_t digit;
      if (c >= 'a' && c <= 'z') {
        digit = static_cast<std::uint32_t>(c - 'a');
      } else if (c >= 'A' && c <= 'Z') {
        digit = static_cast<std::uint32_t>(c - 'A');
      } else if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0') + 26;
      } else {
        return false;
      }
      // Both multiplications are guarded so that i and w fit in 32 bits; an overflow refuses the
      // input.
      if (digit > (kMaxInt - i) / w) return false;
      i += digit * w;
      const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return false;
      w *= kBase - t;
    }
    // Example, "mnchen-3ya": digits 29, 24, 0 give i = 29 + 24 * 35 = 869; with 7 points n = 128 +
    // 124 = U+00FC at position 1, giving "münchen".
    const auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMaxInt - n) return false;
    n += i / points;
    i %= points;
    // Values beyond the scalar range, surrogates and code points below 0x80, which belong in the
    // basic part, are refused.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < 0x80) return false;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

// ---------------------------------------------------------------- ToASCII

std::optional<std::string> uts46_to_ascii(std::u32string_view domain) {
  // 1. Map.
  std::u32string mapped;
  mapped.reserve(domain.size());
  // Valid code points are kept, ignored ones dropped and mapped ones replaced; one disallowed code
  // point refuses the whole domain.
  for (char32_t c : domain) {
    std::u32string_view mapping;
    switch (map_status(c, &mapping)) {
      case kValid:
        mapped.push_back(c);
        break;
      case kIgnored:
        break;
      case kMapped:
        mapped.append(mapping);
        break;
      case kDisallowed:
        return std::nullopt;
    }
  }
  // 2. Normalise.
  to_nfc(mapped);
  // 3. Break into labels; 4. convert and validate each.
  std::string out;
  out.reserve(mapped.size() + 8);
  std::u32string decoded;
  bool bidi_domain = false;
  bool bidi_labels_ok = true;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = mapped.find(U'.', start);
    const bool last = dot == std::u32string::npos;
    if (last) dot = mapped.size();
    std::u32string label = mapped.substr(start, dot - start);
    // An "xn--" label must be all ASCII and decode to a non-empty text that is not all ASCII,
    // checked with NFC; the label itself, not its decoding, goes to the output.
    if (starts_with_xn(label)) {
      std::string ascii;
      for (char32_t c : label) {
        if (c >= 0x80) return std::nullopt;
        ascii.push_back(static_cast<char>(c));
      }
      if (!punycode_decode(std::string_view(ascii).substr(4), decoded)) return std::nullopt;
      if (decoded.empty() ||
          std::all_of(decoded.begin(), decoded.end(), [](char32_t c) { return c < 0x80; })) {
        return std::nullopt;
      }
      if (!label_ok(decoded, true)) return std::nullopt;
      out += ascii;
      // Bidi findings are gathered for every label and judged only at the end, since a later RTL
      // label can make an earlier failure count.
      if (is_rtl_label(decoded)) bidi_domain = true;
      if (!bidi_rule_ok(decoded)) bidi_labels_ok = false;
    } else {
      // Other labels are checked as mapped; all-ASCII ones are copied and the rest encoded after
      // "xn--", so "münchen" becomes "xn--mnchen-3ya".
      if (!label_ok(label, false)) return std::nullopt;
      if (std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; })) {
        for (char32_t c : label)
          out.push_back(static_cast<char>(c));
      } else {
        out += "xn--";
        if (!punycode_encode(label, out)) return std::nullopt;
      }
      if (is_rtl_label(label)) bidi_domain = true;
      if (!bidi_rule_ok(label)) bidi_labels_ok = false;
    }
    // Empty labels add nothing, so a doubled or trailing dot stays in the output.
    if (last) break;
    out.push_back('.');
    start = dot + 1;
  }
  // E.g. an LTR label that fails condition 6 is refused only in a domain that also holds an RTL
  // label.
  if (bidi_domain && !bidi_labels_ok) return std::nullopt;
  return out;
}

}  // namespace parlix::shell::url_detail
