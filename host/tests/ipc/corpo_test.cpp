// The arguments of a call read from its body: always what the strict JSON reader makes of the
// same bytes, and a long string member that keeps the body's storage.
#include <gtest/gtest.h>

#include <string>

#include "shell/request_body.hpp"

namespace parlix::shell {
namespace {

using nlohmann::json;

Payload reference(const std::string& body) {
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::vector<std::uint8_t>(body.begin(), body.end());
  return value;
}

// Each body is read twice: as usual, and with every string member taken as a long one, which
// unescapes it in place.
void expect_as_reference(const std::string& body) {
  const Payload expected = reference(body);
  EXPECT_EQ(payload_from_body(body), expected) << body;
  EXPECT_EQ(payload_from_body(body, 0), expected) << "in place: " << body;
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
  };
  for (const std::string& body : bodies)
    expect_as_reference(body);
  expect_as_reference(std::string("{\"a\":\"x\0y\"}", 11));
  expect_as_reference(std::string("{\"a\":1}\0", 8));
  expect_as_reference(std::string("{\"a\":1} \0x", 10));
  expect_as_reference(std::string("{\"a\":1\0}", 8));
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

}  // namespace
}  // namespace parlix::shell
