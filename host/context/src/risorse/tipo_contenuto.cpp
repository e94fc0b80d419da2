/*
 * Chooses a Content-Type string for a served file. tipo_contenuto lowercases the path's extension
 * and returns a fixed type for a short list of extensions. Otherwise it runs the body through
 * kFirme in order and returns the first match. Failing that, a few extensions map to types and
 * anything else is text/html. The signature tests build on ha, which compares bytes at an offset
 * only when the body is long enough.
 */
#include "tipo_contenuto.hpp"

#include <algorithm>
#include <string>

namespace parlix::context {

namespace {

using namespace std::string_view_literals;
using Corpo = std::span<const std::uint8_t>;

// Length is checked first, so short bodies just fail: ha(b, 257, "ustar") needs at least 262
// bytes. Each char is compared as an unsigned byte, so escapes above 0x7F match too.
bool ha(Corpo b, std::size_t da, std::string_view magia) {
  return b.size() >= da + magia.size() &&
         std::equal(magia.begin(), magia.end(), b.begin() + static_cast<std::ptrdiff_t>(da),
                    [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

// ISO base media files: "ftyp" at 4 and the major brand at 8.
bool marca(Corpo b, std::string_view m) {
  // Only as many bytes as m holds are compared, so the three-character "M4V" and "3gp" match any
  // brand beginning with them.
  return ha(b, 4, "ftyp") && ha(b, 8, m);
}

bool riff(Corpo b, std::string_view forma) {
  // The four bytes at offset 4 are skipped; only the form tag at 8 decides.
  return ha(b, 0, "RIFF") && ha(b, 8, forma);
}

bool matroska(Corpo b) {
  return ha(b, 0, "\x1A\x45\xDF\xA3");
}

bool webm(Corpo b) {
  if (!matroska(b)) return false;
  // Only the first 64 bytes are searched. Because webm comes before matroska in kFirme, a body
  // containing "webm" is typed video/webm and other bodies with that opening fall through to
  // video/x-matroska.
  const auto testa = b.first(std::min<std::size_t>(b.size(), 64));
  constexpr std::string_view tipo = "webm";
  return std::search(testa.begin(), testa.end(), tipo.begin(), tipo.end(),
                     [](std::uint8_t c, char m) { return c == static_cast<std::uint8_t>(m); }) !=
         testa.end();
}

bool spazio(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

Corpo senza_spazi(Corpo b) {
  std::size_t i = 0;
  while (i < b.size() && spazio(b[i]))
    ++i;
  return b.subspan(i);
}

// Only body bytes are lowercased, so s must already be lowercase, as every entry of etichette is.
bool inizia_ascii_ci(Corpo b, std::string_view s) {
  return b.size() >= s.size() &&
         std::equal(s.begin(), s.end(), b.begin(), [](char m, std::uint8_t c) {
           const auto l = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
           return static_cast<std::uint8_t>(m) == l;
         });
}

// A markup start, followed by a blank or ">", after leading white space.
bool html(Corpo b) {
  constexpr std::string_view etichette[] = {"<!doctype html",
                                            "<html",
                                            "<head",
                                            "<script",
                                            "<iframe",
                                            "<h1",
                                            "<div",
                                            "<font",
                                            "<table",
                                            "<a",
                                            "<style",
                                            "<title",
                                            "<b",
                                            "<body",
                                            "<br",
                                            "<p",
                                            "<!--"};
  const Corpo t = senza_spazi(b);
  // The tag must be followed by a space or ">": "<a>" matches and "<abbr" does not. "<body>" is
  // caught by its own entry, since "<b" fails on "o". A tab or newline after the tag does not
  // count.
  return std::any_of(std::begin(etichette), std::end(etichette), [&](std::string_view e) {
    return inizia_ascii_ci(t, e) && t.size() > e.size() &&
           (t[e.size()] == ' ' || t[e.size()] == '>');
  });
}

// A plain function pointer, which captureless lambdas convert to, lets kFirme be a constexpr
// array.
struct Firma {
  std::string_view tipo;
  bool (*corrisponde)(Corpo);
};

// Order matters: the first match decides, and some formats share a container.
constexpr Firma kFirme[] = {
    // Application formats.
    {"application/wasm", [](Corpo b) { return ha(b, 0, "\0asm"sv); }},
    {"application/x-executable",
     [](Corpo b) {
       // The literal is split so the hex escape ends after 7F; written as one, the escape would
       // also swallow E and F as hex digits.
       return ha(b, 0,
                 "\x7F"
                 "ELF");
     }},
    {"application/vnd.microsoft.portable-executable", [](Corpo b) { return ha(b, 0, "MZ"); }},
    // E-books.
    {"application/epub+zip",
     [](Corpo b) { return ha(b, 0, "PK\x03\x04") && ha(b, 30, "mimetypeapplication/epub+zip"); }},
    {"application/x-mobipocket-ebook", [](Corpo b) { return ha(b, 60, "BOOKMOBI"); }},
    // Images.
    {"image/jpeg", [](Corpo b) { return ha(b, 0, "\xFF\xD8\xFF"); }},
    {"image/png", [](Corpo b) { return ha(b, 0, "\x89PNG\r\n\x1A\n"); }},
    {"image/gif", [](Corpo b) { return ha(b, 0, "GIF87a") || ha(b, 0, "GIF89a"); }},
    {"image/webp", [](Corpo b) { return riff(b, "WEBP"); }},
    {"image/tiff", [](Corpo b) { return ha(b, 0, "II*\0"sv) || ha(b, 0, "MM\0*"sv); }},
    {"image/bmp", [](Corpo b) { return ha(b, 0, "BM"); }},
    {"image/vnd.microsoft.icon", [](Corpo b) { return ha(b, 0, "\0\0\1\0"sv); }},
    {"image/avif", [](Corpo b) { return marca(b, "avif") || marca(b, "avis"); }},
    {"image/heif",
     [](Corpo b) { return marca(b, "heic") || marca(b, "heix") || marca(b, "mif1"); }},
    {"image/jxl",
     [](Corpo b) { return ha(b, 0, "\xFF\x0A") || ha(b, 0, "\0\0\0\x0CJXL \r\n\x87\n"sv); }},
    {"image/vnd.adobe.photoshop", [](Corpo b) { return ha(b, 0, "8BPS"); }},
    // Video.
    {"video/quicktime", [](Corpo b) { return marca(b, "qt  "); }},
    {"video/x-m4v", [](Corpo b) { return marca(b, "M4V"); }},
    {"video/3gpp", [](Corpo b) { return marca(b, "3gp"); }},
    {"video/mp4",
     [](Corpo b) {
       return marca(b, "isom") || marca(b, "iso2") || marca(b, "mp41") || marca(b, "mp42") ||
              marca(b, "avc1") || marca(b, "dash");
     }},
    {"video/webm", webm},
    {"video/x-matroska", matroska},
    {"video/x-msvideo", [](Corpo b) { return riff(b, "AVI "); }},
    {"video/mpeg", [](Corpo b) { return ha(b, 0, "\0\0\1\xBA"sv) || ha(b, 0, "\0\0\1\xB3"sv); }},
    {"video/x-flv", [](Corpo b) { return ha(b, 0, "FLV\x01"); }},
    // Audio.
    {"audio/midi", [](Corpo b) { return ha(b, 0, "MThd"); }},
    {"audio/mpeg",
     [](Corpo b) {
       // These short openings catch any body starting with the same two or three bytes, unless an
       // earlier entry matched first.
       return ha(b, 0, "ID3") || ha(b, 0, "\xFF\xFB") || ha(b, 0, "\xFF\xF3") ||
              ha(b, 0, "\xFF\xF2");
     }},
    {"audio/m4a", [](Corpo b) { return marca(b, "M4A "); }},
    {"audio/ogg", [](Corpo b) { return ha(b, 0, "OggS"); }},
    {"audio/x-flac", [](Corpo b) { return ha(b, 0, "fLaC"); }},
    {"audio/x-wav", [](Corpo b) { return riff(b, "WAVE"); }},
    {"audio/x-aiff", [](Corpo b) { return ha(b, 0, "FORM") && ha(b, 8, "AIFF"); }},
    {"audio/amr", [](Corpo b) { return ha(b, 0, "#!AMR\n"); }},
    {"audio/aac", [](Corpo b) { return ha(b, 0, "\xFF\xF1") || ha(b, 0, "\xFF\xF9"); }},
    // Fonts.
    {"application/font-woff", [](Corpo b) { return ha(b, 0, "wOFF") || ha(b, 0, "wOF2"); }},
    {"application/font-sfnt", [](Corpo b) { return ha(b, 0, "\0\1\0\0\0"sv) || ha(b, 0, "OTTO"); }},
    // Documents.
    {"application/pdf", [](Corpo b) { return ha(b, 0, "%PDF"); }},
    {"application/rtf", [](Corpo b) { return ha(b, 0, "{\\rtf"); }},
    {"application/postscript", [](Corpo b) { return ha(b, 0, "%!"); }},
    // Archives.
    {"application/zip",
     [](Corpo b) {
       // The first opening is also the one epub tests. epub sits earlier in kFirme, so its extra
       // check at offset 30 decides before this entry.
       return ha(b, 0, "PK\x03\x04") || ha(b, 0, "PK\x05\x06") || ha(b, 0, "PK\x07\x08");
     }},
    {"application/x-tar", [](Corpo b) { return ha(b, 257, "ustar"); }},
    {"application/vnd.rar", [](Corpo b) { return ha(b, 0, "Rar!\x1A\x07"); }},
    {"application/gzip", [](Corpo b) { return ha(b, 0, "\x1F\x8B\x08"); }},
    {"application/x-bzip2", [](Corpo b) { return ha(b, 0, "BZh"); }},
    {"application/x-7z-compressed", [](Corpo b) { return ha(b, 0, "7z\xBC\xAF\x27\x1C"); }},
    {"application/x-xz",
     [](Corpo b) {
       // The split ends the escape before "7", itself a hex digit. The sv suffix keeps the
       // embedded NUL; a plain literal would convert through const char* and stop there.
       return ha(b, 0,
                 "\xFD"
                 "7zXZ\0"sv);
     }},
    {"application/zstd", [](Corpo b) { return ha(b, 0, "\x28\xB5\x2F\xFD"); }},
    {"application/vnd.sqlite3", [](Corpo b) { return ha(b, 0, "SQLite format 3\0"sv); }},
    // Text formats last: their openings are the weakest evidence.
    {"text/html", html},
    {"text/xml", [](Corpo b) { return inizia_ascii_ci(senza_spazi(b), "<?xml"); }},
    {"text/x-shellscript", [](Corpo b) { return ha(b, 0, "#!/"); }},
};

// Extensions whose type is certain without looking at the body.
std::string_view tipo_sicuro(std::string_view est) {
  // An empty view means no fixed type, and the caller tests for it.
  if (est == "css" || est == "less" || est == "sass" || est == "styl") return "text/css";
  if (est == "csv") return "text/csv";
  if (est == "html") return "text/html";
  if (est == "js" || est == "mjs") return "text/javascript";
  if (est == "json") return "application/json";
  if (est == "jsonld") return "application/ld+json";
  if (est == "svg") return "image/svg+xml";
  if (est == "txt") return "text/plain";
  return {};
}

}  // namespace

std::string_view tipo_contenuto(std::string_view percorso, Corpo corpo) {
  // With no dot the whole path counts as the extension, so "docs" gives est "docs", which matches
  // nothing.
  const auto punto = percorso.rfind('.');
  std::string est(punto == std::string_view::npos ? percorso : percorso.substr(punto + 1));
  // Only ASCII letters are lowered, so "PNG" and "png" give the same result.
  for (char& c : est) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  // A fixed type wins over the body: "x.svg" is image/svg+xml whatever its bytes.
  if (auto t = tipo_sicuro(est); !t.empty()) return t;
  for (const Firma& f : kFirme) {
    if (f.corrisponde(corpo)) return f.tipo;
  }
  // These extensions apply only when no signature matched; an .ico file without the header tested
  // above still gets the icon type.
  if (est == "bin") return "application/octet-stream";
  if (est == "ico") return "image/vnd.microsoft.icon";
  if (est == "mp4") return "video/mp4";
  if (est == "rtf") return "application/rtf";
  // An unknown extension with no matching signature, or no extension at all, is served as
  // text/html.
  return "text/html";
}

}  // namespace parlix::context
