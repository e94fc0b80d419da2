// The application: GApplication registration (single instance), the event loop, exit and
// restart, folders, and the window registry.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "context/impostazioni.hpp"
#include "control_channel.hpp"
#include "gobj.hpp"
#include "gtk_app.hpp"
#include "ipc_calls.hpp"
#include "rules.hpp"
#include "services_gtk.hpp"
#include "updater/updater.hpp"
#include "window.hpp"

namespace parlix::shell::gtk {

namespace {

RgbaImage as_rgba(const context::IconaRgba& icon) {
  return RgbaImage{icon.rgba, icon.larghezza, icon.altezza};
}

std::vector<std::string> deep_link_schemes(const context::ContestoApplicazione& ctx) {
  std::vector<std::string> schemes;
  auto it = ctx.configurazione.plugin.find("deep-link");
  if (it == ctx.configurazione.plugin.end()) return schemes;
  const auto& value = it->second;
  if (!value.is_object() || !value.contains("desktop")) return schemes;
  const auto& desktop = value["desktop"];
  if (!desktop.is_object() || !desktop.contains("schemes") || !desktop["schemes"].is_array())
    return schemes;
  for (const auto& scheme : desktop["schemes"])
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  return schemes;
}

// The arguments this process was started with, exactly as the kernel keeps them.
std::vector<std::string> own_argv() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      argv.emplace_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return argv;
}

std::vector<char*> c_argv(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args)
    out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  // The first element is the sending program's name, put there by the hand-over.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  static_cast<GtkApp*>(data)->second_instance(std::move(args), cwd ? cwd : "");
  return 0;
}

void on_activate(GApplication*, gpointer data) {
  static_cast<GtkApp*>(data)->reopen();
}

// Children that the process has before this image made any were made by the image before an
// exec: a restart in place execs the program over itself, and the web engine's helpers of
// before end once their connections close with it. Their watches went with the old image, so
// a thread of ours reaps them, each by its own id, never another child's.
void reap_inherited_children() {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;)
      children.push_back(pid);
  }
  if (children.empty()) return;
  std::thread([children] {
    for (pid_t pid : children)
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }).detach();
}

class GtkBackend final : public Backend {
 public:
  // The program's own file is found now, while it is surely the one that was started: after an
  // update has exchanged the bundle, /proc/self/exe names the old file, deleted.
  explicit GtkBackend(GtkOptions options)
      : options_(std::move(options)), executable_(self_executable()) {
    reap_inherited_children();
  }

  Result<AppHandle> build(Builder builder, std::unique_ptr<context::ContestoApplicazione> context,
                          std::vector<std::string> args) override {
    if (!context) return fail("no application context");
    std::string identifier = context->configurazione.identita.identificatore;
    if (identifier.empty()) identifier = std::string(context::IDENTIFICATORE);
    if (!g_application_id_is_valid(identifier.c_str()))
      return fail("invalid application identifier: " + identifier);

    GApplication* application =
        g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    GErrorBox error;
    // Without a session bus GLib registers a lone instance, which is what we want then.
    if (!g_application_register(application, nullptr, error.out())) {
      g_object_unref(application);
      return fail("application registration failed: " + error.message());
    }
    if (g_application_get_is_remote(application)) {
      // Another instance runs: it gets our arguments and working folder, and we are done.
      // GLib reads the first element as the program's name, so ours goes in front and the
      // receiving side takes it off again.
      std::vector<std::string> own = own_argv();
      std::vector<std::string> forwarded{own.empty() ? "/proc/self/exe" : own.front()};
      forwarded.insert(forwarded.end(), args.begin(), args.end());
      auto argv = c_argv(forwarded);
      g_application_run(application, static_cast<int>(forwarded.size()), argv.data());
      std::fflush(nullptr);
      std::exit(0);
    }
    // Windows carry the identifier as their class, which ties them to the desktop entry of
    // that name (and so to its launcher and badge).
    if (!g_get_prgname()) g_set_prgname(identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
      g_object_unref(application);
      return fail("cannot open the display");
    }
    auto key = options_.invoke_key ? Result<std::string>(*options_.invoke_key) : make_invoke_key();
    if (!key) {
      g_object_unref(application);
      return fail(key.error());
    }
    auto app = std::make_shared<GtkApp>(GtkApp::Parts{std::move(builder), std::move(context),
                                                      std::move(args), options_, identifier,
                                                      std::move(*key), application, executable_});
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), app.get());
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), app.get());
    return app;
  }

  int run(const AppHandle& app, RunEventHandler on_run) override {
    auto* gtk_app = dynamic_cast<GtkApp*>(app.get());
    if (!gtk_app) {
      std::fprintf(stderr, "shell: run: the application was not built by this backend\n");
      return 1;
    }
    return gtk_app->run(std::move(on_run));
  }

 private:
  GtkOptions options_;
  std::filesystem::path executable_;
};

}  // namespace

std::filesystem::path user_folder(const gchar* base, const std::string& identifier) {
  return std::filesystem::path(base) / identifier;
}

Result<std::string> make_invoke_key() {
  std::array<std::uint8_t, 32> bytes{};
  if (getentropy(bytes.data(), bytes.size()) != 0)
    return fail(std::string("no random bytes for the invocation key: ") + std::strerror(errno));
  return to_hex(bytes);
}

std::filesystem::path self_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

GtkApp::GtkApp(Parts parts)
    : App(parts.builder.state()),
      context_(std::move(parts.context)),
      args_(std::move(parts.args)),
      builder_(std::move(parts.builder)),
      options_(parts.options),
      identifier_(std::move(parts.identifier)),
      invoke_key_(std::move(parts.invoke_key)),
      application_(parts.application),
      executable_(std::move(parts.executable)),
      queue_(std::make_shared<MainQueue>()),
      pool_(clock_, std::max(2u, std::thread::hardware_concurrency())),
      ipc_calls_(std::make_unique<IpcCalls>(queue_, clock_)),
      invoker_(make_invoker(*context_, builder_.command_handler(), builder_.command_arguments())) {
  std::optional<RgbaImage> icon;
  if (context_->icona_predefinita) icon = as_rgba(*context_->icona_predefinita);
  tray_ = std::make_unique<GtkTray>(queue_, identifier_, icon);
  notifications_ = std::make_unique<GtkNotifications>(identifier_, pool_);
  std::string name = context_->configurazione.identita.nome_prodotto;
  autostart_ = std::make_unique<XdgAutostart>(identifier_, name.empty() ? identifier_ : name,
                                              builder_.autostart_args(), executable_);
  deep_links_ = std::make_unique<GtkDeepLinks>(deep_link_schemes(*context_), args_);
  credentials_ = std::make_unique<SecretCredentialStore>(identifier_);
  opener_ = std::make_unique<GioOpener>();
  if (!name.empty()) g_set_application_name(name.c_str());
}

GtkApp::~GtkApp() {
  queue_->close();
  if (application_) g_object_unref(application_);
}

Tray& GtkApp::tray() {
  return *tray_;
}
Notifications& GtkApp::notifications() {
  return *notifications_;
}
Autostart& GtkApp::autostart() {
  return *autostart_;
}
DeepLinks& GtkApp::deep_links() {
  return *deep_links_;
}
CredentialStore& GtkApp::credentials() {
  return *credentials_;
}
Opener& GtkApp::opener() {
  return *opener_;
}

Result<std::shared_ptr<Updater>> GtkApp::make_updater() {
  const auto& plugins = context_->configurazione.plugin;
  auto settings = plugins.find("updater");
  if (settings == plugins.end()) return fail("the configuration has no updater settings");
  auto config = updater::read_settings(settings->second, context_->pacchetto.versione,
                                       updater::linux_platform());
  if (!config) return std::unexpected(config.error());
  config->executable = executable_;
  config->clock = &clock_;
  if (options_.update_endpoint) config->endpoint = *options_.update_endpoint;
  if (options_.update_pubkey) config->pubkey = *options_.update_pubkey;
  return updater::make_updater(std::move(*config));
}

GDBusConnection* GtkApp::session_bus() const {
  return g_application_get_dbus_connection(application_);
}

Result<std::filesystem::path> GtkApp::data_dir() {
  return user_folder(g_get_user_data_dir(), identifier_);
}

Result<std::filesystem::path> GtkApp::config_dir() {
  return user_folder(g_get_user_config_dir(), identifier_);
}

std::optional<std::filesystem::path> GtkApp::download_dir() {
  // The XDG user directory (user-dirs.dirs), read once by GLib; none when it names none.
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!folder || !*folder) return std::nullopt;
  return std::filesystem::path(folder);
}

WebKitWebContext* GtkApp::web_context() {
  if (web_context_) return web_context_;
  auto base = user_folder(g_get_user_data_dir(), identifier_) / "webview";
  GRef<WebKitWebsiteDataManager> data(
      webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                      "base-cache-directory", (base / "cache").c_str(), nullptr));
  web_context_ = webkit_web_context_new_with_website_data_manager(data.get());
  register_schemes(web_context_, *this);
  return web_context_;
}

Result<std::shared_ptr<Window>> GtkApp::create_window(WindowBuilder spec) {
  if (!queue_->is_main_thread()) return fail("windows are made on the main thread");
  if (spec.label.empty()) return fail("a window needs a label");
  if (window(spec.label)) return fail("a window labelled " + spec.label + " already exists");
  auto made = std::make_shared<GtkWebWindow>(*this, std::move(spec));
  if (auto opened = made->open(web_context()); !opened) return std::unexpected(opened.error());
  std::lock_guard lock(windows_mutex_);
  windows_.push_back(made);
  return made;
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

std::shared_ptr<GtkWebWindow> GtkApp::window_for_view(WebKitWebView* view) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& w : windows_)
    if (view && w->view() == view) return w;
  return nullptr;
}

std::shared_ptr<GtkWebWindow> GtkApp::first_window() {
  std::lock_guard lock(windows_mutex_);
  return windows_.empty() ? nullptr : windows_.front();
}

void GtkApp::dispatch_window_event(Window& window, WindowEvent& event) {
  if (const auto& handler = builder_.window_event_handler()) handler(window, event);
}

void GtkApp::window_destroyed(const std::string& label) {
  bool none_left = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const auto& w) { return w->label() == label; });
    if (it != windows_.end()) {
      retired_.push_back(*it);
      windows_.erase(it);
    }
    none_left = windows_.empty();
  }
  // As with any shell: closing the last window ends the application.
  if (none_left) exit(0);
}

void GtkApp::second_instance(std::vector<std::string> args, std::string cwd) {
  try {
    // A launch with links is how the desktop opens them: a link event, not a second launch, so
    // a link that the host drops leaves the window as it was.
    if (deep_links_->raise_from_args(args)) return;
    if (const auto& handler = builder_.second_instance())
      handler(std::static_pointer_cast<App>(shared_from_this()), args, std::move(cwd));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: second launch: %s\n", e.what());
  }
}

void GtkApp::reopen() {
  if (!on_run_) return;
  try {
    on_run_(shared_from_this(), RunEvent::Reopen);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: reopen: %s\n", e.what());
  }
}

int GtkApp::run(RunEventHandler on_run) {
  on_run_ = std::move(on_run);
  AppHandle self = shared_from_this();
  loop_ = g_main_loop_new(nullptr, FALSE);
  phase_ = Phase::Running;

  // Setup runs once the loop is up, ahead of anything handed over meanwhile.
  auto setup = [this, self] {
    if (const auto& hook = builder_.setup_hook()) {
      Result<void> done;
      try {
        done = hook(self);
      } catch (const std::exception& e) {
        done = fail(e.what());
      }
      if (!done) {
        std::fprintf(stderr, "shell: setup failed: %s\n", done.error().c_str());
        exit_code_ = 1;
        request_quit();
        return;
      }
    }
    if (options_.control_fd >= 0)
      control_ = std::make_unique<ControlChannel>(options_.control_fd, [this] {
        auto w = first_window();
        return w ? w->view() : nullptr;
      });
    if (on_run_) on_run_(self, RunEvent::Ready);
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(setup),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });

  // A request to end (the session's logout, a reinstall, Ctrl-C) ends the program as its own
  // quit command does, with the same clean-up.
  std::array<guint, 2> quit_signals{};
  for (std::size_t i = 0; int signal : {SIGTERM, SIGINT})
    quit_signals[i++] = g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<GtkApp*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);

  if (!quit_requested_) g_main_loop_run(loop_);
  for (guint source : quit_signals)
    g_source_remove(source);
  phase_ = Phase::Ending;
  queue_->close();
  // Before the application can go: no body is read once run() has returned.
  ipc_calls_->stop();
  if (on_run_) on_run_(self, RunEvent::Exit);
  clean_up();
  phase_ = Phase::Ended;
  if (restart_) exec_again();
  return exit_code_;
}

void GtkApp::request_quit() {
  quit_requested_ = true;
  if (on_run_) on_run_(shared_from_this(), RunEvent::ExitRequested);
  if (loop_) g_main_loop_quit(loop_);
}

void GtkApp::exit(int code) {
  exit_code_ = code;
  if (quit_requested_.load()) return;
  auto posted = queue_->post([this] {
    if (!quit_requested_) request_quit();
  });
  if (posted) return;
  // The loop is gone: end here, after the same clean-up.
  if (phase_ == Phase::Ended || phase_ == Phase::Built) {
    clean_up();
    std::fflush(nullptr);
    std::exit(code);
  }
}

void GtkApp::restart() {
  restart_ = true;
  if (phase_ == Phase::Ended) {
    clean_up();
    exec_again();
  }
  exit(0);
}

void GtkApp::clean_up() {
  if (control_) control_.reset();
}

void GtkApp::exec_again() {
  // Give the name on the bus back first, or the new process would find us still holding it
  // and hand its arguments over to a process that is ending.
  if (GDBusConnection* bus = session_bus()) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", identifier_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  std::vector<std::string> argv = own_argv();
  if (argv.empty()) argv = args_;
  auto c = c_argv(argv);
  std::fflush(nullptr);
  // The same path as at start-up, which after an update holds the new program.
  execv(executable_.empty() ? "/proc/self/exe" : executable_.c_str(), c.data());
  std::fprintf(stderr, "shell: restart failed: %s\n", std::strerror(errno));
  std::_Exit(1);
}

}  // namespace parlix::shell::gtk

namespace parlix::shell {

std::unique_ptr<Backend> make_gtk_backend(GtkOptions options) {
  return std::make_unique<gtk::GtkBackend>(std::move(options));
}

std::optional<int> run_administrator_step(int argc, char** argv, const GtkOptions& options) {
  if (argc < 2 || std::string_view(argv[1]) != updater::ADMINISTRATOR_STEP_ARG) return std::nullopt;
  return updater::administrator_step_main(argc, argv, [&]() -> Result<updater::StepTrust> {
    // The key and the version compiled in, read as the updater reads them.
    const auto context = context::costruisci_contesto(context::TabellaRisorse{});
    const auto& plugins = context.configurazione.plugin;
    auto settings = plugins.find("updater");
    if (settings == plugins.end()) return fail("the configuration has no updater settings");
    auto config = updater::read_settings(settings->second, context.pacchetto.versione,
                                         updater::linux_platform());
    if (!config) return std::unexpected(config.error());
    return updater::StepTrust{.pubkey = config->pubkey,
                              .current = config->current,
                              .test_key_beside_bundle = options.update_test_key_beside_bundle};
  });
}

}  // namespace parlix::shell
