// The webview application shell: the builder that the host configures, the application
// handle it gets back, windows found by label, and the backend that runs the event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "shell/services.hpp"
#include "shell/url.hpp"

namespace parlix::context {
struct ContestoApplicazione;
}

namespace parlix::shell {

class App;
using AppHandle = std::shared_ptr<App>;

// ---- Windows ------------------------------------------------------------------------------

// A thread-safe handle to a webview window. Requests are handed to the event loop, carried out
// on the main thread in the order they were made, and tell only whether the loop took them.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;  // waits for the main thread's answer
  virtual Result<void> eval(std::string script) = 0;
  virtual Result<void> with_native_webview(std::function<void(NativeWebview*)> fn) = 0;
  // The application's badge: a count, or none to remove it.
  virtual Result<void> set_badge_count(std::optional<std::uint64_t> count) = 0;
};

enum class PermissionKind { Microphone, Camera, Other };
enum class PermissionAnswer { Allow, Deny, Default };
enum class NewWindowAnswer { Allow, Deny };

struct WindowFeatures {
  std::optional<int> width, height;
};

using NavigationPolicy = std::function<bool(const Url&)>;
using PermissionPolicy = std::function<PermissionAnswer(PermissionKind)>;
using NewWindowPolicy = std::function<NewWindowAnswer(const Url&, const WindowFeatures&)>;

// What a window is made of. The policies are kept in the order they were installed.
struct WindowBuilder {
  std::string label;
  std::string app_path;  // path of an embedded file, opened under the app origin
  std::string title;
  double width = 800, height = 600;
  std::optional<std::pair<double, double>> min_size;
  bool centered = false;
  bool visible = true;
  bool file_drop = true;  // the shell's own handling of dropped files

  NavigationPolicy navigation;
  PermissionPolicy permission;
  NewWindowPolicy new_window;
  std::vector<std::string> policy_order;  // "navigation", "permission", "new-window"

  WindowBuilder& on_navigation(NavigationPolicy p) {
    navigation = std::move(p);
    policy_order.emplace_back("navigation");
    return *this;
  }
  WindowBuilder& on_permission(PermissionPolicy p) {
    permission = std::move(p);
    policy_order.emplace_back("permission");
    return *this;
  }
  WindowBuilder& on_new_window(NewWindowPolicy p) {
    new_window = std::move(p);
    policy_order.emplace_back("new-window");
    return *this;
  }
};

// ---- Events -------------------------------------------------------------------------------

class WindowEvent {
 public:
  enum class Kind { CloseRequested, Focused, Unfocused, Resized, Moved, Destroyed, Other };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

// Reopen is the desktop's request to bring the running application forward (a Dock click on
// macOS, the launcher's activation here).
enum class RunEvent { Ready, Reopen, ExitRequested, Exit };

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;
// Arguments of the other launch and its working folder.
using SecondInstanceHandler =
    std::function<void(const AppHandle&, std::vector<std::string>, std::string)>;

// ---- Managed state ------------------------------------------------------------------------

// Values the host registers once and reaches through the application. Copies share the values.
class ManagedState {
 public:
  template <class T>
  void put(std::shared_ptr<T> value) {
    std::lock_guard lock(shared_->mutex);
    shared_->values[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->values.find(std::type_index(typeid(T)));
    return it == shared_->values.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// ---- The application ----------------------------------------------------------------------

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  virtual const context::ContestoApplicazione& context() const = 0;
  virtual const std::vector<std::string>& args() const = 0;

  // Main thread only. The window lives until the process ends; the handle may be dropped.
  virtual Result<std::shared_ptr<Window>> create_window(WindowBuilder spec) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual Result<void> run_on_main(std::function<void()> fn) = 0;

  // The application's folders, named after the identifier. Not created here.
  virtual Result<std::filesystem::path> data_dir() = 0;
  virtual Result<std::filesystem::path> config_dir() = 0;
  // The user's download folder as the desktop's settings name it, or none when they name none.
  // Not created here. Callable from any thread.
  virtual std::optional<std::filesystem::path> download_dir() = 0;

  // Leaves the event loop and ends the process with `code` after the exit clean-up.
  virtual void exit(int code) = 0;
  // As exit, then starts the program again with the same arguments.
  virtual void restart() = 0;

  virtual Runtime& runtime() = 0;
  virtual Tray& tray() = 0;
  virtual Notifications& notifications() = 0;
  virtual Autostart& autostart() = 0;
  virtual DeepLinks& deep_links() = 0;
  virtual CredentialStore& credentials() = 0;
  virtual Opener& opener() = 0;
  // Makes an updater from the configuration.
  virtual Result<std::shared_ptr<Updater>> make_updater() { return fail("updater not available"); }

  template <class T>
  std::shared_ptr<T> state() const {
    return managed_.get<T>();
  }

 protected:
  explicit App(ManagedState managed) : managed_(std::move(managed)) {}
  ManagedState managed_;
};

// ---- Building and running -----------------------------------------------------------------

enum class AutostartMode { LaunchAgent, AppleScript };

// What the host registers before the application exists. `steps` records each registration in
// order, by name, so that the start-up order can be checked.
class Builder {
 public:
  Builder& plugin_single_instance(SecondInstanceHandler handler);
  Builder& plugin_deep_link();
  Builder& plugin_notifications();
  Builder& plugin_autostart(AutostartMode mode, std::vector<std::string> args);
  Builder& plugin_updater();
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_.put<T>(std::move(value));
    steps_.emplace_back("manage");
    return *this;
  }
  // The host's commands: who answers them, and what each reads from its body.
  Builder& invoke_handler(CommandHandler handler, CommandArguments arguments);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);

  const std::vector<std::string>& steps() const { return steps_; }
  const SecondInstanceHandler& second_instance() const { return second_instance_; }
  const std::vector<std::string>& autostart_args() const { return autostart_args_; }
  const CommandHandler& command_handler() const { return command_handler_; }
  const CommandArguments& command_arguments() const { return command_arguments_; }
  const SetupHook& setup_hook() const { return setup_; }
  const WindowEventHandler& window_event_handler() const { return window_event_; }
  const ManagedState& state() const { return state_; }

 private:
  std::vector<std::string> steps_;
  SecondInstanceHandler second_instance_;
  std::vector<std::string> autostart_args_;
  CommandHandler command_handler_;
  CommandArguments command_arguments_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  ManagedState state_;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Takes the builder and the context. A second launch of the program hands its arguments to
  // the running one and ends the process with status 0 inside this call.
  virtual Result<AppHandle> build(Builder builder,
                                  std::unique_ptr<context::ContestoApplicazione> context,
                                  std::vector<std::string> args) = 0;
  // Runs the event loop until the application exits; gives the exit status.
  virtual int run(const AppHandle& app, RunEventHandler on_run) = 0;
};

}  // namespace parlix::shell
