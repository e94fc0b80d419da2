// The arguments of a call read from its body: what the strict JSON reader makes of the same
// bytes, as each argument is used; a long text that keeps the body's storage; everything else
// checked as strictly but never built, and a repeated member costing nothing more.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "corpo_atteso.hpp"
#include "shell/request_body.hpp"

// The bytes held through operator new, and their peak since the last reset: what reading a body
// builds, whatever it is made of.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kHeader = 16;  // keeps the size, and the alignment of the pointer

void* allocate(std::size_t n) {
  void* block = std::malloc(n + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = n;
  const std::size_t live = g_live += n;
  std::size_t peak = g_peak;
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void release(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  g_live -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}

namespace parlix::shell {
namespace {

using nlohmann::json;

using prova::kLetti;
using prova::kLettiLunghi;

// The most held at once while `read` runs, beyond what was held before it.
template <class F>
std::size_t peak_of(F&& read) {
  const std::size_t before = g_live;
  g_peak = before;
  read();
  return g_peak - before;
}

// Each body is read six times: for a command that reads one argument of each use, for one that
// reads every name as a long text, and for one that reads nothing; each as usual and with every
// long text's string, however short, taken as a long one, which unescapes it in place.
void expect_as_reference(const std::string& body) {
  for (ArgumentsRead reads :
       {ArgumentsRead(kLetti), ArgumentsRead(kLettiLunghi), ArgumentsRead()}) {
    const Payload expected = prova::atteso(body, reads);
    EXPECT_EQ(members_from_body(body, reads), expected) << reads.size() << " read: " << body;
    EXPECT_EQ(members_from_body(body, reads, 0), expected)
        << reads.size() << " read, in place: " << body;
  }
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
      // what the reader takes. Lists of texts up to their first other item.
      R"({"nome":"a.txt","y":[0,-0,1.5e-3,-2E+2,true,false,null,"s",{"k":[{}]},[]],"b64":"QQ=="})",
      R"({"x":["a","è",{"k":[1]},"dopo"],"y":["a",1]})",
      R"({"x":["a",[["b"]],"c"]})",
      R"({"x":[1.5,"a"]})",
      R"({"x":[ "a" , "b" ]})",
      R"({"x":[]})",
      R"({"x":"non una lista"})",
      R"({"x":{"a":"b"}})",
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
    expect_as_reference(R"({"y":)" + number + R"(,"a":)" + number + "}");
}

std::string base64_text(std::size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(length, 'A');
  for (std::size_t i = 0; i < length; ++i)
    text[i] = kAlphabet[(i * 7 + i / 64) % 64];
  return text;
}

const json& args_of(const Payload& payload) {
  static const json none;
  const json* args = std::get_if<json>(&payload);
  return args ? *args : none;
}

// The attachment's content takes over the body's storage, also behind a long name (the page's
// own order), which is copied.
TEST(CorpoRichiesta, IlContenutoTieneLaMemoriaDelCorpo) {
  const std::string b64 = base64_text(3 * kLongStringMember);
  const std::string nome(70'000, 'n');
  for (const std::string& prefix : {std::string(), R"("nome":")" + nome + R"(",)"}) {
    std::string body = "{" + prefix + R"("b64":")" + b64 + R"(","x":["a"]})";
    const char* storage = body.data();
    const Payload payload = members_from_body(std::move(body), kLetti);
    const json& args = args_of(payload);
    EXPECT_EQ(args["b64"], b64);
    EXPECT_EQ(args["b64"].get_ref<const std::string&>().data(), storage);
    EXPECT_EQ(args["x"], json({"a"}));
    if (!prefix.empty()) {
      EXPECT_EQ(args["nome"], nome);
    }
  }
}

TEST(CorpoRichiesta, TestiLunghiConEscapeERipetuti) {
  const std::string lungo = base64_text(kLongStringMember + 5);
  const std::string con_escape = R"(\/)" + lungo + R"(\u00e8\ud83d\ude00\n)";
  const std::string bodies[] = {
      R"({"b64":")" + con_escape + R"("})",
      R"({"nome":")" + lungo + R"(","b64":")" + lungo + R"("})",
      R"({"b64":")" + lungo + R"(","b64":"corto"})",
      R"({"b64":"corto","b64":")" + lungo + R"("})",
      R"({"b64":")" + lungo + R"(","b64":")" + con_escape + R"("})",
      R"({"b64":[")" + lungo + R"("]})",
      // Found invalid after the long text: nothing was written over it.
      R"({"b64":")" + lungo + R"(",})",
      R"({"b64":")" + lungo + R"(\n"} x)",
  };
  for (const std::string& body : bodies)
    expect_as_reference(body);
}

// A member repeated over the whole body, one the command reads or any other: the last value
// wins, and reading holds no more than the values kept, however many times it comes.
TEST(CorpoRichiesta, UnMembroRipetutoTieneUnSoloValore) {
  constexpr int kTimes = 400'000;
  struct Case {
    std::string repeated, last;
    json expected;
  };
  const Case cases[] = {
      {R"("nome":"",)", R"("nome":"ultimo")", {{"nome", "ultimo"}}},
      {R"("b64":0,)", R"("b64":"QQ==")", {{"b64", "QQ=="}}},
      {R"("a":-1.5e3,)", R"("a":true)", {{"a", true}}},
      {R"("x":["a",{}],)", R"("x":["b"])", {{"x", {"b"}}}},
      {R"("t":"\u00e8",)", R"("t":[1])", {{"t", json::array()}}},
      {R"("y":[{}],)", R"("nome":"n")", {{"nome", "n"}}},
      {R"("":"",)", R"("a":1)", {{"a", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeated);
    std::string body = "{";
    body.reserve(c.repeated.size() * kTimes + 64);
    for (int i = 0; i < kTimes; ++i)
      body += c.repeated;
    body += c.last + "}";
    Payload payload;
    const std::size_t peak =
        peak_of([&] { payload = members_from_body(std::string(body), kLetti); });
    EXPECT_EQ(payload, Payload(c.expected));
    // The copy of the body handed in, and a few small values.
    EXPECT_LT(peak, body.size() + 4096) << "for a body of " << body.size() << " bytes";
  }
}

// A command that reads nothing builds nothing, whatever the body holds: deep, wide or long,
// every body is checked as strictly as the JSON reader checks it, the valid ones give no
// argument and the others a bytes payload, so the command answers as it always did.
TEST(CorpoRichiesta, UnComandoCheNonLeggeNullaNonCostruisceNulla) {
  constexpr std::size_t kDepth = 1'000'000;
  std::string alternating;
  for (std::size_t i = 0; i < kDepth; ++i)
    alternating += i % 2 ? R"([{"a":)" : "[";
  alternating += "0";
  for (std::size_t i = kDepth; i-- > 0;)
    alternating += i % 2 ? "}]" : "]";
  std::string objects = "[{}";
  for (std::size_t i = 1; i < 349'000; ++i)
    objects += ",{}";
  objects += "]";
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
      {"empty objects", objects, true},
      {"many values", zeros, true},
      {"long key", "{\"" + std::string(1 << 20, 'k') + "\":1}", true},
      {"one closer short", std::string(kDepth, '[') + std::string(kDepth - 1, ']'), false},
      {"closers swapped", std::string(kDepth, '[') + "}" + std::string(kDepth - 1, ']'), false},
      {"bad value deep inside", std::string(kDepth, '[') + "01" + std::string(kDepth, ']'), false},
      {"trailing comma far in", objects.substr(0, objects.size() - 1) + ",]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& body : {R"({"y":)" + c.value + "}", c.value}) {
      Payload payload;
      const std::size_t peak = peak_of([&] { payload = members_from_body(body, {}); });
      if (!c.valid) {
        EXPECT_EQ(payload, Payload(std::vector<std::uint8_t>()));
      } else {
        EXPECT_EQ(payload, Payload(body.front() == '{' ? json::object() : json()));
      }
      // The copy of the body, and a bit for each array or object still open (at most one for
      // each byte, and twice that as the list of them grows): a tree would take many times the
      // body.
      EXPECT_LT(peak, body.size() + body.size() / 4 + 4096);
    }
  }
}

// Members that are not read are only checked, however deep or long, beside those read: the
// arguments hold those alone.
TEST(CorpoRichiesta, IMembriNonLettiSonoSoloControllati) {
  constexpr std::size_t kDepth = 1'000'000;
  const std::string b64 = base64_text(2 * kLongStringMember);
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  for (const std::string& value : {deep, "{\"" + std::string(1 << 20, 'k') + "\":1}"}) {
    const std::string body = R"({"y":)" + value + R"(,"nome":"foto.jpg","b64":")" + b64 + R"("})";
    EXPECT_EQ(members_from_body(body, kLetti), Payload(json({{"nome", "foto.jpg"}, {"b64", b64}})));
  }
  // The same values read are checked alike and give their kind only.
  EXPECT_EQ(members_from_body(R"({"nome":)" + deep + "}", kLetti),
            Payload(json({{"nome", json::array()}})));
  EXPECT_EQ(members_from_body(R"({"x":)" + deep + "}", kLetti),
            Payload(json({{"x", {json::array()}}})));
}

}  // namespace
}  // namespace parlix::shell
