// The in-memory backend for tests. It records every request the host makes, in order, can
// refuse any of them with a given text, and lets a test drive events (clicks, menu choices,
// close requests, deep links, second launches) and virtual time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "context/contesto.hpp"
#include "shell/app.hpp"

namespace parlix::shell::prova {

// Time that moves only when a test says so.
class VirtualClock final : public Clock {
 public:
  TimePoint now() const override;
  void call_at(TimePoint when, std::function<void()> fn) override;
  // Moves time forward by `d`, running every callback that falls due, in time order, on the
  // calling thread.
  void advance(Duration d);
  std::size_t pending() const;
  // Blocks until at least `n` callbacks wait (threads that sleep register asynchronously).
  void wait_pending(std::size_t n) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  TimePoint now_{};
  std::multimap<TimePoint, std::function<void()>> due_;
};

// Tasks queue up until the test runs them on its own thread, so that order is deterministic.
class ManualRuntime final : public Runtime {
 public:
  explicit ManualRuntime(Clock& clock) : clock_(clock) {}
  void spawn(Task task) override;
  void spawn_after(Clock::Duration delay, Task task) override;
  Clock& clock() override { return clock_; }
  // Runs queued tasks (and those they queue) until none is left; gives how many ran.
  std::size_t run_pending();
  std::size_t queued() const;

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
  std::deque<Task> queue_;
};

// What every fake shares: the record of requests and the refusals the test asked for.
class Registro {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  void clear();
  // Every later request named `op` fails with `text` (until `accetta`).
  void rifiuta(const std::string& op, std::string text);
  void accetta(const std::string& op);
  // Records `entry` and gives the refusal set for `op`, if any.
  Result<void> request(const std::string& op, std::string entry);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
  std::map<std::string, std::string> refused_;
};

class ProvaApp;

class ProvaWindow final : public Window {
 public:
  ProvaWindow(Registro& registro, WindowBuilder spec)
      : registro_(registro), spec_(std::move(spec)) {}
  std::string label() const override { return spec_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;
  Result<void> eval(std::string script) override;
  Result<void> with_native_webview(std::function<void(NativeWebview*)> fn) override;
  Result<void> set_badge_count(std::optional<std::uint64_t> count) override;

  const WindowBuilder& spec() const { return spec_; }
  bool visible() const { return visible_; }
  bool minimized() const { return minimized_; }
  void minimize() { minimized_ = true; }
  std::optional<std::uint64_t> badge() const;
  NativeWebview* native = nullptr;  // what with_native_webview hands over

 private:
  Registro& registro_;
  WindowBuilder spec_;
  std::atomic<bool> visible_{false};
  std::atomic<bool> minimized_{false};
  mutable std::mutex mutex_;
  std::optional<std::uint64_t> badge_;
};

class ProvaMenuItem final : public MenuItem {
 public:
  ProvaMenuItem(Registro& r, std::string id, std::string text, std::optional<bool> checked)
      : registro_(r), id_(std::move(id)), text_(std::move(text)), checked_(checked) {}
  std::string id() const override { return id_; }
  Result<void> set_text(std::string text) override;
  Result<void> set_checked(bool checked) override;
  std::string text() const;
  std::optional<bool> checked() const;
  void flip() { checked_ = !checked_.value_or(false); }  // what the menu does on a choice

 private:
  Registro& registro_;
  std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
  std::optional<bool> checked_;
};

class ProvaMenu final : public Menu {
 public:
  std::vector<std::shared_ptr<MenuItem>> items;
};

class ProvaTrayIcon final : public TrayIcon {
 public:
  ProvaTrayIcon(Registro& r, TrayIconSpec spec) : registro_(r), spec_(std::move(spec)) {}
  Result<void> set_tooltip(std::optional<std::string> tooltip) override;
  Result<void> set_title(std::optional<std::string> title) override;
  const TrayIconSpec& spec() const { return spec_; }
  std::optional<std::string> tooltip() const;
  std::optional<std::string> title() const;

 private:
  Registro& registro_;
  TrayIconSpec spec_;
  mutable std::mutex mutex_;
  std::optional<std::string> tooltip_ = spec_.tooltip;
  std::optional<std::string> title_;
};

class ProvaTray final : public Tray {
 public:
  explicit ProvaTray(Registro& r) : registro_(r) {}
  Result<std::shared_ptr<MenuItem>> make_item(std::string id, std::string text) override;
  Result<std::shared_ptr<MenuItem>> make_check_item(std::string id, std::string text,
                                                    bool checked) override;
  Result<std::shared_ptr<MenuItem>> make_separator() override;
  Result<std::shared_ptr<Menu>> make_menu(std::vector<std::shared_ptr<MenuItem>> items) override;
  Result<std::shared_ptr<TrayIcon>> make_icon(TrayIconSpec spec) override;
  std::shared_ptr<TrayIcon> by_id(const std::string& id) override;
  std::shared_ptr<ProvaTrayIcon> icon(const std::string& id);

 private:
  Registro& registro_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ProvaTrayIcon>> icons_;
};

class ProvaNotifications final : public Notifications {
 public:
  explicit ProvaNotifications(Registro& r) : registro_(r) {}
  Result<NotificationPermission> permission_state() override;
  Result<void> show(NotificationSpec spec) override;
  std::vector<NotificationSpec> shown() const;
  std::atomic<int> permission_queries{0};
  std::optional<Result<NotificationPermission>> permission;  // default: granted

 private:
  Registro& registro_;
  mutable std::mutex mutex_;
  std::vector<NotificationSpec> shown_;
};

class ProvaAutostart final : public Autostart {
 public:
  explicit ProvaAutostart(Registro& r) : registro_(r) {}
  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;
  std::atomic<bool> enabled{false};

 private:
  Registro& registro_;
};

class ProvaDeepLinks final : public DeepLinks {
 public:
  explicit ProvaDeepLinks(Registro& r) : registro_(r) {}
  Result<std::optional<std::vector<Url>>> get_current() override;
  void on_open_url(std::function<void(std::vector<Url>)> listener) override;
  // Raises one event as the plugin does: a JSON array of URL strings; anything else (or an
  // entry that does not parse) is lost without calling the listener.
  void open(const std::string& json_array);
  std::optional<std::vector<Url>> launch_links;

 private:
  Registro& registro_;
  std::mutex mutex_;
  std::vector<std::function<void(std::vector<Url>)>> listeners_;
};

// Items live in memory; a test can make addressing, reads or writes fail.
class ProvaCredentialStore final : public CredentialStore {
 public:
  explicit ProvaCredentialStore(Registro& r) : registro_(r) {}
  CredentialResult<std::unique_ptr<CredentialEntry>> entry(const std::string& service,
                                                           const std::string& account) override;
  std::optional<std::vector<std::uint8_t>> item(const std::string& service,
                                                const std::string& account) const;
  void put(const std::string& service, const std::string& account, std::vector<std::uint8_t> v);
  std::size_t size() const;
  std::atomic<int> writes{0};
  std::optional<std::string> fail_entry, fail_get, fail_set, fail_remove;
  // The kind of the failures above that reach an entry's calls.
  CredentialError::Kind fail_kind = CredentialError::Kind::Other;

 private:
  friend class ProvaCredentialEntry;
  Registro& registro_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items_;
};

class ProvaOpener final : public Opener {
 public:
  explicit ProvaOpener(Registro& r) : registro_(r) {}
  Result<void> open_url(const std::string& url) override;
  Result<void> open_path(const std::filesystem::path& path) override;
  std::vector<std::string> opened() const;

 private:
  Registro& registro_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// A native webview that plays whichever platform the test describes.
class ProvaNativeWebview final : public NativeWebview {
 public:
  bool delegate = true;
  bool class_has_method = false;
  bool preferences = true;
  std::set<BackgroundPreference> responds;
  std::set<BackgroundPreference> disabled;
  std::function<std::vector<std::uint8_t>()> master_key;
  int reassigned = 0;

  bool has_navigation_delegate() override { return delegate; }
  bool add_master_key_method(std::function<std::vector<std::uint8_t>()> provider) override;
  void reassign_navigation_delegate() override { ++reassigned; }
  bool has_preferences() override { return preferences; }
  bool responds_to(BackgroundPreference p) override { return responds.contains(p); }
  void disable(BackgroundPreference p) override { disabled.insert(p); }
};

class ProvaApp final : public App {
 public:
  ProvaApp(Builder builder, std::unique_ptr<context::ContestoApplicazione> context,
           std::vector<std::string> args, std::filesystem::path root);

  const context::ContestoApplicazione& context() const override { return *context_; }
  const std::vector<std::string>& args() const override { return args_; }
  Result<std::shared_ptr<Window>> create_window(WindowBuilder spec) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  Result<void> run_on_main(std::function<void()> fn) override;
  Result<std::filesystem::path> data_dir() override;
  Result<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> download_dir() override { return named_download_dir; }
  void exit(int code) override;
  void restart() override;
  Runtime& runtime() override { return runtime_; }
  Tray& tray() override { return tray_; }
  Notifications& notifications() override { return notifications_; }
  Autostart& autostart() override { return autostart_; }
  DeepLinks& deep_links() override { return deep_links_; }
  CredentialStore& credentials() override { return credentials_; }
  Opener& opener() override { return opener_; }
  Result<std::shared_ptr<Updater>> make_updater() override;

  // ---- for tests ----
  Registro registro;
  VirtualClock clock;
  ManualRuntime runtime_{clock};
  ProvaTray tray_{registro};
  ProvaNotifications notifications_{registro};
  ProvaAutostart autostart_{registro};
  ProvaDeepLinks deep_links_{registro};
  ProvaCredentialStore credentials_{registro};
  ProvaOpener opener_{registro};
  Builder builder;
  std::optional<int> exit_code;
  int restarts = 0;
  std::optional<std::string> data_dir_error, config_dir_error;
  std::optional<std::filesystem::path> named_download_dir;  // none: the desktop names none
  std::shared_ptr<Updater> updater;  // none: making an updater fails

  std::shared_ptr<ProvaWindow> prova_window(std::string_view label);
  // Runs what run_on_main queued, in order.
  std::size_t run_main();
  // Drives events as the event loop would deliver them.
  void close_request(const std::string& label);
  void second_launch(std::vector<std::string> args, std::string cwd = "/");
  // Sends a host command through the registered handler; gives whether it was recognised.
  bool invoke(InvokeRequest& request);
  std::shared_ptr<ProvaTrayIcon> tray_icon(const std::string& id) { return tray_.icon(id); }
  // Chooses a menu item of the icon (flipping a check item first, as a menu does).
  void choose(const std::string& icon_id, const std::string& item_id);
  void click(const std::string& icon_id, TrayEvent event);

 private:
  std::unique_ptr<context::ContestoApplicazione> context_;
  std::vector<std::string> args_;
  std::filesystem::path root_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ProvaWindow>, std::less<>> windows_;
  std::deque<std::function<void()>> main_queue_;
};

// Builds a ProvaApp; run() delivers Ready (which runs the setup hook) and returns at once.
class ProvaBackend final : public Backend {
 public:
  explicit ProvaBackend(std::filesystem::path root) : root_(std::move(root)) {}
  Result<AppHandle> build(Builder builder, std::unique_ptr<context::ContestoApplicazione> context,
                          std::vector<std::string> args) override;
  int run(const AppHandle& app, RunEventHandler on_run) override;

  std::shared_ptr<ProvaApp> app;
  RunEventHandler on_run;
  std::optional<std::string> build_error;
  std::optional<std::string> setup_error;  // what the setup hook answered

 private:
  std::filesystem::path root_;
};

// A context made from an empty file table, for tests that need one.
std::unique_ptr<context::ContestoApplicazione> contesto_di_prova();

// An application on that context with no start-up run, for tests of single operations; its
// folders lie under `root`.
std::shared_ptr<ProvaApp> app_di_prova(
    std::filesystem::path root = std::filesystem::temp_directory_path());

}  // namespace parlix::shell::prova
