/*
 * Builds and drives one GTK toplevel window holding a WebKit view. The constructor derives the
 * start address under the app origin; open, on the main thread, injects the page scripts, makes
 * the widgets, connects the signal handlers and loads that address. Requests from other threads
 * are posted to the app's main queue with a shared_ptr to the window, and they do nothing once the
 * destroy handler has cleared window_. The static handlers turn GTK and WebKit signals into window
 * events and consult the builder's navigation, new-window and permission policies, wrapping host
 * code in guarded. document_uri_, written on each commit, is what the permission check compares
 * with the app origin.
 */
#include "window.hpp"

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>

#include "context/impostazioni.hpp"
#include "context/limiti.hpp"
#include "gobj.hpp"
#include "image.hpp"
#include "rules.hpp"
#include "services_gtk.hpp"

namespace parlix::shell::gtk {

namespace {
constexpr std::string_view kKeyPlaceholder = "__PARLIX_INVOKE_KEY__";

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. For example, replacing "a" with "aa" in "aa": the hit at 0 gives "aaa", the
// search resumes at 2 and gives "aaaa", then resumes at 4 and finds nothing.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Gives an object with the limit's "byte" and "oltre" fields.
nlohmann::json body_limit(const context::LimiteCorpo& limit) {
  return {{"byte", limit.byte}, {"oltre", std::string(limit.oltre)}};
}

// The bridge script with the invocation key and the body limits written in, so that the page
// refuses what the IPC scheme would refuse, with the same text.
std::string bridge_script(std::string source, std::string_view key) {
  source = replace_all(std::move(source), kKeyPlaceholder, key);
  // "comune" is the limit for any command; "comandi" maps COMANDO_ALLEGATO to its own limit.
  const nlohmann::json limits = {
      {"comune", body_limit(context::LIMITE_CORPO_COMANDO)},
      {"comandi",
       {{std::string(context::COMANDO_ALLEGATO), body_limit(context::LIMITE_CORPO_ALLEGATO)}}}};
  // Quotes and all: a JSON object is a JavaScript object literal.
  return replace_all(std::move(source), "\"__PARLIX_LIMITI_CORPO__\"", limits.dump());
}

// Handlers of the host run inside GTK signal emissions: nothing may unwind through them.
template <class F>
void guarded(const char* what, F&& f) {
  // Catches std::exception with its message, and anything else with a bare note, so the signal
  // handler returns normally either way.
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: %s: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "shell: %s failed\n", what);
  }
}
}  // namespace

// One leading slash is dropped, so "/index.html" and "index.html" both give ORIGINE_APP +
// "/index.html".
GtkWebWindow::GtkWebWindow(GtkApp& app, WindowBuilder spec) : app_(app), spec_(std::move(spec)) {
  std::string_view path = spec_.app_path;
  if (path.starts_with('/')) path.remove_prefix(1);
  start_url_ = std::string(context::ORIGINE_APP) + "/" + std::string(path);
}

// Scripts go into the top frame only, at document start. They are injected only into documents
// matching the allow list.
void GtkWebWindow::add_page_scripts(WebKitUserContentManager* manager) {
  const auto& scripts = app_.context().script_api;
  // Only documents of the app origin get the page API and the key: any other top-level
  // document that the navigation policy lets load (http://parlix.localhost is served by
  // whatever listens on the loopback's port 80) gets neither.
  const std::string app_documents = std::string(context::ORIGINE_APP) + "/*";
  const gchar* const allow_list[] = {app_documents.c_str(), nullptr};
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // Skipped entries still use up their index, so when the first script is empty, no script
    // carries the key.
    if (scripts[i].empty()) continue;
    std::string source(scripts[i]);
    // The invocation key reaches the page only through the first script.
    if (i == 0) source = bridge_script(std::move(source), app_.invoke_key());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager holds its own reference to the script, so the local one is dropped here.
    webkit_user_script_unref(script);
  }
}

Result<void> GtkWebWindow::open(WebKitWebContext* context) {
  // GRef drops this reference when open returns; the view keeps the manager through its
  // construction property.
  GRef<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  add_page_scripts(manager.get());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", manager.get(), nullptr));
  if (app_.options().fake_capture_devices)
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view_), TRUE);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, spec_.title.c_str());
  // Width and height are doubles truncated to int, so 800.7 becomes 800.
  gtk_window_set_default_size(win, static_cast<int>(spec_.width), static_cast<int>(spec_.height));
  if (spec_.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec_.min_size->first);
    hints.min_height = static_cast<int>(spec_.min_size->second);
    // A null widget makes the hints apply to the window itself.
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec_.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (const auto& icon = app_.context().icona_predefinita) {
    GRef<GdkPixbuf> pixbuf(pixbuf_from_rgba(icon->rgba, icon->larghezza, icon->altezza));
    // The window keeps its own reference to the icon; GRef releases the local one.
    if (pixbuf) gtk_window_set_icon(win, pixbuf.get());
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // `this` is passed raw to every handler; on_destroy clears the widget pointers that the posted
  // requests check.
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebWindow::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkWebWindow::on_permission), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkWebWindow::on_create), this);

  // The view is shown even for a hidden window, so a later show reveals the page at once.
  gtk_widget_show(GTK_WIDGET(view_));
  if (spec_.visible) gtk_widget_show(window_);
  // Loading starts whether or not the window is visible.
  webkit_web_view_load_uri(view_, start_url_.c_str());
  return {};
}

// The closure holds shared_from_this, so the window outlives the task. An action that arrives
// after the destroy handler is dropped silently, while the Result still reports only that the
// queue took it.
Result<void> GtkWebWindow::post(std::function<void(GtkWebWindow&)> action) {
  return app_.queue().post([self = shared_from_this(), action = std::move(action)] {
    if (self->window_) action(*self);
  });
}

Result<void> GtkWebWindow::show() {
  return post([](GtkWebWindow& w) { gtk_widget_show(w.window_); });
}

Result<void> GtkWebWindow::hide() {
  return post([](GtkWebWindow& w) { gtk_widget_hide(w.window_); });
}

Result<void> GtkWebWindow::unminimize() {
  return post([](GtkWebWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window_)); });
}

Result<void> GtkWebWindow::set_focus() {
  return post([](GtkWebWindow& w) { gtk_window_present(GTK_WINDOW(w.window_)); });
}

// Unlike the other requests, this one waits for the main thread and fails when the window is gone.
Result<bool> GtkWebWindow::is_visible() {
  return app_.queue().call<bool>([self = shared_from_this()]() -> Result<bool> {
    if (!self->window_) return fail("the window " + self->spec_.label + " no longer exists");
    return gtk_widget_get_visible(self->window_) != FALSE;
  });
}

// The script's result and any error are discarded: no callback is given.
Result<void> GtkWebWindow::eval(std::string script) {
  return post([script = std::move(script)](GtkWebWindow& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// fn gets null once the view is gone. The wrapper lives on the stack only for the call, so fn must
// not keep the pointer.
Result<void> GtkWebWindow::with_native_webview(std::function<void(NativeWebview*)> fn) {
  return app_.queue().post([self = shared_from_this(), fn = std::move(fn)] {
    if (!self->view_) {
      fn(nullptr);
      return;
    }
    GtkNativeWebview native(self->view_);
    fn(&native);
  });
}

// The bus is checked on the calling thread and the signal is sent on the main thread; a failed
// send is only logged.
Result<void> GtkWebWindow::set_badge_count(std::optional<std::uint64_t> count) {
  GDBusConnection* bus = app_.session_bus();
  if (!bus) return fail("no session bus for the launcher badge");
  return app_.queue().post([bus, identifier = app_.identifier(), count] {
    if (auto sent = emit_badge(bus, identifier, count); !sent)
      std::fprintf(stderr, "shell: badge: %s\n", sent.error().c_str());
  });
}

// Returning TRUE stops GTK from destroying the window, so a handler that calls prevent_close keeps
// it open. A handler that throws still lets the close go ahead, unless it prevented the close
// before throwing.
gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  guarded("window event", [&] { self->app_.dispatch_window_event(*self, event); });
  return event.close_prevented() ? TRUE : FALSE;
}

// The pointers are cleared first, so posted requests and view() see the window as gone even while
// the handlers run. The app is told last, by label.
void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  WindowEvent event(WindowEvent::Kind::Destroyed);
  guarded("window event", [&] { self->app_.dispatch_window_event(*self, event); });
  self->app_.window_destroyed(self->spec_.label);
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Other decision types, such as responses, get WebKit's default when this returns FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // A window whose builder has no policy for this type leaves the decision to WebKit.
  if (new_window ? !self->spec_.new_window : !self->spec_.navigation) return FALSE;

  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // An address the policy cannot judge (one the parser refuses, or a policy that fails) is
  // refused.
  bool allow = false;
  if (auto url = Url::parse(uri ? uri : "")) {
    guarded("web policy", [&] {
      // WindowFeatures is passed with no width or height.
      allow = new_window ? self->spec_.new_window(*url, WindowFeatures{}) == NewWindowAnswer::Allow
                         : self->spec_.navigation(*url);
    });
  }
  if (allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  // TRUE tells WebKit that the decision has been taken here.
  return TRUE;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Only a commit updates document_uri_, so during a provisional load it still names the previous
  // document while the view's URI already shows the new address.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const gchar* uri = webkit_web_view_get_uri(view);
  self->document_uri_ = uri ? uri : "";
}

gboolean GtkWebWindow::on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                     gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Other kinds of request, such as geolocation, get WebKit's default.
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  // WebKit does not say which document asks: the shown document and the address being loaded
  // must both be of the app origin, or the request gets WebKit's own answer.
  const gchar* loading = webkit_web_view_get_uri(view);
  if (!of_app_origin(self->document_uri_, context::ORIGINE_APP) ||
      !of_app_origin(loading ? loading : "", context::ORIGINE_APP))
    return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  std::optional<bool> answer;
  guarded("permission policy", [&] {
    answer = decide_media(self->spec_.permission,
                          webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                          webkit_user_media_permission_is_for_video_device(media) != FALSE);
  });
  // An empty answer, whether decide_media gave none or the policy threw, leaves the request to
  // WebKit.
  if (!answer) return FALSE;
  if (*answer)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // window.open arrives here without a new-window policy decision before it: the policy still
  // sees the address (and may open it outside). The shell makes windows only through
  // create_window.
  auto* self = static_cast<GtkWebWindow*>(data);
  // Returning null means WebKit makes no new view. The policy below is consulted only for its side
  // effects, and its answer is dropped.
  if (!self->spec_.new_window || !action) return nullptr;
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto url = Url::parse(uri ? uri : "");
  if (!url) return nullptr;
  guarded("web policy", [&] { (void)self->spec_.new_window(*url, WindowFeatures{}); });
  return nullptr;
}

}  // namespace parlix::shell::gtk
