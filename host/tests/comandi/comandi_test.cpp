/*
 * Tests `gestore_comandi`, the dispatcher that turns an `InvokeRequest` into a call on one of the
 * `Operazioni` and one reply through the request's resolver. The fixture builds a test backend
 * with a `principale` window. It replaces each operation with a lambda that records its arguments
 * in `chiamate` and answers with `esito`. `invia` builds requests the way the page's body arrives.
 * The tests cover unknown names, argument decoding and its exact error texts, counts written as
 * numbers, byte payloads, the calling window, commands run as queued tasks, and a restart that
 * gets no reply.
 */
#include "comandi/comandi.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/prova/prova.hpp"
#include "shell/request_body.hpp"

namespace parlix::host {
namespace {

using nlohmann::json;
using shell::InvokeRequest;

// `volte` counts resolver calls, so a command that replied twice, or never, shows up. `valore` is
// the reply text parsed as JSON.
struct Risposta {
  int volte = 0;
  bool ok = false;
  json valore;
};

// Stand-ins for the operations: each records what it was given and answers what the test set.
class Dispatcher : public ::testing::Test {
 protected:
  // The window labelled `principale` must exist: `contatore` is handed the calling window, found
  // by the request's label.
  void SetUp() override {
    ASSERT_TRUE(backend.build(shell::Builder{}, shell::prova::contesto_di_prova(), {"--nascosta"}));
    shell::WindowBuilder w;
    w.label = "principale";
    ASSERT_TRUE(backend.app->create_window(w));

    Operazioni ops;
    ops.notifica = [this](App&, const std::string& titolo, const std::string& testo,
                          const std::optional<std::string>& chat) -> Result<void> {
      chiamate.push_back("notifica " + titolo + " " + testo + " " + chat.value_or("<nessuna>"));
      return esito;
    };
    // Records the label of the window it was given, which proves which window the dispatcher
    // resolved.
    ops.contatore = [this](App&, shell::Window& f, std::uint32_t n) -> Result<void> {
      chiamate.push_back("contatore " + f.label() + " " + std::to_string(n));
      return esito;
    };
    ops.apri_link = [this](App&, const std::string& url) -> Result<void> {
      chiamate.push_back("apri_link " + url);
      return esito;
    };
    // While `esito` holds an error, it is passed on unchanged; otherwise the save answers a path
    // built from the name.
    ops.salva_file = [this](App&, const std::string& nome, std::string b64) -> Result<std::string> {
      chiamate.push_back("salva_file " + nome + " " + b64);
      if (!esito) return std::unexpected(esito.error());
      return "/home/u/Scaricati/" + nome;
    };
    ops.apri_percorso = [this](App&, const std::string& p) -> Result<void> {
      chiamate.push_back("apri_percorso " + p);
      return esito;
    };
    ops.proxy_attuale = [this](App&) -> std::optional<std::string> {
      chiamate.push_back("proxy_attuale");
      return "http://proxy:3128";
    };
    // Echoes the address it was given, so a null address answers null.
    ops.imposta_proxy =
        [this](App&, const std::optional<std::string>& url) -> Result<std::optional<std::string>> {
      chiamate.push_back("imposta_proxy " + url.value_or("<nessuno>"));
      if (!esito) return std::unexpected(esito.error());
      return url;
    };
    ops.chiave_archivio = [this](App&) -> Result<std::string> {
      chiamate.push_back("chiave_archivio");
      return std::string(44, 'A');
    };
    gestore = gestore_comandi(std::move(ops));
  }

  // Gives whether the name was recognised; the reply lands in `risposta`. Arguments given as
  // JSON travel as the page's body does: as text, of which only what the command declares that
  // it reads is built.
  bool invia(const std::string& nome, std::variant<json, std::vector<std::uint8_t>> argomenti,
             const std::string& finestra = "principale") {
    // Each request gets a new `Risposta`. Tests that keep an earlier one, as the worker test does,
    // still see that request's own reply.
    risposta = std::make_shared<Risposta>();
    InvokeRequest r;
    r.name = nome;
    if (const json* j = std::get_if<json>(&argomenti)) {
      // The JSON is dumped to text and only the keys `argomenti_comando` declares for this name
      // are built, as for a real page body.
      r.payload = shell::members_from_body(j->dump(), argomenti_comando(nome));
    } else {
      // A byte payload is passed through unchanged, without reading it as JSON.
      r.payload = std::move(argomenti);
    }
    r.window_label = finestra;
    r.webview_label = finestra;
    r.app = backend.app;
    // The resolver holds its own reference to the `Risposta`, so a task that runs after the next
    // `invia` still fills the right one. Every reply text, error or value, is parsed as JSON.
    r.resolver = shell::Resolver([ris = risposta](bool ok, std::string testo) {
      ++ris->volte;
      ris->ok = ok;
      ris->valore = json::parse(testo);
    });
    return gestore(r);
  }

  shell::prova::ProvaBackend backend{std::filesystem::temp_directory_path() / "parlix-comandi"};
  shell::CommandHandler gestore;
  std::vector<std::string> chiamate;
  // A default `Result<void>` holds success, so operations succeed unless a test sets an error.
  Result<void> esito;
  std::shared_ptr<Risposta> risposta;
};

// Builds the argument error text the dispatcher replies with, naming the argument, the command and
// the cause.
std::string argomento(std::string_view arg, std::string_view comando, std::string_view causa) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(comando) +
         "`: " + std::string(causa);
}

TEST_F(Dispatcher, NomiNonRiconosciuti) {
  // The names differ from real commands by case, a trailing space, an embedded NUL, emptiness or a
  // plugin-style form. Each must be unrecognised, and its resolver never called.
  const std::vector<std::string> nomi = {"prova_evento",
                                         "Versione",
                                         "VERSIONE",
                                         "versione ",
                                         std::string("salva_file\0x", 12),
                                         "",
                                         "plugin:app|version"};
  for (const std::string& nome : nomi) {
    SCOPED_TRACE(nome);
    EXPECT_FALSE(invia(nome, json{{"testo", "ciao"}}));
    EXPECT_EQ(risposta->volte, 0);
  }
  // A known name followed by a NUL (9 characters) is still not matched.
  EXPECT_FALSE(invia(std::string("versione\0", 9), json::object()));
  EXPECT_TRUE(chiamate.empty());
}

TEST_F(Dispatcher, ArgomentiDeiComandiSincroni) {
  struct Caso {
    std::string nome;
    json argomenti;
    bool ok;
    json valore;
    std::string chiamata;  // what reached the operation; empty: nothing
  };
  const std::string stringa = "invalid type: integer `5`, expected a string";
  // `versione` ignores its arguments. Operations returning nothing reply null. When an argument
  // fails, the operation is not called.
  const Caso casi[] = {
      {"versione", json::object(), true, "0.19.3", ""},
      {"versione", {{"x", 1}}, true, "0.19.3", ""},
      // Optional chat: absent or null leaves it absent; a number is refused.
      {"notifica", {{"titolo", "T"}, {"testo", "X"}}, true, nullptr, "notifica T X <nessuna>"},
      {"notifica",
       {{"titolo", "T"}, {"testo", "X"}, {"chat", nullptr}},
       true,
       nullptr,
       "notifica T X <nessuna>"},
      {"notifica",
       {{"titolo", "T"}, {"testo", "X"}, {"chat", "c1"}},
       true,
       nullptr,
       "notifica T X c1"},
      {"notifica",
       {{"titolo", "T"}, {"testo", "X"}, {"chat", 5}},
       false,
       argomento("chat", "notifica", stringa),
       ""},
      // Only the first failing argument is reported.
      {"notifica", json::object(), false,
       argomento("titolo", "notifica", "command notifica missing required key titolo"), ""},
      {"notifica",
       {{"testo", 5}},
       false,
       argomento("titolo", "notifica", "command notifica missing required key titolo"),
       ""},
      {"notifica",
       {{"titolo", nullptr}, {"testo", "X"}},
       false,
       argomento("titolo", "notifica", "invalid type: null, expected a string"),
       ""},
      {"notifica", json::array({"T", "X"}), false,
       argomento("titolo", "notifica", "command notifica missing required key titolo"), ""},
      // The count's limits.
      {"contatore", {{"n", 0}}, true, nullptr, "contatore principale 0"},
      {"contatore", {{"n", 4294967295u}}, true, nullptr, "contatore principale 4294967295"},
      {"contatore",
       {{"n", -1}},
       false,
       argomento("n", "contatore", "invalid value: integer `-1`, expected u32"),
       ""},
      {"contatore",
       {{"n", 4294967296u}},
       false,
       argomento("n", "contatore", "invalid value: integer `4294967296`, expected u32"),
       ""},
      {"contatore",
       {{"n", 1.5}},
       false,
       argomento("n", "contatore", "invalid type: floating point `1.5`, expected u32"),
       ""},
      {"contatore",
       {{"n", "3"}},
       false,
       argomento("n", "contatore", "invalid type: string \"3\", expected u32"),
       ""},
      {"contatore",
       {{"n", nullptr}},
       false,
       argomento("n", "contatore", "invalid type: null, expected u32"),
       ""},
      {"contatore",
       {{"n", {{"a", 1}}}},
       false,
       argomento("n", "contatore", "invalid type: map, expected u32"),
       ""},
      {"contatore", json::object(), false,
       argomento("n", "contatore", "command contatore missing required key n"), ""},
      // Extra keys are ignored.
      {"apri_link",
       {{"url", "https://x.example/"}, {"x", 1}},
       true,
       nullptr,
       "apri_link https://x.example/"},
      {"apri_link",
       {{"url", json::array()}},
       false,
       argomento("url", "apri_link", "invalid type: sequence, expected a string"),
       ""},
      {"apri_percorso", {{"percorso", "/tmp/a b"}}, true, nullptr, "apri_percorso /tmp/a b"},
      {"proxy_attuale", {{"x", true}}, true, "http://proxy:3128", "proxy_attuale"},
      {"imposta_proxy", json::object(), true, nullptr, "imposta_proxy <nessuno>"},
      {"imposta_proxy", {{"url", nullptr}}, true, nullptr, "imposta_proxy <nessuno>"},
      {"imposta_proxy", {{"url", "http://p:1"}}, true, "http://p:1", "imposta_proxy http://p:1"},
      {"imposta_proxy",
       {{"url", false}},
       false,
       argomento("url", "imposta_proxy", "invalid type: boolean `false`, expected a string"),
       ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome + " " + c.argomenti.dump());
    chiamate.clear();
    ASSERT_TRUE(invia(c.nome, c.argomenti));
    EXPECT_EQ(risposta->volte, 1);
    EXPECT_EQ(risposta->ok, c.ok);
    EXPECT_EQ(risposta->valore, c.valore);
    EXPECT_EQ(chiamate, c.chiamata.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.chiamata});
  }
  // Every command in the table replied at once, so none queued a task.
  EXPECT_EQ(backend.app->runtime_.queued(), 0u);
}

// A count is a whole number however the JSON text writes it; what the page sends is read by the
// JSON reader, so the cases are texts.
TEST_F(Dispatcher, ConteggiScrittiComeNumeriInteri) {
  struct Caso {
    const char* testo;
    std::optional<std::uint32_t> n;  // none: an argument error with `causa`
    const char* causa = "";
  };
  // Whole-valued floats in any notation are counts, even -0.0 and 4.294967295e9. A fraction, a
  // negative or anything above 4294967295 is refused, and the message shows the number as a float.
  // The last text is one more than the largest 64-bit unsigned integer, so the reader keeps it as
  // floating point.
  const Caso casi[] = {
      {"100", 100},
      {"100.0", 100},
      {"1e2", 100},
      {"1E+2", 100},
      {"1.00e2", 100},
      {"10000e-2", 100},
      {"0.0", 0},
      {"-0.0", 0},
      {"4294967295.0", 4294967295u},
      {"4.294967295e9", 4294967295u},
      {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected u32"},
      {"1e-1", std::nullopt, "invalid type: floating point `0.1`, expected u32"},
      {"-1.0", std::nullopt, "invalid type: floating point `-1.0`, expected u32"},
      {"-1e2", std::nullopt, "invalid type: floating point `-100.0`, expected u32"},
      {"4294967296.0", std::nullopt, "invalid type: floating point `4294967296.0`, expected u32"},
      {"1e10", std::nullopt, "invalid type: floating point `1e+10`, expected u32"},
      {"18446744073709551616", std::nullopt,
       "invalid type: floating point `18446744073709551616.0`, expected u32"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.testo);
    chiamate.clear();
    // Each text is spliced into a JSON object under `n` and parsed before it is sent.
    ASSERT_TRUE(invia("contatore", json::parse(std::string(R"({"n": )") + c.testo + "}")));
    ASSERT_EQ(risposta->volte, 1);
    EXPECT_EQ(risposta->ok, c.n.has_value());
    if (c.n) {
      EXPECT_EQ(chiamate, std::vector<std::string>{"contatore principale " + std::to_string(*c.n)});
    } else {
      EXPECT_EQ(risposta->valore, argomento("n", "contatore", c.causa));
      EXPECT_TRUE(chiamate.empty());
    }
  }
}

TEST_F(Dispatcher, ErroriDelleOperazioniECarichiDiByte) {
  esito = shell::fail("Impossibile aprire il collegamento.");
  ASSERT_TRUE(invia("apri_link", json{{"url", "https://x.example/"}}));
  EXPECT_FALSE(risposta->ok);
  // The operation's error text becomes the reply value as it is, with no argument prefix.
  EXPECT_EQ(risposta->valore, "Impossibile aprire il collegamento.");

  chiamate.clear();
  // Even a byte payload that spells "{}" is not read as JSON: a command with arguments refuses any
  // byte payload.
  ASSERT_TRUE(invia("apri_link", std::vector<std::uint8_t>{'{', '}'}));
  EXPECT_EQ(risposta->valore,
            argomento("url", "apri_link",
                      "command apri_link expected a value for key url but the IPC call used a "
                      "bytes payload"));
  // A command without arguments accepts a byte payload.
  ASSERT_TRUE(invia("versione", std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(risposta->valore, "0.19.3");
  EXPECT_TRUE(chiamate.empty());

  // The calling window comes from the sending webview's label, never from the arguments.
  ASSERT_TRUE(invia("contatore", json{{"n", 1}, {"window", "principale"}}, "sconosciuta"));
  EXPECT_FALSE(risposta->ok);
  EXPECT_EQ(risposta->valore,
            argomento("window", "contatore", "the calling webview has no window"));
  EXPECT_TRUE(chiamate.empty());
}

TEST_F(Dispatcher, ComandiSulWorkerDecodificanoNelTask) {
  auto& runtime = backend.app->runtime_;
  // Without `nome`, `salva_file` still queues a task and no reply arrives yet: its arguments are
  // decoded only when the task runs.
  ASSERT_TRUE(invia("salva_file", json::object()));
  auto senza_nome = risposta;
  EXPECT_EQ(senza_nome->volte, 0);
  ASSERT_TRUE(invia("salva_file", json{{"nome", "a.txt"}, {"b64", "QQ=="}}));
  auto salvato = risposta;
  ASSERT_TRUE(invia("chiave_archivio", json{{"x", 1}}));
  auto chiave = risposta;
  // A synchronous reply sent later arrives before the tasks ran.
  ASSERT_TRUE(invia("versione", json::object()));
  EXPECT_EQ(risposta->volte, 1);
  EXPECT_EQ(salvato->volte + chiave->volte, 0);
  EXPECT_TRUE(chiamate.empty());

  // The three queued tasks run in the order they were queued: the one missing its name replies
  // with an error and calls nothing, then the save, then the key.
  EXPECT_EQ(runtime.run_pending(), 3u);
  EXPECT_EQ(senza_nome->volte, 1);
  EXPECT_EQ(senza_nome->valore,
            argomento("nome", "salva_file", "command salva_file missing required key nome"));
  EXPECT_EQ(salvato->valore, "/home/u/Scaricati/a.txt");
  EXPECT_EQ(chiave->valore, std::string(44, 'A'));
  EXPECT_EQ(chiamate, (std::vector<std::string>{"salva_file a.txt QQ==", "chiave_archivio"}));
}

TEST_F(Dispatcher, RiavviaSenzaRisposta) {
  // `riavvia` never replies. It restarts once with the app's own arguments, here `--nascosta`, and
  // queues nothing.
  ASSERT_TRUE(invia("riavvia", json{{"x", 1}}));
  EXPECT_EQ(risposta->volte, 0);
  EXPECT_EQ(backend.app->restarts, 1);
  EXPECT_EQ(backend.app->args(), std::vector<std::string>{"--nascosta"});
  EXPECT_EQ(backend.app->runtime_.queued(), 0u);
}

}  // namespace
}  // namespace parlix::host
