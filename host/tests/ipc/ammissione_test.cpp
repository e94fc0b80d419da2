/*
 * Checks the invoker's admission rule, which decides for each call whether a built-in shell module
 * answers it, the host's dispatcher gets it, or it is refused with the ACL text. The decision
 * depends on the command name, the window and whether the page origin is local. Each test builds a
 * test backend with one window, "principale", and an invoker whose host handler records every name
 * it receives but resolves only "salva_file". `chiama` turns JSON arguments into a body payload
 * the way the page's text would be, passes it to `handle` and captures the single answer. Other
 * tests check modules that are granted but absent, the shell's own modules, the app-permission
 * flag, and that `admits` alone predicts what `handle` does.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "shell/invoke.hpp"
#include "shell/prova/prova.hpp"
#include "shell/request_body.hpp"

namespace parlix::shell {
namespace {

using nlohmann::json;

// A local origin carries no URL. The remote one carries the page address that a refusal would
// refer to.
const PageOrigin kLocale{true, ""};
const PageOrigin kRemota{false, "https://altrove.example/pagina"};

// `volte` counts how many times the resolver ran; every case expects exactly one answer.
struct Risposta {
  int volte = 0;
  bool ok = false;
  json valore;  // the value, or the error text as a JSON string
};

class Ammissione : public ::testing::Test {
 protected:
  // Builds from the default test context. Tests that need a changed context call costruisci again,
  // which replaces both the app and the invoker.
  void SetUp() override { costruisci(prova::contesto_di_prova()); }

  // The host handler returns false for any name other than "salva_file", which the invoker answers
  // with "Command <name> not found". Since the handler records every name first, al_gestore shows
  // which calls the table let through to the host.
  void costruisci(std::unique_ptr<context::ContestoApplicazione> ctx) {
    ASSERT_TRUE(backend.build(Builder{}, std::move(ctx), {}));
    WindowBuilder w;
    w.label = "principale";
    ASSERT_TRUE(backend.app->create_window(w));
    // Stands in for the host's dispatcher: it knows one name.
    invoker = make_invoker(backend.app->context(), [this](InvokeRequest& r) {
      al_gestore.push_back(r.name);
      if (r.name != "salva_file") return false;
      r.resolver.resolve("salvato");
      return true;
    });
  }

  // Returns the answer as it stands once `handle` returns. The tests expect `volte` to be 1, so
  // every answer here arrives inside `handle`.
  Risposta chiama(const std::string& nome, const PageOrigin& origine,
                  const std::string& finestra = "principale", json argomenti = json::object()) {
    auto risposta = std::make_shared<Risposta>();
    InvokeRequest r;
    r.name = nome;
    // As the page's body: text, of which only what the command reads is built.
    r.payload = members_from_body(argomenti.dump(), invoker->reads(nome));
    r.window_label = finestra;
    r.webview_label = "vista-qualsiasi";
    r.app = backend.app;
    r.resolver = Resolver([risposta](bool ok, std::string testo) {
      ++risposta->volte;
      risposta->ok = ok;
      // The resolver's text is always JSON: the value on success, or the error as a JSON string.
      risposta->valore = json::parse(testo);
    });
    invoker->handle(std::move(r), origine);
    return *risposta;
  }

  prova::ProvaBackend backend{std::filesystem::temp_directory_path() / "parlix-ipc"};
  std::unique_ptr<Invoker> invoker;
  std::vector<std::string> al_gestore;
};

// Each case gives the command, the origin, the window, the expected success and value, and whether
// the host handler must have been reached.
TEST_F(Ammissione, RegolaDAmmissione) {
  const std::string acl = " not allowed by ACL";
  struct Caso {
    std::string nome;
    PageOrigin origine;
    std::string finestra;
    bool ok;
    json valore;
    bool al_gestore;
  };
  // Built-in commands need the main window and a local page. A bare name goes to the host from any
  // window of a local page, where an unknown name gets "not found". Case and the whole string both
  // matter, so "PLUGIN:app|version" is treated as a bare name. The channel-data command is
  // answered by the shell for every origin and window; here it fails only because its `id`
  // argument is missing.
  const Caso casi[] = {
      // Granted built-in commands, answered by the shell from the context.
      {"plugin:app|version", kLocale, "principale", true, "0.19.3", false},
      {"plugin:app|name", kLocale, "principale", true, "Parlix Chat", false},
      {"plugin:app|supports_multiple_windows", kLocale, "principale", true, true, false},
      // Outside the default set, plugins registered but not granted, and no plugin at all.
      {"plugin:window|set_title", kLocale, "principale", false,
       "Command plugin:window|set_title" + acl, false},
      {"plugin:webview|print", kLocale, "principale", false, "Command plugin:webview|print" + acl,
       false},
      {"plugin:notification|notify", kLocale, "principale", false,
       "Command plugin:notification|notify" + acl, false},
      {"plugin:updater|check", kLocale, "principale", false, "Command plugin:updater|check" + acl,
       false},
      {"plugin:autostart|enable", kLocale, "principale", false,
       "Command plugin:autostart|enable" + acl, false},
      {"plugin:deep-link|get_current", kLocale, "principale", false,
       "Command plugin:deep-link|get_current" + acl, false},
      {"plugin:opener|open_url", kLocale, "principale", false,
       "Command plugin:opener|open_url" + acl, false},
      {"plugin:nessuno|x", kLocale, "principale", false, "Command plugin:nessuno|x" + acl, false},
      // The lookup uses the whole string.
      {"plugin:app|version|x", kLocale, "principale", false, "Command plugin:app|version|x" + acl,
       false},
      {"plugin:app", kLocale, "principale", false, "Command plugin:app" + acl, false},
      {"plugin:app|Version", kLocale, "principale", false, "Command plugin:app|Version" + acl,
       false},
      // Other windows and remote pages get no built-in command.
      {"plugin:app|version", kLocale, "altra", false, "Command plugin:app|version" + acl, false},
      {"plugin:app|version", kRemota, "principale", false, "Command plugin:app|version" + acl,
       false},
      // Bare names from the local page reach the host without the table; from elsewhere never.
      {"salva_file", kLocale, "principale", true, "salvato", true},
      {"salva_file", kLocale, "altra", true, "salvato", true},
      {"prova_evento", kLocale, "principale", false, "Command prova_evento not found", true},
      {"PLUGIN:app|version", kLocale, "principale", false, "Command PLUGIN:app|version not found",
       true},
      {"salva_file", kRemota, "principale", false, "Command salva_file" + acl, false},
      {"prova_evento", kRemota, "principale", false, "Command prova_evento" + acl, false},
      // Granted, but no module of the shell handles it: refused like a call outside the table.
      {"plugin:image|new", kLocale, "principale", false, "Command plugin:image|new" + acl, false},
      {"plugin:menu|append", kLocale, "principale", false, "Command plugin:menu|append" + acl,
       false},
      {"plugin:resources|close", kLocale, "principale", false,
       "Command plugin:resources|close" + acl, false},
      // The channel-data command passes in every case and is answered by the shell.
      {std::string(kChannelDataCommand), kLocale, "principale", false,
       "invalid args `id` for command `fetch_channel_data`: command fetch_channel_data missing "
       "required key id",
       false},
      {std::string(kChannelDataCommand), kRemota, "altra", false,
       "invalid args `id` for command `fetch_channel_data`: command fetch_channel_data missing "
       "required key id",
       false},
  };
  // al_gestore is cleared before each case so that the size check counts only this call.
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome + " " + c.finestra + (c.origine.local ? " locale" : " remota"));
    al_gestore.clear();
    const Risposta r = chiama(c.nome, c.origine, c.finestra);
    EXPECT_EQ(r.volte, 1);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.valore, c.valore);
    EXPECT_EQ(al_gestore.size(), c.al_gestore ? 1u : 0u);
  }
}

// No granted key is ever answered "not found": a module the shell lacks, or a command that a
// module lacks, gets the not-allowed text with the full command string.
TEST_F(Ammissione, ChiaviConcesseSenzaModulo) {
  // Granted modules that the shell does not implement. Each of them must appear in the granted
  // table, which the final comparison checks.
  const std::set<std::string> senza_modulo = {"image", "menu", "resources", "tray", "webview"};
  std::set<std::string> visti;
  for (const auto& [chiave, voci] : backend.app->context().permessi->consentiti) {
    SCOPED_TRACE(chiave);
    // "plugin:" is 7 characters, so "plugin:image|new" with '|' at index 12 gives substr(7, 5) =
    // "image".
    const std::string modulo = chiave.substr(7, chiave.find('|') - 7);
    const Risposta r = chiama(chiave, kLocale);
    EXPECT_EQ(r.volte, 1);
    // Granted commands that succeed with no arguments need no further check. Every failure must
    // avoid the "not found" text.
    if (r.ok) continue;
    EXPECT_FALSE(r.valore.get<std::string>().ends_with(" not found")) << r.valore;
    if (senza_modulo.contains(modulo)) {
      EXPECT_EQ(r.valore, "Command " + chiave + " not allowed by ACL");
      visti.insert(modulo);
    }
  }
  // Every listed module was met among the granted keys and refused with the ACL text.
  EXPECT_EQ(visti, senza_modulo);

  // A granted command that an existing module does not have.
  auto ctx = prova::contesto_di_prova();
  // Copies version's grant entry so that two commands unknown to existing modules become granted.
  auto voce = ctx->permessi->consentiti.at("plugin:app|version");
  ctx->permessi->consentiti.emplace("plugin:app|inesistente", voce);
  ctx->permessi->consentiti.emplace("plugin:path|inesistente", voce);
  costruisci(std::move(ctx));
  for (const std::string nome : {"plugin:app|inesistente", "plugin:path|inesistente"}) {
    const Risposta r = chiama(nome, kLocale);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.valore, "Command " + nome + " not allowed by ACL");
  }
  // Neither unknown command reached the host, because built-in names never fall through to it.
  EXPECT_TRUE(al_gestore.empty());
}

TEST_F(Ammissione, ModuliDellaShell) {
  EXPECT_EQ(chiama("plugin:app|identifier", kLocale).valore,
            backend.app->context().configurazione.identita.identificatore);
  EXPECT_TRUE(chiama("plugin:app|shell_version", kLocale).ok);
  EXPECT_TRUE(chiama("plugin:app|register_listener", kLocale, "principale",
                     {{"event", "x"}, {"handler", 3}})
                  .ok);

  EXPECT_EQ(chiama("plugin:window|is_visible", kLocale).valore, true);
  ASSERT_TRUE(backend.app->prova_window("principale")->hide());
  EXPECT_EQ(chiama("plugin:window|is_visible", kLocale).valore, false);
  // Makes the window query fail with the given text, which then comes back as the answer's value.
  backend.app->registro.rifiuta("window.is_visible", "il ciclo è finito");
  EXPECT_EQ(chiama("plugin:window|is_visible", kLocale).valore, "il ciclo è finito");
  const Risposta titolo = chiama("plugin:window|title", kLocale);
  EXPECT_FALSE(titolo.ok);
  EXPECT_EQ(titolo.valore, "window query title is not available in this shell");
  EXPECT_EQ(
      chiama("plugin:window|is_focused", kLocale, "principale", {{"label", "nessuna"}}).valore,
      "window not found: nessuna");

  // The joined path is normalized: "/a" + "b/../c" + "d/" gives "/a/c/d/", and the trailing slash
  // is kept.
  const Risposta join =
      chiama("plugin:path|join", kLocale, "principale", {{"paths", {"/a", "b/../c", "d/"}}});
  EXPECT_TRUE(join.ok);
  EXPECT_EQ(join.valore, "/a/c/d/");
  EXPECT_EQ(chiama("plugin:path|basename", kLocale, "principale", {{"path", 7}}).valore,
            "invalid args `path` for command `basename`: invalid type: integer `7`, expected a "
            "string");
  // Directory 1 resolves under the config directory; directory 99 is refused.
  EXPECT_EQ(chiama("plugin:path|resolve_directory", kLocale, "principale",
                   {{"directory", 1}, {"path", "proxy.txt"}})
                .valore,
            (*backend.app->config_dir() / "proxy.txt").string());
  EXPECT_FALSE(
      chiama("plugin:path|resolve_directory", kLocale, "principale", {{"directory", 99}}).ok);

  // Two listens with the same event and handler still get distinct values.
  const Risposta uno =
      chiama("plugin:event|listen", kLocale, "principale", {{"event", "e"}, {"handler", 1}});
  const Risposta due =
      chiama("plugin:event|listen", kLocale, "principale", {{"event", "e"}, {"handler", 1}});
  EXPECT_NE(uno.valore, due.valore);
  EXPECT_TRUE(chiama("plugin:event|emit", kLocale, "principale", {{"event", "e"}}).ok);
  EXPECT_EQ(chiama(std::string(kChannelDataCommand), kLocale, "principale", {{"id", 3}}).valore,
            "channel 3 holds no data");
}

// With the app-permission flag set, the table also decides for bare names.
TEST_F(Ammissione, FlagDeiPermessiDellApp) {
  // Sets the flag before building, so that the new invoker sees it.
  auto ctx = prova::contesto_di_prova();
  ctx->permessi->permesso_app = true;
  costruisci(std::move(ctx));
  const Risposta r = chiama("salva_file", kLocale);
  EXPECT_EQ(r.valore, "Command salva_file not allowed by ACL");
  EXPECT_TRUE(al_gestore.empty());
}

// The transport asks the rule alone before it reads a body: it must agree with `handle`.
TEST_F(Ammissione, LaRegolaDaSolaDecideComeLaChiamata) {
  // Covers each path through the rule: host commands, built-ins, a granted command without a
  // module, and the always-admitted channel-data command.
  const std::pair<std::string, PageOrigin> casi[] = {
      {"salva_file", kLocale},
      {"salva_file", kRemota},
      {"prova_evento", kLocale},
      {"plugin:app|version", kLocale},
      {"plugin:app|version", kRemota},
      {"plugin:window|set_title", kLocale},
      {std::string(kChannelDataCommand), kRemota},
  };
  for (const auto& [nome, origine] : casi) {
    SCOPED_TRACE(nome + (origine.local ? " locale" : " remota"));
    InvokeRequest r;
    r.name = nome;
    r.window_label = "principale";
    r.webview_label = "vista-qualsiasi";
    // A call counts as refused only when its answer is exactly the ACL text. "Not found" and
    // argument errors count as admitted.
    const bool rifiutata =
        chiama(nome, origine).valore == json("Command " + nome + " not allowed by ACL");
    // `admits` gets only the name, labels and origin, with no payload or app, as the transport has
    // before reading a body.
    EXPECT_EQ(invoker->admits(r, origine), !rifiutata);
  }
}

}  // namespace
}  // namespace parlix::shell
