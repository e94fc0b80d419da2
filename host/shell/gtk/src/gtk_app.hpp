// The application object of the GTK backend and the pieces it is made of.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context/contesto.hpp"
#include "main_queue.hpp"
#include "shell/app.hpp"
#include "shell/clock.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/invoke.hpp"
#include "shell/runtime.hpp"

namespace parlix::shell::gtk {

// These types are only declared here; GtkApp holds them through unique_ptr, so they must be
// complete wherever its destructor is compiled.
class GtkWebWindow;
class GtkTray;
class GtkNotifications;
class XdgAutostart;
class GtkDeepLinks;
class SecretCredentialStore;
class GioOpener;
class ControlChannel;
class IpcCalls;

// The GTK side of App: it owns the main queue, the worker pool, the invoker, the windows and the
// desktop services, and hands each out by reference.
class GtkApp final : public App {
 public:
  // Everything the constructor needs, gathered so it can be moved in with one argument.
  struct Parts {
    Builder builder;
    std::unique_ptr<context::ContestoApplicazione> context;
    std::vector<std::string> args;
    GtkOptions options;
    std::string identifier;
    std::string invoke_key;
    GApplication* application = nullptr;  // adopted
    std::filesystem::path executable;     // the program's own file, found at start-up
  };
  explicit GtkApp(Parts parts);
  // Declared here and defined elsewhere, because destroying the unique_ptr members needs their
  // full types.
  ~GtkApp() override;

  // ---- App ----
  const context::ContestoApplicazione& context() const override { return *context_; }
  const std::vector<std::string>& args() const override { return args_; }
  Result<std::shared_ptr<Window>> create_window(WindowBuilder spec) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  // Posting goes to the main queue, and the queue's Result comes back unchanged, so a refused post
  // reaches the caller.
  Result<void> run_on_main(std::function<void()> fn) override {
    return queue_->post(std::move(fn));
  }
  Result<std::filesystem::path> data_dir() override;
  Result<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> download_dir() override;
  void exit(int code) override;
  void restart() override;
  // This is the same WorkerPool that pool() returns.
  Runtime& runtime() override { return pool_; }
  Tray& tray() override;
  Notifications& notifications() override;
  Autostart& autostart() override;
  DeepLinks& deep_links() override;
  CredentialStore& credentials() override;
  Opener& opener() override;
  Result<std::shared_ptr<Updater>> make_updater() override;

  // ---- the backend's own ----
  int run(RunEventHandler on_run);
  MainQueue& queue() { return *queue_; }
  // This hands out the shared owner, so a holder that copies it keeps the queue alive after the
  // app itself.
  const std::shared_ptr<MainQueue>& queue_ptr() const { return queue_; }
  WorkerPool& pool() { return pool_; }
  // Main thread: the IPC scheme's calls on their way to the invoker.
  IpcCalls& ipc_calls() { return *ipc_calls_; }
  const std::string& identifier() const { return identifier_; }
  const std::string& invoke_key() const { return invoke_key_; }
  const GtkOptions& options() const { return options_; }
  Invoker& invoker() { return *invoker_; }
  GDBusConnection* session_bus() const;
  // Main thread only.
  std::shared_ptr<GtkWebWindow> window_for_view(WebKitWebView* view);
  std::shared_ptr<GtkWebWindow> first_window();
  void dispatch_window_event(Window& window, WindowEvent& event);
  void window_destroyed(const std::string& label);
  void second_instance(std::vector<std::string> args, std::string cwd);
  void reopen();

 private:
  // The run phases, in declared order. phase_ is atomic, so reading and writing it from different
  // threads is not a data race.
  enum class Phase { Built, Running, Ending, Ended };

  WebKitWebContext* web_context();
  void request_quit();
  void clean_up();
  // Marked noreturn, so callers need no code after the call.
  [[noreturn]] void exec_again();

  // Members are destroyed in reverse order of declaration: control_ and the services go first,
  // then the windows, the invoker, ipc_calls_, the pool and, last, queue_. Reordering these
  // changes that sequence.
  std::unique_ptr<context::ContestoApplicazione> context_;
  std::vector<std::string> args_;
  Builder builder_;
  GtkOptions options_;
  std::string identifier_;
  std::string invoke_key_;
  GApplication* application_;
  std::filesystem::path executable_;

  std::shared_ptr<MainQueue> queue_;
  SystemClock clock_;
  WorkerPool pool_;
  std::unique_ptr<IpcCalls> ipc_calls_;
  std::unique_ptr<Invoker> invoker_;

  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<GtkWebWindow>> windows_;  // live windows, in creation order
  std::vector<std::shared_ptr<GtkWebWindow>> retired_;  // kept: signal data may still point at them
  WebKitWebContext* web_context_ = nullptr;

  std::unique_ptr<GtkTray> tray_;
  std::unique_ptr<GtkNotifications> notifications_;
  std::unique_ptr<XdgAutostart> autostart_;
  std::unique_ptr<GtkDeepLinks> deep_links_;
  std::unique_ptr<SecretCredentialStore> credentials_;
  std::unique_ptr<GioOpener> opener_;
  // Declared last, so it is destroyed first among the members; its destructor stops the watch and
  // clears the alive cell while everything else still exists.
  std::unique_ptr<ControlChannel> control_;

  RunEventHandler on_run_;
  GMainLoop* loop_ = nullptr;
  std::atomic<Phase> phase_{Phase::Built};
  // Atomic like phase_, so these can be set and read from different threads without a data race.
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};
  std::atomic<bool> quit_requested_{false};
};

// ---- app folders, identifiers ----
std::filesystem::path user_folder(const gchar* base, const std::string& identifier);
// 32 random bytes from the system, as lowercase hex.
Result<std::string> make_invoke_key();
// The executable's own path, as /proc/self/exe names it now.
std::filesystem::path self_executable();

// ---- schemes (registered on the web context) ----
void register_schemes(WebKitWebContext* context, GtkApp& app);

// ---- badge ----
Result<void> emit_badge(GDBusConnection* bus, const std::string& identifier,
                        std::optional<std::uint64_t> count);

}  // namespace parlix::shell::gtk
