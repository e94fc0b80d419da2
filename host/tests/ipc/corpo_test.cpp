// The arguments of a call read from its body: always what the strict JSON reader makes of the
// same bytes, a long string member that keeps the body's storage, and, when only some members
// are wanted, the others checked as strictly but never built.
#include <gtest/gtest.h>

#include <string>

#include "corpo_atteso.hpp"
#include "shell/request_body.hpp"

namespace parlix::shell {
namespace {

using nlohmann::json;

using prova::kMembriLetti;

// Each body is read four times: as usual, and with every string member taken as a long one,
// which unescapes it in place; each with every member, and with only those that the attachment
// command reads.
void expect_as_reference(const std::string& body) {
  const Payload expected = prova::atteso(body);
  EXPECT_EQ(payload_from_body(body), expected) << body;
  EXPECT_EQ(payload_from_body(body, 0), expected) << "in place: " << body;
  const Payload kept = prova::atteso_solo_letti(expected);
  EXPECT_EQ(members_from_body(body, kMembriLetti), kept) << "kept: " << body;
  EXPECT_EQ(members_from_body(body, kMembriLetti, 0), kept) << "kept, in place: " << body;
}

TEST(CorpoRichiesta, ComeIlLettoreJson) {
  const std::string bodies[] = {
      // Objects as the page sends them, and the forms the reader also takes.
      "{}",
      " \t\r\n{ } \n",
      "\xEF\xBB\xBF{\"a\":1}",
      R"({"nome":"foto.jpg","b64":"AAEC"})",
      R"({"n":0,"m":-0.5e3,"v":true,"f":false,"z":null,"big":18446744073709551615})",
      R"({"d":[1,"]",{"x":"}\"{"}],"e":{"f":[]},"g":[[[]]]})",
      R"({"t":"\u00e8\ud83d\ude00\n\"\\\/\b\f\r\t\u0000","u":"\u00E8"})",
      "{\"t\":\"è😀 ĳ\"}",
      R"({"a":1,"a":"due","b":2})",
      R"({"":"vuota","chiave con \"virgolette\"":1})",
      // Not objects: read whole by the library.
      R"("solo")",
      "[1,2]",
      "5",
      "null",
      "",
      "   ",
      // Not JSON: the raw bytes.
      R"({"a":1,})",
      R"({"a"})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":tru})",
      R"({"a":"x")",
      R"({"a":[1,})",
      R"({"a":[1}})",
      R"({"a":1}x)",
      R"({"a":1}{})",
      R"({"a":1 "b":2})",
      R"({a:1})",
      R"({"a":'x'})",
      R"({"a":"\ud800"})",
      R"({"a":"\ud800\u0041"})",
      R"({"a":"\udc00"})",
      R"({"a":"\x"})",
      R"({"a":"\u12G4"})",
      "{\"a\":\"\x01\"}",
      "{\"a\":\"\t\"}",
      "{\"a\":\"\xC0\x80\"}",
      "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":\"\xF4\x90\x80\x80\"}",
      "{\"a\":\"\xE2\x82\"}",
      "{\"a\":\xEF\xBB\xBF"
      "1}",
      "\xEF\xBB{}",
      "{\"a\":/*x*/1}",
      // Members only checked when not kept: every kind of value, nested and at the edges of
      // what the reader takes.
      R"({"nome":"a.txt","x":[0,-0,1.5e-3,-2E+2,true,false,null,"s",{"k":[{}]},[]],"b64":"QQ=="})",
      R"({"x":{"nome":"dentro","b64":"QQ=="},"nome":"fuori"})",
      R"({"n\u006fme":"escape nella chiave","b64x":"no","nom":"no"})",
      R"({"nome":[1,[2]],"b64":{"a":1}})",
      R"({"x":1e308,"y":1.7976931348623157e308,"z":-1e-400,"w":123456789012345678901234567890})",
      R"({"x":1e309})",
      R"({"x":-1.7976931348623159e308})",
      R"({"x":[1,2,]})",
      R"({"x":[1 2]})",
      R"({"x":{"a"}})",
      R"({"x":{"a":1,}})",
      R"({"x":{1:2}})",
      R"({"x":[}})",
      R"({"x":{]})",
      R"({"x":[-]})",
      R"({"x":[-a]})",
      R"({"x":[.5]})",
      R"({"x":[5.]})",
      R"({"x":[1e]})",
      R"({"x":[1e+]})",
      R"({"x":[+1]})",
      R"({"x":[01]})",
      R"({"x":[0x1]})",
      R"({"x":[nul]})",
      R"({"x":[truefalse]})",
      R"({"x":[NaN]})",
      R"({"x":["\ud800"]})",
      "{\"x\":[\"\x01\"]}",
      "{\"x\":[\xEF\xBB\xBF]}",
      // Bodies that are not objects, when only some members are wanted.
      "[0,0,0]",
      "\"testo\"",
      "1e400",
      "[1,2",
  };
  for (const std::string& body : bodies)
    expect_as_reference(body);
  expect_as_reference(std::string("{\"a\":\"x\0y\"}", 11));
  expect_as_reference(std::string("{\"a\":1}\0", 8));
  expect_as_reference(std::string("{\"a\":1} \0x", 10));
  expect_as_reference(std::string("{\"a\":1\0}", 8));
  expect_as_reference(std::string("{\"x\":[1\0]}", 10));
  expect_as_reference(std::string("[1]\0", 4));
  // Numbers far too long for a double, and zeros and fractions that still fit.
  const std::string digits(400, '7');
  for (const std::string& number : std::vector<std::string>{
           digits, "-" + digits, "0." + digits, "0." + std::string(400, '0') + "1",
           digits + "e-400", "0.0" + digits + "e310", "1e99999999999999999999",
           "1e-99999999999999999999", "0e99999999999999999999"})
    expect_as_reference(R"({"x":)" + number + R"(,"nome":)" + number + "}");
}

std::string base64_text(std::size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(length, 'A');
  for (std::size_t i = 0; i < length; ++i)
    text[i] = kAlphabet[(i * 7 + i / 64) % 64];
  return text;
}

TEST(CorpoRichiesta, IlTestoLungoTieneLaMemoriaDelCorpo) {
  const std::string b64 = base64_text(3 * kLongStringMember);
  std::string body = R"({"nome":"foto.jpg","b64":")" + b64 + R"(","x":[1]})";
  const char* storage = body.data();
  const Payload payload = payload_from_body(std::move(body));
  ASSERT_TRUE(std::holds_alternative<json>(payload));
  const json& args = std::get<json>(payload);
  EXPECT_EQ(args, json({{"nome", "foto.jpg"}, {"b64", b64}, {"x", {1}}}));
  EXPECT_EQ(args["b64"].get_ref<const std::string&>().data(), storage);
}

TEST(CorpoRichiesta, TestiLunghiConEscapeERipetuti) {
  const std::string lungo = base64_text(kLongStringMember + 5);
  const std::string con_escape = R"(\/)" + lungo + R"(\u00e8\ud83d\ude00\n)";
  const std::string bodies[] = {
      R"({"b64":")" + con_escape + R"("})",
      R"({"a":")" + lungo + R"(","b":")" + lungo + R"("})",
      R"({"b64":")" + lungo + R"(","b64":"corto"})",
      R"({"b64":"corto","b64":")" + lungo + R"("})",
      R"({"b64":[")" + lungo + R"("]})",
  };
  for (const std::string& body : bodies)
    expect_as_reference(body);
}

TEST(CorpoRichiesta, UnCorpoNonValidoArrivaIntatto) {
  // The long string is checked, and the body found invalid after it, before anything is
  // written over: the bytes handed on are those that arrived.
  const std::string lungo = base64_text(kLongStringMember + 3);
  for (const std::string& body :
       {R"({"b64":")" + lungo + R"(",})", R"({"b64":")" + lungo + R"(\n"} x)"}) {
    EXPECT_EQ(payload_from_body(body),
              Payload(std::vector<std::uint8_t>(body.begin(), body.end())));
  }
}

// Members that are not kept are only checked, however deep or long: the arguments hold the
// kept ones alone, and the long Base64 text still keeps the body's storage.
TEST(CorpoRichiesta, IMembriNonLettiSonoSoloControllati) {
  constexpr std::size_t kDepth = 1'000'000;
  const std::string b64 = base64_text(2 * kLongStringMember);
  std::string alternating;
  for (std::size_t i = 0; i < kDepth; ++i)
    alternating += i % 2 ? R"([{"a":)" : "[";
  alternating += "0";
  for (std::size_t i = kDepth; i-- > 0;)
    alternating += i % 2 ? "}]" : "]";
  std::string zeros = "[0";
  for (std::size_t i = 1; i < 3'000'000; ++i)
    zeros += ",0";
  zeros += "]";
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  struct Case {
    std::string name, value;
    bool valid;
  };
  const Case cases[] = {
      {"deep", deep, true},
      {"alternating", alternating, true},
      {"many values", zeros, true},
      {"long key", "{\"" + std::string(1 << 20, 'k') + "\":1}", true},
      {"one closer short", std::string(kDepth, '[') + std::string(kDepth - 1, ']'), false},
      {"closers swapped", std::string(kDepth, '[') + "}" + std::string(kDepth - 1, ']'), false},
      {"bad value deep inside", std::string(kDepth, '[') + "01" + std::string(kDepth, ']'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = R"({"x":)" + c.value + R"(,"nome":"foto.jpg","b64":")" + b64 + R"("})";
    const char* storage = body.data();
    const Payload payload = members_from_body(std::move(body), kMembriLetti);
    if (!c.valid) {
      // Not JSON: a bytes payload, and no second copy of the body in it.
      EXPECT_EQ(payload, Payload(std::vector<std::uint8_t>()));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<json>(payload));
    const json& args = std::get<json>(payload);
    EXPECT_EQ(args, json({{"nome", "foto.jpg"}, {"b64", b64}}));
    EXPECT_EQ(args["b64"].get_ref<const std::string&>().data(), storage);
  }
  // The same values kept, or as the whole body, are checked alike and give their kind only.
  EXPECT_EQ(members_from_body(R"({"nome":)" + deep + "}", kMembriLetti),
            Payload(json({{"nome", json::array()}})));
  EXPECT_EQ(members_from_body(alternating, kMembriLetti), Payload(json()));
  EXPECT_EQ(members_from_body(cases[4].value, kMembriLetti), Payload(std::vector<std::uint8_t>()));
}

}  // namespace
}  // namespace parlix::shell
