// The pure parts of saving: the strict Base64 decoder and the making of file names.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "allegati/allegati.hpp"
#include "testo/utf8.hpp"
#include "base64_prova.hpp"

namespace parlix::host::allegati {
namespace {

struct CasoBase64 {
  std::string testo;
  // nullopt means the decoder must refuse the text.
  std::optional<std::string> atteso;
};

class Base64 : public testing::TestWithParam<CasoBase64> {};

TEST_P(Base64, DecodificaSoloLaFormaCanonica) {
  EXPECT_EQ(decodifica_base64(GetParam().testo), GetParam().atteso);
}

// Trailing bits must be zero. "f" needs only the top two bits of the second character, 'g' (32,
// 100000b), so 'h' (33) sets a dropped bit. In "Zm9=", '9' is 61 (111101b), whose low two bits
// would be dropped, while '8' (60) in "Zm8=" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Casi, Base64,
    testing::Values(CasoBase64{"", ""}, CasoBase64{"Zg==", "f"}, CasoBase64{"Zm8=", "fo"},
                    CasoBase64{"Zm9v", "foo"}, CasoBase64{"Zm9vYmFy", "foobar"},
                    CasoBase64{"+/8=", "\xFB\xFF"}, CasoBase64{"AAAA", std::string(3, '\0')},
                    // padding missing, short or misplaced
                    CasoBase64{"Zg", std::nullopt}, CasoBase64{"Zm8", std::nullopt},
                    CasoBase64{"Zg=", std::nullopt}, CasoBase64{"Zg==Zg==", std::nullopt},
                    CasoBase64{"====", std::nullopt}, CasoBase64{"A===", std::nullopt},
                    CasoBase64{"=Zg=", std::nullopt}, CasoBase64{"Z=g=", std::nullopt},
                    // bits after the data not zero
                    CasoBase64{"Zh==", std::nullopt}, CasoBase64{"Zm9=", std::nullopt},
                    // characters outside the alphabet
                    CasoBase64{"Zm9v\n", std::nullopt}, CasoBase64{"Zm9v\nYmFy", std::nullopt},
                    CasoBase64{"Zm 9", std::nullopt}, CasoBase64{"-_8=", std::nullopt},
                    CasoBase64{"Zm9\xC3", std::nullopt},
                    CasoBase64{std::string("Zm\0v", 4), std::nullopt}));

// Prefixes of 0, 37, 74, 111, 148, 185 and 222 bytes: their lengths modulo 3 cover every padding
// case.
TEST(Base64, RitrovaOgniByte) {
  std::string tutti;
  for (int i = 0; i < 256; ++i)
    tutti += static_cast<char>(i);
  for (std::size_t n = 0; n <= tutti.size(); n += 37)
    EXPECT_EQ(decodifica_base64(prova::codifica_base64(tutti.substr(0, n))), tutti.substr(0, n));
}

struct CasoLimita {
  std::string testo;
  // `caratteri` caps code points and `byte` caps bytes; the result is the longest prefix within
  // both.
  std::size_t caratteri, byte;
  std::string atteso;
};

class LimitaNome : public testing::TestWithParam<CasoLimita> {};

TEST_P(LimitaNome, TagliaSuUnConfineDiCarattere) {
  const auto& c = GetParam();
  EXPECT_EQ(limita_nome(c.testo, c.caratteri, c.byte), c.atteso);
}

// "é" takes two bytes, so a one-byte limit leaves nothing; 😀 takes four, so seven bytes hold one.
INSTANTIATE_TEST_SUITE_P(
    Casi, LimitaNome,
    testing::Values(CasoLimita{"abc", 0, 10, ""}, CasoLimita{"abc", 2, 10, "ab"},
                    CasoLimita{"abc", 10, 2, "ab"}, CasoLimita{"abc", 10, 10, "abc"},
                    CasoLimita{"é", 5, 1, ""}, CasoLimita{"aé", 5, 2, "a"},
                    CasoLimita{"aéb", 2, 10, "aé"}, CasoLimita{"😀😀", 5, 7, "😀"},
                    // a combining mark is a character of its own
                    CasoLimita{"e\u0301x", 1, 10, "e"}));

struct CasoNome {
  std::string nome;
  std::string atteso;
};

class PulisciNome : public testing::TestWithParam<CasoNome> {};

TEST_P(PulisciNome, DaUnNomeSicuro) {
  EXPECT_EQ(pulisci_nome(GetParam().nome), GetParam().atteso);
}

// Slashes are removed but dots stay, so "../../x" gives "....x". In "a\xFF\xC3(b" each ill-formed
// run becomes one U+FFFD and '(' survives. Reserved stems are matched without regard to case, also
// with a trailing blank ("Con ") or the digits ¹²³, but not COM0, COM10, ⁴ or full-width letters.
INSTANTIATE_TEST_SUITE_P(
    Casi, PulisciNome,
    testing::Values(
        CasoNome{"foto.jpg", "foto.jpg"}, CasoNome{"../../x", "....x"}, CasoNome{"..", "allegato"},
        CasoNome{"...", "allegato"}, CasoNome{".", "allegato"}, CasoNome{" .", "allegato"},
        CasoNome{"", "allegato"}, CasoNome{"\x01\x02\x1F", "allegato"},
        CasoNome{"a:b?c.txt", "abc.txt"}, CasoNome{"\"*/:<>?\\|x", "x"},
        CasoNome{"a\tb\nc\r.txt", "abc.txt"}, CasoNome{"a\x7F\u0085\u009Fb", "ab"},
        CasoNome{"rapporto.pdf. . .", "rapporto.pdf"}, CasoNome{"  nome  ", "nome"},
        CasoNome{"\u00A0\u3000nome.txt\u2003\u2029", "nome.txt"},
        // a blank left at the end by the trimming order goes too
        CasoNome{"a .\u00A0", "a"},
        // inner white space other than the removed characters stays
        CasoNome{"a\u00A0b c", "a\u00A0b c"}, CasoNome{"a\xFF\xC3(b", "a\uFFFD\uFFFD(b"},
        // reserved device names, on the exact stem
        CasoNome{"CON.txt", "_CON.txt"}, CasoNome{"con.txt", "_con.txt"},
        CasoNome{"Con .tar.gz", "_Con .tar.gz"}, CasoNome{"aux", "_aux"}, CasoNome{"lpt¹", "_lpt¹"},
        CasoNome{"Com³.log", "_Com³.log"}, CasoNome{"conin$.x", "_conin$.x"},
        CasoNome{"CONOUT$", "_CONOUT$"}, CasoNome{"nul.", "_nul"},
        CasoNome{"COM10.txt", "COM10.txt"}, CasoNome{"COM0", "COM0"},
        CasoNome{"CONSOLE", "CONSOLE"}, CasoNome{".con", ".con"}, CasoNome{"LPT⁴", "LPT⁴"},
        CasoNome{"ＣＯＮ", "ＣＯＮ"}));

// Concatenates n copies of s; n 0 gives an empty string.
std::string ripeti(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

// These figures fit limits of 150 characters and 240 bytes: 60 × 4 and 120 × 2 bytes are 240.
TEST(PulisciNome, RispettaILimitiDiCaratteriEByte) {
  EXPECT_EQ(pulisci_nome(std::string(300, 'a')), std::string(150, 'a'));
  EXPECT_EQ(pulisci_nome(ripeti("😀", 100)), ripeti("😀", 60));
  EXPECT_EQ(pulisci_nome(ripeti("é", 150)), ripeti("é", 120));
  // The cut comes before the trailing dots and blanks are removed.
  EXPECT_EQ(pulisci_nome(std::string(148, 'a') + " . x"), std::string(148, 'a'));
  // A reserved name that fills the limits keeps within them once "_" is added.
  const std::string riservato = "CON." + std::string(200, 'b');
  // Cut first to 149 characters, "CON." plus 145 'b', so that "_" brings it to 150.
  EXPECT_EQ(pulisci_nome(riservato), "_CON." + std::string(145, 'b'));
  // 5 + 117 × 2 = 239 bytes, while 118 × 'é' would give 241, past 240.
  EXPECT_EQ(pulisci_nome("AUX." + ripeti("é", 150)), "_AUX." + ripeti("é", 117));
}

struct CasoCandidato {
  std::string nome;
  // k 0 adds no number.
  std::uint32_t k;
  std::string atteso;
};

class NomeCandidato : public testing::TestWithParam<CasoCandidato> {};

TEST_P(NomeCandidato, NumeraPrimaDellEstensione) {
  const auto& c = GetParam();
  const std::string candidato = nome_candidato(c.nome, c.k);
  EXPECT_EQ(candidato, c.atteso);
  // Besides the expected text, every candidate must already be within both limits, so a further
  // cut would leave it unchanged.
  EXPECT_LE(candidato.size(), MAX_BYTE_NOME);
  EXPECT_EQ(limita_nome(candidato, MAX_CARATTERI_NOME, MAX_BYTE_NOME), candidato);
}

// The number goes before the last dot, so "archivio.tar.gz" gives "archivio.tar (1).gz". A leading
// dot is not an extension, and "a." keeps its empty one. 146 'a' plus ".jpg" is 150 characters, so
// " (1)" takes four of the stem: 142. 58 emoji plus " (12)" is 237 bytes; 59 would be 241.
INSTANTIATE_TEST_SUITE_P(
    Casi, NomeCandidato,
    testing::Values(
        CasoCandidato{"foto.jpg", 0, "foto.jpg"}, CasoCandidato{"foto.jpg", 1, "foto (1).jpg"},
        CasoCandidato{"foto", 2, "foto (2)"},
        CasoCandidato{"archivio.tar.gz", 1, "archivio.tar (1).gz"},
        CasoCandidato{".profile", 1, ".profile (1)"}, CasoCandidato{"a.", 3, "a (3)."},
        CasoCandidato{"x.txt", 4294967295u, "x (4294967295).txt"},
        // the stem gives way so that a short extension stays whole
        CasoCandidato{std::string(146, 'a') + ".jpg", 1, std::string(142, 'a') + " (1).jpg"},
        CasoCandidato{ripeti("😀", 60), 12, ripeti("😀", 58) + " (12)"},
        // a long extension is cut too, and the stem keeps at least one character
        CasoCandidato{"a." + std::string(148, 'b'), 1, "a (1)." + std::string(144, 'b')},
        CasoCandidato{"a." + std::string(148, 'b'), 4294967295u,
                      "a (4294967295)." + std::string(135, 'b')},
        CasoCandidato{"a." + ripeti("é", 119), 7, "a (7)." + ripeti("é", 115)}));

// One ill-formed string for each rejection in `leggi`: a C0 lead, ED with a second byte above 9F,
// F4 with a second byte above 8F, a cut sequence and a lone continuation byte.
TEST(Utf8, SpaziEValidita) {
  EXPECT_EQ(utf8::senza_spazi("\u2028 \t a b \u205F\u1680"), "a b");
  // U+200B is not in the list that `spazio` checks, so it stays.
  EXPECT_EQ(utf8::senza_spazi("\u200B"), "\u200B");  // zero width space is not White_Space
  EXPECT_TRUE(utf8::valido("aé😀"));
  for (std::string errato : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
    EXPECT_FALSE(utf8::valido(errato)) << errato;
}

}  // namespace
}  // namespace parlix::host::allegati
