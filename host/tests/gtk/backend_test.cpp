// The GTK backend in a real webview: the page comes from the app scheme, host commands travel
// over the IPC scheme only with the page's key, scripts are evaluated, a close request reaches
// the window-event handler, and a second launch hands its arguments or its links over.
#include "shell/gtk/backend.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "context/contesto.hpp"

namespace parlix::context {
const TabellaRisorse& tabella_gtk();
}

namespace parlix::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kSecondLaunch = "PARLIX_PROVA_SECONDO_AVVIO";
constexpr const char* kControlled = "PARLIX_PROVA_CONTROLLO";
constexpr const char* kLink = "parlixchat://social/web?s=0123456789abcdef0123456789abcdef";

std::filesystem::path g_folder;  // the test's XDG folders and working folder

std::unique_ptr<context::ContestoApplicazione> fixture_context(const std::string& identifier) {
  auto ctx = std::make_unique<context::ContestoApplicazione>(
      context::costruisci_contesto(context::tabella_gtk()));
  ctx->configurazione.identita.identificatore = identifier;
  return ctx;
}

// What the host side saw. Filled on the main thread, read by the driver thread.
struct Journal {
  struct Call {
    std::string name;
    json payload;
    std::string window;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  std::vector<std::string> closes;
  std::vector<std::pair<std::vector<std::string>, std::string>> launches;
  std::vector<std::vector<std::string>> links;
  std::vector<std::string> menu_events;
  std::vector<std::string> badges;  // "<app uri> <count> <visible>"

  template <class F>
  void record(F&& f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
  template <class P>
  bool wait(P&& pred, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, pred);
  }
  // The payload of the first "esito" call for `name`, its value read back from its text.
  std::optional<json> outcome(const std::string& name) {
    std::optional<json> found;
    wait([&] {
      for (const auto& c : calls)
        if (c.name == "esito" && c.payload.value("caso", "") == name) found = c.payload;
      return found.has_value();
    });
    if (found && found->contains("valore"))
      (*found)["valore"] = json::parse(found->at("valore").get<std::string>());
    return found;
  }
  bool saw(const std::string& name) {
    std::lock_guard lock(mutex);
    for (const auto& c : calls)
      if (c.name == name) return true;
    return false;
  }
};

// The page reports the outcome of a promise as the command "esito", with the value as JSON text:
// a command's body builds texts, and arrays and objects only by their kind.
std::string report(const std::string& name, const std::string& promise) {
  const std::string invoke = "window.__PARLIX_INTERNI__.invoke('esito', {caso: '" + name + "', ";
  return "(" + promise + ").then(v => " + invoke + "valore: JSON.stringify(v ?? null)}), e => " +
         invoke + "errore: String(e)}));";
}

// What the test's commands read from their bodies.
constexpr ArgumentRead kLoaded[] = {{"href"}, {"titolo"}, {"api"}};
constexpr ArgumentRead kEcho[] = {{"n"}, {"testo"}};
constexpr ArgumentRead kOutcome[] = {{"caso"}, {"valore"}, {"errore"}};
ArgumentsRead test_arguments(std::string_view name) {
  if (name == "caricata") return kLoaded;
  if (name.starts_with("eco")) return kEcho;
  if (name == "esito") return kOutcome;
  return {};
}

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return ((x && *x) || (wayland && *wayland)) && gtk_init_check(nullptr, nullptr);
}

int launch_again(const std::string& identifier, const std::vector<std::string>& extra) {
  std::vector<std::string> args{"/proc/self/exe"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<gchar*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** env = g_environ_setenv(g_get_environ(), kSecondLaunch, identifier.c_str(), TRUE);
  gint status = -1;
  GError* error = nullptr;
  gboolean spawned = g_spawn_sync(g_folder.c_str(), argv.data(), env, G_SPAWN_DEFAULT, nullptr,
                                  nullptr, nullptr, nullptr, &status, &error);
  g_strfreev(env);
  if (!spawned) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void on_badge(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
              GVariant* parameters, gpointer data) {
  auto& journal = *static_cast<Journal*>(data);
  const gchar* uri = nullptr;
  GVariant* properties = nullptr;
  g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
  gint64 count = -1;
  gboolean visible = FALSE;
  g_variant_lookup(properties, "count", "x", &count);
  g_variant_lookup(properties, "count-visible", "b", &visible);
  std::string line =
      std::string(uri) + " " + std::to_string(count) + (visible ? " true" : " false");
  g_variant_unref(properties);
  journal.record([&] { journal.badges.push_back(line); });
}

// Returns once the main thread has run everything handed to it before.
void barrier(App& app) {
  auto done = std::make_shared<std::promise<void>>();
  auto reached = done->get_future();
  ASSERT_TRUE(app.run_on_main([done] { done->set_value(); }));
  ASSERT_EQ(reached.wait_for(10s), std::future_status::ready);
}

void close_window_titled(const char* title) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), title) == 0)
      gtk_window_close(GTK_WINDOW(w->data));
  g_list_free(windows);
}

TEST(GtkBackend, PageCommandsEvaluationCloseAndSecondLaunch) {
  if (!has_display()) GTEST_SKIP() << "no display";
  const std::string identifier = "chat.parlix.prova.p" + std::to_string(getpid());
  Journal journal;
  std::shared_ptr<MenuItem> login_item;

  Builder builder;
  builder.plugin_single_instance(
      [&](const AppHandle&, std::vector<std::string> args, std::string cwd) {
        journal.record([&] { journal.launches.emplace_back(std::move(args), std::move(cwd)); });
      });
  builder.plugin_deep_link();
  builder.plugin_autostart(AutostartMode::LaunchAgent, {"--nascosta"});
  const auto handler = [&](InvokeRequest& request) {
    json payload = std::holds_alternative<json>(request.payload) ? std::get<json>(request.payload)
                                                                 : json("<bytes>");
    journal.record([&] { journal.calls.push_back({request.name, payload, request.window_label}); });
    if (request.name.starts_with("eco")) {
      request.resolver.resolve(payload);
      return true;
    }
    if (request.name == "rifiuta") {
      request.resolver.reject("no");
      return true;
    }
    if (request.name == "caricata" || request.name == "esito") {
      request.resolver.resolve(nullptr);
      return true;
    }
    return false;
  };
  builder.invoke_handler(handler, test_arguments);
  builder.on_window_event([&](Window& window, WindowEvent& event) {
    if (event.kind() != WindowEvent::Kind::CloseRequested) return;
    event.prevent_close();
    journal.record([&] { journal.closes.push_back(window.label()); });
  });
  builder.setup([&](const AppHandle& app) -> Result<void> {
    auto launch_links = app->deep_links().get_current();
    EXPECT_TRUE(launch_links && !launch_links->has_value());
    app->deep_links().on_open_url([&](std::vector<Url> urls) {
      std::vector<std::string> texts;
      for (const auto& u : urls)
        texts.push_back(u.href());
      journal.record([&] { journal.links.push_back(texts); });
    });
    // A status-bar icon with plain, check and separator items.
    auto& tray = app->tray();
    auto open = tray.make_item("apri", "Apri");
    auto login = tray.make_check_item("avvio", "Avvio", false);
    auto separator = tray.make_separator();
    if (!open || !login || !separator) return fail("menu items");
    auto menu = tray.make_menu({*open, *login, *separator});
    if (!menu) return fail(menu.error());
    TrayIconSpec icon;
    icon.id = "parlix-chat";
    icon.tooltip = "Parlix Chat";
    icon.menu = *menu;
    icon.on_menu = [&](const std::string& id) {
      journal.record([&] { journal.menu_events.push_back(id); });
    };
    if (const auto& image = app->context().icona_predefinita)
      icon.icon = RgbaImage{image->rgba, image->larghezza, image->altezza};
    if (auto made = tray.make_icon(std::move(icon)); !made) return fail(made.error());
    login_item = *login;

    WindowBuilder spec;
    spec.label = "principale";
    spec.app_path = "index.html";
    spec.title = "Prova";
    spec.width = 640;
    spec.height = 480;
    auto made = app->create_window(std::move(spec));
    if (!made) return fail(made.error());
    return {};
  });

  auto backend = make_gtk_backend();
  auto app = backend->build(std::move(builder), fixture_context(identifier), {"test_gtk_backend"});
  ASSERT_TRUE(app) << app.error();

  std::thread driver([&, app = *app] {
    auto page = [&](const std::string& script) {
      auto window = app->window("principale");
      ASSERT_TRUE(window);
      ASSERT_TRUE(window->eval(script));
    };

    // The page came from the app scheme, with the page API in place.
    ASSERT_TRUE(journal.wait([&] {
      for (const auto& c : journal.calls)
        if (c.name == "caricata") return true;
      return false;
    })) << "the page never called in";
    {
      std::lock_guard lock(journal.mutex);
      const auto& loaded = journal.calls.front();
      EXPECT_EQ(loaded.payload["href"], "parlix://localhost/index.html");
      EXPECT_EQ(loaded.payload["titolo"], "Pagina di prova");
      EXPECT_EQ(loaded.payload["api"], "object");
      EXPECT_EQ(loaded.window, "principale");
    }

    // Round trips through the IPC scheme: value, error, unknown name, an encoded name.
    struct Case {
      std::string name, call;
      json expected;
    };
    const std::vector<Case> cases = {
        {"eco",
         "window.__PARLIX_INTERNI__.invoke('eco', {n: 1, testo: 'è'})",
         {{"caso", "eco"}, {"valore", {{"n", 1}, {"testo", "è"}}}}},
        {"nome",
         "window.__PARLIX_INTERNI__.invoke('eco/è ?#%', {})",
         {{"caso", "nome"}, {"valore", json::object()}}},
        {"rifiuta",
         "window.__PARLIX_INTERNI__.invoke('rifiuta', {})",
         {{"caso", "rifiuta"}, {"errore", "no"}}},
        {"ignoto",
         "window.__PARLIX_INTERNI__.invoke('ignoto', {})",
         {{"caso", "ignoto"}, {"errore", "Command ignoto not found"}}},
    };
    for (const auto& c : cases) {
      page(report(c.name, c.call));
      auto seen = journal.outcome(c.name);
      ASSERT_TRUE(seen) << c.name;
      EXPECT_EQ(*seen, c.expected) << c.name;
    }
    EXPECT_TRUE(journal.saw("eco/è ?#%"));

    // Without the page's key the call reaches nothing and gets no reply.
    for (const auto& [name, header] : std::vector<std::pair<std::string, std::string>>{
             {"chiave-sbagliata", "'X-Parlix-Invoke-Key': '" + std::string(64, '0') + "'"},
             {"chiave-assente", ""}}) {
      page(report(name, "fetch('ipc://localhost/segreto', {method: 'POST', headers: {" + header +
                            "}, body: '{}'}).then(r => r.status)"));
      auto seen = journal.outcome(name);
      ASSERT_TRUE(seen) << name;
      EXPECT_TRUE(seen->contains("errore")) << seen->dump();
    }
    EXPECT_FALSE(journal.saw("segreto"));

    // A close request reaches the handler, which keeps the window.
    ASSERT_TRUE(app->run_on_main([] { close_window_titled("Prova"); }));
    EXPECT_TRUE(journal.wait([&] { return journal.closes.size() == 1; }));
    auto visible = app->window("principale")->is_visible();
    ASSERT_TRUE(visible) << visible.error();
    EXPECT_TRUE(*visible);

    // Launch at login: an autostart entry that starts the program hidden.
    auto& autostart = app->autostart();
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled(), Result<bool>(true));
    std::ifstream entry(g_folder / "config" / "autostart" / (identifier + ".desktop"));
    std::stringstream text;
    text << entry.rdbuf();
    EXPECT_NE(text.str().find(" --nascosta\n"), std::string::npos) << text.str();
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(autostart.is_enabled(), Result<bool>(false));

    // A second launch hands over its arguments and folder, or its links, and ends with status 0.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      // The badge is a launcher-entry signal on the session bus.
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      ASSERT_TRUE(bus);
      guint subscription = g_dbus_connection_signal_subscribe(
          bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &on_badge, &journal, nullptr);
      auto window = app->window("principale");
      EXPECT_TRUE(window->set_badge_count(4294967295u));
      EXPECT_TRUE(window->set_badge_count(std::nullopt));
      std::string uri = "application://" + identifier + ".desktop";
      EXPECT_TRUE(journal.wait([&] { return journal.badges.size() == 2; }));
      {
        std::lock_guard lock(journal.mutex);
        EXPECT_EQ(journal.badges,
                  (std::vector<std::string>{uri + " 4294967295 true", uri + " 0 false"}));
      }
      g_dbus_connection_signal_unsubscribe(bus, subscription);
      g_object_unref(bus);

      // A launch with links is a link event only; one whose link does not parse is nothing.
      EXPECT_EQ(launch_again(identifier, {"--nascosta", kLink}), 0);
      EXPECT_EQ(launch_again(identifier, {"parlixchat://[non-valido"}), 0);
      EXPECT_EQ(launch_again(identifier, {"--nascosta"}), 0);
      std::lock_guard lock(journal.mutex);
      ASSERT_EQ(journal.launches.size(), 1u);
      EXPECT_EQ(journal.launches[0].first,
                (std::vector<std::string>{"/proc/self/exe", "--nascosta"}));
      EXPECT_EQ(journal.launches[0].second, g_folder.string());
      EXPECT_EQ(journal.links, (std::vector<std::vector<std::string>>{{kLink}}));
    }

    // The icon is found by id and takes its changes; a mark set by code is no menu choice.
    auto icon = app->tray().by_id("parlix-chat");
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->set_tooltip("Parlix Chat (3 non letti)"));
    EXPECT_TRUE(icon->set_title("3"));
    EXPECT_TRUE(login_item->set_text("Avvio automatico"));
    EXPECT_TRUE(login_item->set_checked(true));
    EXPECT_TRUE(login_item->set_checked(false));
    barrier(*app);
    {
      std::lock_guard lock(journal.mutex);
      EXPECT_TRUE(journal.menu_events.empty());
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(g_get_user_runtime_dir()) /
                                        identifier / "tray-parlix-chat.png"));

    app->exit(0);
  });

  int status = backend->run(*app, [](const AppHandle&, RunEvent) {});
  driver.join();
  EXPECT_EQ(status, 0);
}

// A copy of this program run as a host with the control channel on its standard input.
class Controlled {
 public:
  explicit Controlled(const std::string& identifier) {
    std::vector<gchar*> argv{self_.data(), nullptr};
    gchar** env = g_environ_setenv(g_get_environ(), kControlled, identifier.c_str(), TRUE);
    GError* error = nullptr;
    started_ =
        g_spawn_async_with_pipes(g_folder.c_str(), argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD,
                                 nullptr, nullptr, &pid_, &to_, &from_, nullptr, &error);
    g_strfreev(env);
    if (!started_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~Controlled() {
    if (!started_) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    close(to_);
    close(from_);
  }
  bool started() const { return started_; }

  void send(const std::string& lines) {
    ASSERT_EQ(write(to_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  }
  // The next line of output, or nothing after `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffered_.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{from_, POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char buffer[512];
      ssize_t n = read(from_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      buffered_.append(buffer, static_cast<std::size_t>(n));
    }
    auto end = buffered_.find('\n');
    std::string out = buffered_.substr(0, end);
    buffered_.erase(0, end + 1);
    return out;
  }
  // Evaluates `script` until it answers `expected`; false when it never does.
  bool until(const std::string& script, const std::string& expected) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      send(script + "\n");
      if (line(2s) == expected) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

 private:
  std::string self_ = "/proc/self/exe";
  bool started_ = false;
  GPid pid_ = 0;
  int to_ = -1, from_ = -1;
  std::string buffered_;
};

// The test build's control channel: one line of script in, one line of result out, in order.
// The controlled host opens its window hidden: the page loads all the same.
TEST(GtkBackend, ControlChannelAnswersEachLineInOrder) {
  if (!has_display()) GTEST_SKIP() << "no display";
  Controlled host("chat.parlix.prova.c" + std::to_string(getpid()));
  ASSERT_TRUE(host.started());
  host.send("1 + 1\n'a' + 'b'\nnonEsiste\n");
  EXPECT_EQ(host.line(), "2");
  EXPECT_EQ(host.line(), "\"ab\"");
  auto thrown = host.line();
  ASSERT_TRUE(thrown);
  EXPECT_NE(thrown->find("ReferenceError"), std::string::npos) << *thrown;
  EXPECT_TRUE(host.until("document.title", "\"Pagina di prova\""));
}

// The URL parser's domain to ASCII is ICU's UTS #46 with the options of the web engine's own
// parser: for every corpus input whose host may go through it, the page's URL() gives the host
// that the shell's parser gives, and fails where it fails.
TEST(GtkBackend, HostsAsThePageParsesThem) {
  if (!has_display()) GTEST_SKIP() << "no display";
  std::ifstream file(PARLIX_URL_CORPUS);
  ASSERT_TRUE(file) << PARLIX_URL_CORPUS;
  json inputs = json::array();
  json ours = json::array();
  const json corpus = json::parse(file);
  for (const auto& row : corpus.at("cases")) {
    if (!row.at(1).is_null()) continue;
    const std::string input = row.at(0).get<std::string>();
    std::string lower = input;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view trimmed = lower;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20)
      trimmed.remove_prefix(1);
    const bool special =
        std::ranges::any_of(std::array{"http:", "https:", "ws:", "wss:", "ftp:"},
                            [&](std::string_view scheme) { return trimmed.starts_with(scheme); });
    const bool idna = lower.find("xn--") != std::string::npos ||
                      input.find('%') != std::string::npos ||
                      std::ranges::any_of(input, [](unsigned char c) { return c >= 0x80; });
    if (!special || !idna) continue;
    inputs.push_back(input);
    const auto url = Url::parse(input);
    ours.push_back(url ? json(std::string(url->host())) : json(nullptr));
  }
  ASSERT_GT(inputs.size(), 100u);

  Controlled host("chat.parlix.prova.u" + std::to_string(getpid()));
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.until("document.title", "\"Pagina di prova\""));
  host.send(inputs.dump(-1, ' ', true) +
            ".map(u => { try { return new URL(u).hostname; } catch { return null; } })\n");
  const auto line = host.line();
  ASSERT_TRUE(line);
  const json page = json::parse(*line);
  ASSERT_EQ(page.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(ours[i], page[i]) << inputs[i].dump(-1, ' ', true);
}

// A restart starts the program afresh in the same process, which becomes the running instance
// again: its fresh page answers on the same channel.
TEST(GtkBackend, RestartRunsTheProgramAgain) {
  if (!has_display()) GTEST_SKIP() << "no display";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  Controlled host("chat.parlix.prova.r" + std::to_string(getpid()));
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.until("window.marca = 1; document.title", "\"Pagina di prova\""));
  // The answer to this line may be lost with the old process.
  host.send("window.__PARLIX_INTERNI__.invoke('riavvia'); 0\n");
  EXPECT_TRUE(
      host.until("typeof window.marca + ' ' + document.title", "\"undefined Pagina di prova\""));
}

// The program that the control-channel test drives through its standard input.
int run_controlled(const char* identifier, std::vector<std::string> args) {
  Builder builder;
  const auto handler = [](InvokeRequest& request) {
    request.resolver.resolve(nullptr);
    if (request.name == "riavvia") request.app->restart();
    return true;
  };
  builder.invoke_handler(handler, {});
  builder.setup([](const AppHandle& app) -> Result<void> {
    WindowBuilder spec;
    spec.label = "principale";
    spec.app_path = "index.html";
    spec.title = "Controllata";
    spec.visible = false;
    auto made = app->create_window(std::move(spec));
    if (!made) return fail(made.error());
    return {};
  });
  auto backend = make_gtk_backend(GtkOptions{.control_fd = 0});
  auto app = backend->build(std::move(builder), fixture_context(identifier), std::move(args));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 2;
  }
  return backend->run(*app, {});
}

}  // namespace
}  // namespace parlix::shell

int main(int argc, char** argv) {
  if (const char* identifier = std::getenv(parlix::shell::kControlled))
    return parlix::shell::run_controlled(identifier, {argv, argv + argc});
  if (const char* identifier = std::getenv(parlix::shell::kSecondLaunch)) {
    // The second launch: build hands over and ends the process; returning is a failure.
    auto backend = parlix::shell::make_gtk_backend();
    std::vector<std::string> args(argv, argv + argc);
    auto app = backend->build({}, parlix::shell::fixture_context(identifier), args);
    std::fprintf(stderr, "second launch did not hand over: %s\n",
                 app ? "it became the first instance" : app.error().c_str());
    return 3;
  }
  char folder[] = "/tmp/parlix-gtk-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  parlix::shell::g_folder = folder;
  // GLib reads these once: set them before anything asks.
  setenv("XDG_DATA_HOME", (parlix::shell::g_folder / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (parlix::shell::g_folder / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (parlix::shell::g_folder / "cache").c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(parlix::shell::g_folder, ec);
  return result;
}
