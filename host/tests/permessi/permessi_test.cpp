#include "context/permessi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace parlix::context {
namespace {

const shell::PageOrigin kLocale{true, ""};
const shell::PageOrigin kRemota{false, "https://esempio.test/pagina"};

const TabellaPermessi& tabella() {
  static const TabellaPermessi t = costruisci_permessi();
  return t;
}

TEST(TabellaPermessi, ConcedeEsattamenteIComandiPredefinitiDelCore) {
  const std::map<std::string, std::vector<std::string>> attesi = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  std::set<std::string> chiavi_attese;
  for (const auto& [modulo, comandi] : attesi) {
    for (const auto& c : comandi)
      chiavi_attese.insert("plugin:" + modulo + "|" + c);
  }
  ASSERT_EQ(chiavi_attese.size(), 92u);

  std::vector<std::string> chiavi;
  for (const auto& [chiave, voci] : tabella().consentiti) {
    chiavi.push_back(chiave);
    ASSERT_EQ(voci.size(), 1u) << chiave;
    EXPECT_TRUE(voci[0].locale) << chiave;
    EXPECT_EQ(voci[0].finestre, std::vector<std::string>{"principale"}) << chiave;
    EXPECT_TRUE(voci[0].webview.empty()) << chiave;
    EXPECT_FALSE(voci[0].chiave_scope) << chiave;
  }
  EXPECT_EQ(std::set<std::string>(chiavi.begin(), chiavi.end()), chiavi_attese);
  EXPECT_TRUE(std::ranges::is_sorted(chiavi, [](const std::string& a, const std::string& b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? c < 0 : a.size() < b.size();
  }));
  for (const std::string& k : chiavi) {
    for (std::string_view plugin : {"plugin:autostart|", "plugin:deep-link|",
                                    "plugin:notification|", "plugin:opener|", "plugin:updater|"}) {
      EXPECT_FALSE(k.starts_with(plugin)) << k;
    }
  }

  EXPECT_TRUE(tabella().negati.empty());
  EXPECT_TRUE(tabella().scope_comandi.empty());
  EXPECT_TRUE(tabella().scope_globali.empty());
  EXPECT_FALSE(tabella().permesso_app);
  EXPECT_EQ(tabella().scope(0), nullptr);
  EXPECT_EQ(tabella().scope_globale("opener"), nullptr);
}

std::string con_trattini(std::string s) {
  std::ranges::replace(s, '_', '-');
  return s;
}

TEST(TabellaPermessi, ManifestiConIConteggiEIlRegolaDeiNomi) {
  struct Conteggio {
    std::size_t comandi, permessi, predefiniti;
  };
  const std::map<std::string, Conteggio> attesi = {
      {"autostart", {3, 6, 3}},       {"core", {0, 0, 9}},
      {"core:app", {16, 32, 8}},      {"core:event", {4, 8, 4}},
      {"core:image", {5, 10, 5}},     {"core:menu", {22, 44, 22}},
      {"core:path", {8, 16, 8}},      {"core:resources", {1, 2, 1}},
      {"core:tray", {12, 24, 12}},    {"core:webview", {18, 36, 4}},
      {"core:window", {79, 158, 28}}, {"deep-link", {4, 8, 1}},
      {"notification", {17, 34, 17}}, {"opener", {3, 7, 3}},
      {"updater", {4, 8, 4}},
  };
  ASSERT_EQ(tabella().manifesti.size(), 15u);
  std::size_t totale = 0;
  for (const auto& [chiave, m] : tabella().manifesti) {
    SCOPED_TRACE(chiave);
    ASSERT_TRUE(attesi.contains(chiave));
    const Conteggio& atteso = attesi.at(chiave);
    std::set<std::string> comandi;
    for (const auto& [id, p] : m.permessi) {
      EXPECT_EQ(id, p.identificatore);
      EXPECT_FALSE(p.descrizione || p.piattaforme || p.versione || p.scope_nega);
      for (const auto& c : p.comandi_consentiti) {
        comandi.insert(c);
        EXPECT_EQ(id, "allow-" + con_trattini(c));
      }
      for (const auto& c : p.comandi_negati)
        EXPECT_EQ(id, "deny-" + con_trattini(c));
    }
    for (const auto& c : comandi)
      EXPECT_TRUE(m.permessi.contains("deny-" + con_trattini(c)));
    EXPECT_EQ(comandi.size(), atteso.comandi);
    EXPECT_EQ(m.permessi.size(), atteso.permessi);
    totale += m.permessi.size();

    ASSERT_TRUE(m.predefinito);
    EXPECT_EQ(m.predefinito->identificatore, "default");
    EXPECT_EQ(m.predefinito->descrizione, "");
    EXPECT_EQ(m.predefinito->permessi.size(), atteso.predefiniti);
    if (chiave != "core") {
      for (const auto& r : m.predefinito->permessi) {
        EXPECT_TRUE(r.starts_with("allow-")) << r;
        EXPECT_TRUE(m.permessi.contains(r)) << r;
      }
    }
    EXPECT_TRUE(m.insiemi.empty());
    EXPECT_FALSE(m.schema_scope_globale);
  }
  EXPECT_EQ(totale, 393u);

  EXPECT_EQ(tabella().manifesti.at("core").predefinito->permessi,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  // Outside the default sets, and so outside the table.
  EXPECT_TRUE(tabella().manifesti.at("core:window").permessi.contains("allow-set-title"));
  EXPECT_TRUE(tabella().manifesti.at("core:webview").permessi.contains("allow-print"));
  EXPECT_TRUE(tabella().manifesti.at("notification").permessi.contains("allow-notify"));
  EXPECT_TRUE(tabella().manifesti.at("core:event").permessi.contains("deny-emit-to"));

  const Permesso& url = tabella().manifesti.at("opener").permessi.at("allow-default-urls");
  EXPECT_TRUE(url.comandi_consentiti.empty());
  EXPECT_TRUE(url.comandi_negati.empty());
  ASSERT_TRUE(url.scope_consenti);
  EXPECT_EQ(nlohmann::json(*url.scope_consenti),
            nlohmann::json::parse(
                R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
}

TEST(TabellaPermessi, ConsultaDelProgramma) {
  struct Caso {
    std::string comando, finestra, webview;
    shell::PageOrigin origine;
    bool ammesso;
  };
  const Caso casi[] = {
      {"plugin:app|version", "principale", "principale", kLocale, true},
      {"plugin:window|title", "principale", "qualsiasi", kLocale, true},  // webview not looked at
      {"plugin:app|version", "altra", "principale", kLocale, false},
      {"plugin:app|version", "Principale", "principale", kLocale, false},
      {"plugin:app|version", "principale", "principale", kRemota, false},
      {"plugin:window|set_title", "principale", "principale", kLocale, false},
      {"plugin:webview|print", "principale", "principale", kLocale, false},
      {"plugin:notification|notify", "principale", "principale", kLocale, false},
      {"plugin:opener|open_url", "principale", "principale", kLocale, false},
      {"plugin:app|version|x", "principale", "principale", kLocale, false},
      {"plugin:app", "principale", "principale", kLocale, false},
      {"salva_file", "principale", "principale", kLocale, false},
      {"", "principale", "principale", kLocale, false},
  };
  for (const Caso& c : casi) {
    auto voci = tabella().consulta(c.comando, c.finestra, c.webview, c.origine);
    EXPECT_EQ(voci.has_value(), c.ammesso) << c.comando << " " << c.finestra;
    if (voci) {
      EXPECT_EQ(*voci, tabella().consentiti.at(c.comando));
    }
  }
}

// A table shaped by hand, to reach the branches that the program's table never takes.
TEST(TabellaPermessi, ConsultaPassoDiNegazioneContestiEEtichette) {
  VoceRisolta locale_finestre{true, "", {"princ*"}, {}, std::nullopt};
  VoceRisolta locale_webview{true, "", {}, {"vista-?"}, std::nullopt};
  VoceRisolta remota{false, "https://*.esempio.test/*", {"*"}, {}, std::nullopt};
  TabellaPermessi t;
  t.consentiti["a"] = {locale_finestre, locale_webview, remota};
  t.consentiti["b"] = {locale_finestre, remota};
  t.negati["b"] = {VoceRisolta{false, "https://cattivo.esempio.test/*", {}, {}, std::nullopt}};
  t.consentiti["c"] = {locale_finestre};
  t.negati["c"] = {VoceRisolta{true, "", {"nessuna"}, {}, std::nullopt}};

  const shell::PageOrigin buona{false, "https://www.esempio.test/x"};
  const shell::PageOrigin cattiva{false, "https://cattivo.esempio.test/x"};
  const shell::PageOrigin estranea{false, "https://altro.test/x"};

  auto n = [](const std::optional<std::vector<VoceRisolta>>& v) { return v ? v->size() : 0; };
  EXPECT_EQ(n(t.consulta("a", "principale", "vista-1", kLocale)), 2u);
  EXPECT_EQ(n(t.consulta("a", "altra", "vista-1", kLocale)), 1u);
  EXPECT_EQ(n(t.consulta("a", "altra", "vista-12", kLocale)), 0u);
  EXPECT_EQ(n(t.consulta("a", "altra", "x", buona)), 1u);
  EXPECT_EQ(n(t.consulta("a", "principale", "x", estranea)), 0u);
  // A remote deny entry refuses only the pages it matches, and never a local page.
  EXPECT_EQ(n(t.consulta("b", "principale", "x", cattiva)), 0u);
  EXPECT_EQ(n(t.consulta("b", "principale", "x", buona)), 1u);
  EXPECT_EQ(n(t.consulta("b", "principale", "x", kLocale)), 1u);
  // A local deny entry refuses whatever its labels say.
  EXPECT_EQ(n(t.consulta("c", "principale", "x", kLocale)), 0u);
}

TEST(Glob, ModelliSulleEtichette) {
  struct Caso {
    std::string_view modello, testo;
    bool corrisponde;
  };
  const Caso casi[] = {
      {"principale", "principale", true},
      {"principale", "principale2", false},
      {"principale", "principal", false},
      {"", "", true},
      {"*", "", true},
      {"*", "qualsiasi/cosa", true},
      {"p*e", "principale", true},
      {"p*e", "principali", false},
      {"?", "a", true},
      {"?", "", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[]]", "]", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"[", "[", true},  // never built: invalid patterns stop the construction
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(glob_corrisponde(c.modello, c.testo), c.corrisponde) << c.modello << " ~ " << c.testo;
  }
  EXPECT_TRUE(glob_valido("principale"));
  EXPECT_TRUE(glob_valido("[a-z]*"));
  EXPECT_FALSE(glob_valido("["));
  EXPECT_FALSE(glob_valido("a[b"));
  EXPECT_FALSE(glob_valido("[]"));
}

}  // namespace
}  // namespace parlix::context
