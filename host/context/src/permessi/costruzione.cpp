// The stock manifests of the shell's modules and plugins, and the allowed-command table that
// the program's one capability yields from them. Everything comes from the constants below.
#include <array>
#include <span>
#include <stdexcept>

#include "context/permessi.hpp"

namespace parlix::context {

namespace {

using Nomi = std::span<const std::string_view>;

// ---- Commands of each module or plugin ----------------------------------------------------

constexpr std::array<std::string_view, 3> kAutostart = {"enable", "disable", "is_enabled"};

// Every command here gets an allow and a deny permission; only the eight listed next reach the
// default set.
constexpr std::array<std::string_view, 16> kApp = {"bundle_type",
                                                   "identifier",
                                                   "name",
                                                   "register_listener",
                                                   "remove_listener",
                                                   "supports_multiple_windows",
                                                   "version",
                                                   "shell_version",
                                                   "show_app",
                                                   "hide_app",
                                                   "default_icon",
                                                   "set_theme",
                                                   "set_dock_visible",
                                                   "data_stores",
                                                   "remove_data_store",
                                                   "set_activation_policy"};
// The first eight names of kApp, the read-only queries and listener bookkeeping; show_app,
// set_theme and the rest stay outside the default.
constexpr std::array<std::string_view, 8> kAppPredefiniti = {
    "bundle_type",       "identifier",      "name",
    "register_listener", "remove_listener", "supports_multiple_windows",
    "version",           "shell_version"};

// Listed twice in kManifesti, as commands and as defaults, so every event command is in the
// default set, and likewise for image, menu, path, resources, tray, autostart, notification and
// updater.
constexpr std::array<std::string_view, 4> kEvent = {"emit", "emit_to", "listen", "unlisten"};

constexpr std::array<std::string_view, 5> kImage = {"from_bytes", "from_path", "new", "rgba",
                                                    "size"};

constexpr std::array<std::string_view, 22> kMenu = {"append",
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
                                                    "text"};

constexpr std::array<std::string_view, 8> kPath = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};

constexpr std::array<std::string_view, 1> kResources = {"close"};

constexpr std::array<std::string_view, 12> kTray = {"get_by_id",
                                                    "new",
                                                    "remove_by_id",
                                                    "set_icon",
                                                    "set_icon_as_template",
                                                    "set_icon_with_as_template",
                                                    "set_menu",
                                                    "set_show_menu_on_left_click",
                                                    "set_temp_dir_path",
                                                    "set_title",
                                                    "set_tooltip",
                                                    "set_visible"};

// The webview commands; only the four queries in kWebviewPredefiniti below are in the default set.
constexpr std::array<std::string_view, 18> kWebview = {"get_all_webviews",
                                                       "internal_toggle_devtools",
                                                       "webview_position",
                                                       "webview_size",
                                                       "print",
                                                       "create_webview",
                                                       "create_webview_window",
                                                       "webview_close",
                                                       "webview_show",
                                                       "webview_hide",
                                                       "set_webview_size",
                                                       "set_webview_position",
                                                       "set_webview_focus",
                                                       "set_webview_zoom",
                                                       "set_webview_background_color",
                                                       "set_webview_auto_resize",
                                                       "reparent",
                                                       "clear_browsing_data"};
constexpr std::array<std::string_view, 4> kWebviewPredefiniti = {
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};

// The read-only queries come first: they are the default set.
constexpr std::array<std::string_view, 79> kWindow = {"activity_name",
                                                      "available_monitors",
                                                      "current_monitor",
                                                      "cursor_position",
                                                      "get_all_windows",
                                                      "inner_position",
                                                      "inner_size",
                                                      "internal_toggle_maximize",
                                                      "is_always_on_top",
                                                      "is_closable",
                                                      "is_decorated",
                                                      "is_enabled",
                                                      "is_focused",
                                                      "is_fullscreen",
                                                      "is_maximizable",
                                                      "is_maximized",
                                                      "is_minimizable",
                                                      "is_minimized",
                                                      "is_resizable",
                                                      "is_visible",
                                                      "monitor_from_point",
                                                      "outer_position",
                                                      "outer_size",
                                                      "primary_monitor",
                                                      "scale_factor",
                                                      "scene_identifier",
                                                      "theme",
                                                      "title",
                                                      "set_title",
                                                      "create",
                                                      "close",
                                                      "destroy",
                                                      "center",
                                                      "minimize",
                                                      "unminimize",
                                                      "maximize",
                                                      "unmaximize",
                                                      "toggle_maximize",
                                                      "show",
                                                      "hide",
                                                      "set_focus",
                                                      "set_size",
                                                      "set_min_size",
                                                      "set_max_size",
                                                      "set_size_constraints",
                                                      "set_position",
                                                      "set_fullscreen",
                                                      "set_simple_fullscreen",
                                                      "set_resizable",
                                                      "set_maximizable",
                                                      "set_minimizable",
                                                      "set_closable",
                                                      "set_decorations",
                                                      "set_shadow",
                                                      "set_always_on_top",
                                                      "set_always_on_bottom",
                                                      "set_content_protected",
                                                      "set_enabled",
                                                      "set_icon",
                                                      "set_skip_taskbar",
                                                      "set_cursor_grab",
                                                      "set_cursor_visible",
                                                      "set_cursor_icon",
                                                      "set_cursor_position",
                                                      "set_ignore_cursor_events",
                                                      "set_progress_bar",
                                                      "set_badge_count",
                                                      "set_badge_label",
                                                      "set_overlay_icon",
                                                      "set_title_bar_style",
                                                      "set_theme",
                                                      "set_visible_on_all_workspaces",
                                                      "set_background_color",
                                                      "set_effects",
                                                      "start_dragging",
                                                      "start_resize_dragging",
                                                      "request_user_attention",
                                                      "set_focusable",
                                                      "set_title_visible"};
// The default set is the first 28 names of kWindow, from "activity_name" through "title";
// "set_title" is the 29th. Moving a name across that boundary, or inserting one before it, changes
// what the main window may call.
constexpr Nomi kWindowPredefiniti = Nomi(kWindow).first(28);

constexpr std::array<std::string_view, 4> kDeepLink = {"get_current", "register", "unregister",
                                                       "is_registered"};
// Only "get_current" is a default; registering and unregistering the scheme need a permission that
// the capability does not reach.
constexpr std::array<std::string_view, 1> kDeepLinkPredefiniti = {"get_current"};

constexpr std::array<std::string_view, 17> kNotification = {"notify",
                                                            "request_permission",
                                                            "is_permission_granted",
                                                            "register_action_types",
                                                            "register_listener",
                                                            "remove_listener",
                                                            "cancel",
                                                            "cancel_all",
                                                            "get_pending",
                                                            "get_active",
                                                            "remove_active",
                                                            "remove_all_active",
                                                            "create_channel",
                                                            "delete_channel",
                                                            "list_channels",
                                                            "check_permissions",
                                                            "show"};

constexpr std::array<std::string_view, 3> kOpener = {"open_url", "open_path", "reveal_item_in_dir"};
// "open_path" is left out of the default set; the URL scope permission is appended to it later by
// aggiungi_url_predefiniti.
constexpr std::array<std::string_view, 2> kOpenerPredefiniti = {"open_url", "reveal_item_in_dir"};

constexpr std::array<std::string_view, 4> kUpdater = {"check", "download", "install",
                                                      "download_and_install"};

// One manifest's source: its key in the manifest map, the commands that yield permissions, and the
// subset whose allow permissions form its default set.
struct Definizione {
  std::string_view chiave;
  Nomi comandi;
  Nomi predefiniti;  // commands whose allow permission is in the default set
};

// "core" is the umbrella and has no commands of its own.
const std::array<Definizione, 14> kManifesti = {{
    {"autostart", kAutostart, kAutostart},
    {"core:app", kApp, kAppPredefiniti},
    {"core:event", kEvent, kEvent},
    {"core:image", kImage, kImage},
    {"core:menu", kMenu, kMenu},
    {"core:path", kPath, kPath},
    {"core:resources", kResources, kResources},
    {"core:tray", kTray, kTray},
    {"core:webview", kWebview, kWebviewPredefiniti},
    {"core:window", kWindow, kWindowPredefiniti},
    {"deep-link", kDeepLink, kDeepLinkPredefiniti},
    {"notification", kNotification, kNotification},
    {"opener", kOpener, kOpenerPredefiniti},
    {"updater", kUpdater, kUpdater},
}};

// The umbrella's default set refers to "core:<module>:default" for each of these nine names, so
// each must have a "core:<module>" manifest in kManifesti, or the expansion throws logic_error.
constexpr std::array<std::string_view, 9> kModuliCore = {
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};

// The opener's permission that only carries URL scopes.
constexpr std::string_view kUrlPredefiniti = "allow-default-urls";
// The URL patterns of the opener's scope-only permission, each stored as a {"url": pattern}
// object.
constexpr std::array<std::string_view, 4> kModelliUrl = {"mailto:*", "tel:*", "http://*",
                                                         "https://*"};

// The one capability: the core default set, for the main window and local pages only.
struct Capacita {
  // The capability's fields: its identifier, whether it serves local pages (otherwise remote
  // ones), the window patterns it covers and the permission references it grants.
  std::string_view identificatore;
  bool locale;
  std::array<std::string_view, 1> finestre;
  std::array<std::string_view, 1> permessi;
};
// Identifier "principale", local pages only, the window pattern "principale" and the single
// reference "core:default".
constexpr Capacita kCapacita = {"principale", true, {"principale"}, {"core:default"}};

// The identifier that selects a manifest's default set in a reference.
constexpr std::string_view kPredefinito = "default";

// ---- Building -----------------------------------------------------------------------------

std::string con_trattini(std::string_view comando) {
  // Permission identifiers use dashes while command lists keep the underscores: "is_enabled" gives
  // "is-enabled", hence "allow-is-enabled".
  std::string s(comando);
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

// An empty permission with only its identifier; callers fill in commands or scopes.
Permesso permesso(std::string identificatore) {
  Permesso p;
  p.identificatore = std::move(identificatore);
  return p;
}

// Each command yields two permissions, "allow-<name>" listing it as allowed and "deny-<name>"
// listing it as denied, both under their identifiers. For the opener that is six permissions and
// the default set {"allow-open-url", "allow-reveal-item-in-dir"}. Named sets stay empty. A
// repeated command name would keep the first permission, since emplace does not replace.
ManifestoPermessi manifesto(const Definizione& d) {
  ManifestoPermessi m;
  m.predefinito = InsiemePermessi{std::string(kPredefinito), "", {}};
  for (std::string_view comando : d.comandi) {
    const std::string nome = con_trattini(comando);
    Permesso consenti = permesso("allow-" + nome);
    consenti.comandi_consentiti.emplace_back(comando);
    m.permessi.emplace(consenti.identificatore, std::move(consenti));
    Permesso nega = permesso("deny-" + nome);
    nega.comandi_negati.emplace_back(comando);
    m.permessi.emplace(nega.identificatore, std::move(nega));
  }
  for (std::string_view comando : d.predefiniti) {
    m.predefinito->permessi.push_back("allow-" + con_trattini(comando));
  }
  return m;
}

// Runs only after the opener manifest is in the map, since at throws out_of_range otherwise.
void aggiungi_url_predefiniti(ManifestoPermessi& opener) {
  Permesso p = permesso(std::string(kUrlPredefiniti));
  // The permission lists no commands, so when expanded it files nothing in either command table;
  // it carries only the four URL scopes.
  p.scope_consenti.emplace();
  for (std::string_view modello : kModelliUrl) {
    p.scope_consenti->push_back(nlohmann::json{{"url", modello}});
  }
  opener.permessi.emplace(p.identificatore, std::move(p));
  // Appended after the command defaults, so the opener's default set ends with this identifier.
  opener.predefinito->permessi.emplace_back(kUrlPredefiniti);
}

// The umbrella manifest has no permissions of its own, only a default set of nine qualified
// references such as "core:path:default".
ManifestoPermessi manifesto_core() {
  ManifestoPermessi m;
  m.predefinito = InsiemePermessi{std::string(kPredefinito), "", {}};
  for (std::string_view modulo : kModuliCore) {
    m.predefinito->permessi.push_back("core:" + std::string(modulo) + ":" +
                                      std::string(kPredefinito));
  }
  return m;
}

// Follows one reference (bare or qualified with its manifest key) down to permissions and
// files each command they allow or deny under its table key.
class Espansione {
 public:
  // Keeps a reference to the table being built and one entry that is copied into every command it
  // files.
  Espansione(TabellaPermessi& t, VoceRisolta voce) : t_(t), voce_(std::move(voce)) {}

  // Splits at the last colon: "core:path:default" gives key "core:path" and id "default",
  // "core:default" gives key "core" and id "default", and a bare "allow-version" keeps the current
  // manifest key. A set is then followed further; anything else must be a permission of that
  // manifest.
  void riferimento(std::string_view manifesto_corrente, std::string_view rif) {
    std::string_view chiave = manifesto_corrente, id = rif;
    if (auto due_punti = rif.rfind(':'); due_punti != std::string_view::npos) {
      chiave = rif.substr(0, due_punti);
      id = rif.substr(due_punti + 1);
    }
    const ManifestoPermessi& m = trova(t_.manifesti, chiave);
    const InsiemePermessi* insieme = nullptr;
    // "default" picks the manifest's default set when it has one; any other id is looked up among
    // the named sets first, then among the permissions.
    if (id == kPredefinito && m.predefinito) {
      insieme = &*m.predefinito;
    } else if (auto it = m.insiemi.find(std::string(id)); it != m.insiemi.end()) {
      insieme = &it->second;
    }
    if (insieme) {
      // Nested references resolve against the set's own manifest key, so bare ids in the default
      // set of "core:path" are looked up in "core:path".
      for (const std::string& r : insieme->permessi)
        riferimento(chiave, r);
      return;
    }
    // An id that is neither a set nor a permission throws logic_error here.
    const Permesso& p = trova(m.permessi, id);
    // Command keys drop the "core:" prefix: "core:window" files under "window", while "deep-link"
    // keeps its whole key.
    const std::string_view modulo = chiave.starts_with("core:") ? chiave.substr(5) : chiave;
    for (const std::string& c : p.comandi_consentiti)
      aggiungi(t_.consentiti, modulo, c);
    for (const std::string& c : p.comandi_negati)
      aggiungi(t_.negati, modulo, c);
  }

 private:
  // The key is turned into a std::string because the permission and set maps lack a transparent
  // comparator; the same call serves the manifest map too. Any miss throws, so a typo in the
  // constants stops the build of the table.
  template <class Mappa>
  static const typename Mappa::mapped_type& trova(const Mappa& m, std::string_view chiave) {
    auto it = m.find(std::string(chiave));
    if (it == m.end()) {
      throw std::logic_error("riferimento di permesso sconosciuto: " + std::string(chiave));
    }
    return it->second;
  }

  // Keys have the form "plugin:<module>|<command>", for example "plugin:window|title". operator[]
  // creates the list on first use, and a command reached through two references gets the entry
  // twice.
  void aggiungi(TabellaComandi& tabella, std::string_view modulo, std::string_view comando) {
    std::string chiave = "plugin:";
    chiave.append(modulo).append("|").append(comando);
    tabella[std::move(chiave)].push_back(voce_);
  }

  // The table must outlive the expansion, which writes into it directly.
  TabellaPermessi& t_;
  VoceRisolta voce_;
};

}  // namespace

// Order matters: every manifest, the opener's URL permission and the umbrella must be in place
// before the expansion, which looks them up by key and throws on a miss.
TabellaPermessi costruisci_permessi() {
  TabellaPermessi t;
  for (const Definizione& d : kManifesti)
    t.manifesti.emplace(d.chiave, manifesto(d));
  aggiungi_url_predefiniti(t.manifesti.at("opener"));
  // Added after the loop under the bare key "core", which the capability's reference
  // "core:default" splits into.
  t.manifesti.emplace("core", manifesto_core());

  // The entry is local with no remote pattern, no webview patterns and no scope key, so queries
  // match it on the window label alone.
  VoceRisolta voce;
  voce.locale = kCapacita.locale;
  for (std::string_view f : kCapacita.finestre) {
    // Every window pattern is checked before anything is filed, so a bad pattern leaves no partial
    // table behind.
    if (!glob_valido(f))
      throw std::logic_error("modello di finestra non valido: " + std::string(f));
    voce.finestre.emplace_back(f);
  }
  Espansione espansione(t, std::move(voce));
  // The reference is qualified, so the empty current key is never used. Tracing it: the umbrella's
  // nine defaults give 8 app, 4 event, 5 image, 22 menu, 8 path, 1 resources, 12 tray, 4 webview
  // and 28 window commands, 92 allowed keys in all. The plugin manifests are never reached, and
  // since every default names only allow permissions, the denied table stays empty.
  for (std::string_view rif : kCapacita.permessi)
    espansione.riferimento("", rif);

  // Nothing denied, no scopes, and no manifest for the program's own commands.
  t.permesso_app = false;
  return t;
}

}  // namespace parlix::context
