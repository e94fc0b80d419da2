// The test application, its windows and the backend that builds it.
#include "shell/prova/prova.hpp"

namespace parlix::shell::prova {

// ---- Window ----

Result<void> ProvaWindow::show() {
  // Registro::request records the call before it checks for a refusal, so a refused show still
  // appears in the record and leaves visible_ as it was.
  if (auto r = registro_.request("window.show", spec_.label); !r) return r;
  visible_ = true;
  return {};
}

Result<void> ProvaWindow::hide() {
  if (auto r = registro_.request("window.hide", spec_.label); !r) return r;
  visible_ = false;
  return {};
}

Result<void> ProvaWindow::unminimize() {
  if (auto r = registro_.request("window.unminimize", spec_.label); !r) return r;
  minimized_ = false;
  return {};
}

Result<void> ProvaWindow::set_focus() {
  return registro_.request("window.focus", spec_.label);
}

Result<bool> ProvaWindow::is_visible() {
  // A refused query returns the refusal text as the error rather than the flag; only show and hide
  // change visible_.
  if (auto r = registro_.request("window.is_visible", spec_.label); !r) {
    return std::unexpected(r.error());
  }
  return visible_.load();
}

Result<void> ProvaWindow::eval(std::string script) {
  return registro_.request("window.eval", spec_.label + " " + script);
}

Result<void> ProvaWindow::with_native_webview(std::function<void(NativeWebview*)> fn) {
  if (auto r = registro_.request("window.native", spec_.label); !r) return r;
  // The callback runs at once on the calling thread and receives native as it is, which is nullptr
  // unless the test assigned one.
  fn(native);
  return {};
}

Result<void> ProvaWindow::set_badge_count(std::optional<std::uint64_t> count) {
  auto text = count ? std::to_string(*count) : std::string("<none>");
  if (auto r = registro_.request("window.badge", text); !r) return r;
  std::lock_guard lock(mutex_);
  badge_ = count;
  return {};
}

std::optional<std::uint64_t> ProvaWindow::badge() const {
  std::lock_guard lock(mutex_);
  return badge_;
}

// ---- Application ----

ProvaApp::ProvaApp(Builder b, std::unique_ptr<context::ContestoApplicazione> context,
                   std::vector<std::string> args, std::filesystem::path root)
    : App(b.state()),
      builder(std::move(b)),
      context_(std::move(context)),
      args_(std::move(args)),
      root_(std::move(root)) {}

Result<std::shared_ptr<Window>> ProvaApp::create_window(WindowBuilder spec) {
  if (auto r = registro.request("app.create_window", spec.label); !r) {
    return std::unexpected(r.error());
  }
  auto w = std::make_shared<ProvaWindow>(registro, spec);
  // A spec marked visible is shown at once, so the record holds "app.create_window L" then
  // "window.show L". A refused show is ignored, and the window is still created but left hidden.
  if (spec.visible) (void)w->show();
  std::lock_guard lock(mutex_);
  // A second window with the same label replaces the first in the map; callers keep their pointer
  // to the old one, but window() no longer finds it.
  windows_[spec.label] = w;
  return w;
}

std::shared_ptr<Window> ProvaApp::window(std::string_view label) {
  return prova_window(label);
}

std::shared_ptr<ProvaWindow> ProvaApp::prova_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Result<void> ProvaApp::run_on_main(std::function<void()> fn) {
  // fn is only queued and runs when the test calls run_main. A refused "main.run" drops it.
  if (auto r = registro.request("main.run", ""); !r) return r;
  std::lock_guard lock(mutex_);
  main_queue_.push_back(std::move(fn));
  return {};
}

// Each function is popped under the lock and run after the lock is released. A function that calls
// run_on_main appends to the same queue and runs in this same call, and the loop stops only when
// the queue is empty.
std::size_t ProvaApp::run_main() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (main_queue_.empty()) return ran;
      fn = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    fn();
    ++ran;
  }
}

Result<std::filesystem::path> ProvaApp::data_dir() {
  // The path is built, not created, and not recorded, so only data_dir_error can make it fail:
  // root /tmp with identifier x gives /tmp/data/x.
  if (data_dir_error) return fail(*data_dir_error);
  return root_ / "data" / context_->configurazione.identita.identificatore;
}

Result<std::filesystem::path> ProvaApp::config_dir() {
  if (config_dir_error) return fail(*config_dir_error);
  return root_ / "config" / context_->configurazione.identita.identificatore;
}

Result<std::shared_ptr<Updater>> ProvaApp::make_updater() {
  // The refusal is checked first, so a refused request fails even when updater is set.
  if (auto r = registro.request("app.make_updater", ""); !r) return std::unexpected(r.error());
  if (!updater) return fail("updater not available");
  return updater;
}

void ProvaApp::exit(int code) {
  // Only records the call and stores the code; nothing stops.
  registro.add("app.exit " + std::to_string(code));
  exit_code = code;
}

void ProvaApp::restart() {
  registro.add("app.restart");
  ++restarts;
}

void ProvaApp::close_request(const std::string& label) {
  auto w = prova_window(label);
  // With no window event handler, nothing happens: no closed entry is recorded and the window
  // stays in the map.
  if (!w || !builder.window_event_handler()) return;
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  builder.window_event_handler()(*w, event);
  // The window is recorded as closed and dropped from the map only if the handler did not prevent
  // the close.
  if (!event.close_prevented()) {
    registro.add("window.closed " + label);
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
}

void ProvaApp::second_launch(std::vector<std::string> args, std::string cwd) {
  if (builder.second_instance()) {
    // shared_from_this needs this app to be held by a shared_ptr, as build and app_di_prova do.
    // Without a second-instance handler, the launch is ignored.
    builder.second_instance()(std::static_pointer_cast<App>(shared_from_this()), std::move(args),
                              std::move(cwd));
  }
}

bool ProvaApp::invoke(InvokeRequest& request) {
  // request.app is filled in only when the caller left it empty. With no command handler the
  // result is false.
  if (!request.app) request.app = shared_from_this();
  return builder.command_handler() && builder.command_handler()(request);
}

void ProvaApp::choose(const std::string& icon_id, const std::string& item_id) {
  auto icon = tray_.icon(icon_id);
  if (!icon) return;
  if (auto menu = std::dynamic_pointer_cast<ProvaMenu>(icon->spec().menu)) {
    for (auto& item : menu->items) {
      auto p = std::dynamic_pointer_cast<ProvaMenuItem>(item);
      // Only check items (checked() has a value) are flipped, and each item with a matching id is
      // flipped. Flipping comes before on_menu, so the callback sees the new state: true becomes
      // false.
      if (p && p->id() == item_id && p->checked()) p->flip();
    }
  }
  // on_menu gets item_id even when no item matched or the menu is not a ProvaMenu.
  if (icon->spec().on_menu) icon->spec().on_menu(item_id);
}

void ProvaApp::click(const std::string& icon_id, TrayEvent event) {
  auto icon = tray_.icon(icon_id);
  if (icon && icon->spec().on_click) icon->spec().on_click(event);
}

// ---- Backend ----

Result<AppHandle> ProvaBackend::build(Builder builder,
                                      std::unique_ptr<context::ContestoApplicazione> context,
                                      std::vector<std::string> args) {
  // A build_error fails before any app is made, so app keeps its earlier value.
  if (build_error) return fail(*build_error);
  app = std::make_shared<ProvaApp>(std::move(builder), std::move(context), std::move(args), root_);
  return app;
}

int ProvaBackend::run(const AppHandle& handle, RunEventHandler handler) {
  on_run = std::move(handler);
  // Ready is delivered before the setup hook runs. run reads the app member set by build, so build
  // must have succeeded first.
  if (on_run) on_run(handle, RunEvent::Ready);
  if (app->builder.setup_hook()) {
    // A failing hook stores its error in setup_error and run returns 1; otherwise run returns 0,
    // with no event loop.
    if (auto r = app->builder.setup_hook()(handle); !r) {
      setup_error = r.error();
      return 1;
    }
  }
  return 0;
}

std::unique_ptr<context::ContestoApplicazione> contesto_di_prova() {
  return std::make_unique<context::ContestoApplicazione>(
      context::costruisci_contesto(context::TabellaRisorse{}));
}

std::shared_ptr<ProvaApp> app_di_prova(std::filesystem::path root) {
  // Builder{} registers no handlers, so close_request and second_launch do nothing and invoke
  // gives false.
  return std::make_shared<ProvaApp>(Builder{}, contesto_di_prova(), std::vector<std::string>{},
                                    std::move(root));
}

}  // namespace parlix::shell::prova
