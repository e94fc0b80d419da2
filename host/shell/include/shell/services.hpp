// Services that a backend provides to the host: status-bar icon and menu, notifications,
// launch at login, deep links, the credential store, the system opener and the native webview
// hooks. Every call is thread-safe; those that change what the user sees are carried out by
// the event loop on the main thread and tell only whether the loop took them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/result.hpp"
#include "shell/url.hpp"

namespace parlix::shell {

// ---- Status-bar icon and menu -------------------------------------------------------------

class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual std::string id() const = 0;
  virtual Result<void> set_text(std::string text) = 0;
  virtual Result<void> set_checked(bool checked) = 0;  // check items only
};

class Menu {
 public:
  virtual ~Menu() = default;
};

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Down, Up };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
};

struct RgbaImage {
  std::span<const std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
  std::uint32_t width = 0, height = 0;
};

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu;  // main thread
  std::function<void(const TrayEvent&)> on_click;           // main thread
  // Where the desktop reports no click on the icon, only a secondary activation (a middle click
  // on a StatusNotifierItem) that chooses one entry of the menu: the id of that entry.
  std::string secondary_activation_item;
  std::optional<RgbaImage> icon;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Result<void> set_tooltip(std::optional<std::string> tooltip) = 0;
  virtual Result<void> set_title(std::optional<std::string> title) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<std::shared_ptr<MenuItem>> make_item(std::string id, std::string text) = 0;
  virtual Result<std::shared_ptr<MenuItem>> make_check_item(std::string id, std::string text,
                                                            bool checked) = 0;
  virtual Result<std::shared_ptr<MenuItem>> make_separator() = 0;
  virtual Result<std::shared_ptr<Menu>> make_menu(std::vector<std::shared_ptr<MenuItem>> items) = 0;
  // Registers the icon under its id until the process ends.
  virtual Result<std::shared_ptr<TrayIcon>> make_icon(TrayIconSpec spec) = 0;
  virtual std::shared_ptr<TrayIcon> by_id(const std::string& id) = 0;
};

// ---- Notifications ------------------------------------------------------------------------

enum class NotificationPermission { Granted, Denied };

struct NotificationSpec {
  std::string title;
  std::string body;
  std::map<std::string, nlohmann::json> extra;
};

class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual Result<NotificationPermission> permission_state() = 0;
  // Hands the notification over for posting; does not wait for it to appear.
  virtual Result<void> show(NotificationSpec spec) = 0;
};

// ---- Launch at login ----------------------------------------------------------------------

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

// ---- Deep links ---------------------------------------------------------------------------

class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  // The links the program was launched with: none when there were none.
  virtual Result<std::optional<std::vector<Url>>> get_current() = 0;
  // Called on the thread that raises the event, once per event of opened links.
  virtual void on_open_url(std::function<void(std::vector<Url>)> listener) = 0;
};

// ---- Credential store ---------------------------------------------------------------------

struct CredentialError {
  // Unavailable: no keychain service answers (none running, or none within a bounded time);
  // the text then names the cause and what to start.
  enum class Kind { NotFound, Unavailable, Other };
  Kind kind = Kind::Other;
  std::string text;
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

// One item of the store, addressed by service and account.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  virtual CredentialResult<std::vector<std::uint8_t>> get_secret() = 0;
  virtual CredentialResult<void> set_secret(std::span<const std::uint8_t> secret) = 0;
  virtual CredentialResult<void> remove() = 0;  // NotFound when there is no such item
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialResult<std::unique_ptr<CredentialEntry>> entry(const std::string& service,
                                                                   const std::string& account) = 0;
};

// ---- System opener ------------------------------------------------------------------------

class Opener {
 public:
  virtual ~Opener() = default;
  // Both return once the opener has taken the address or file.
  virtual Result<void> open_url(const std::string& url) = 0;
  virtual Result<void> open_path(const std::filesystem::path& path) = 0;
};

// ---- Native webview -----------------------------------------------------------------------

// The engine preferences that keep a hidden page running at full pace.
enum class BackgroundPreference {
  PageVisibilityBasedProcessSuppression,
  HiddenPageDomTimerThrottling,
  HiddenPageDomTimerThrottlingAutoIncreases,
};

// What the host may do with the platform's own webview object. Used on the main thread only.
class NativeWebview {
 public:
  virtual ~NativeWebview() = default;
  virtual bool has_navigation_delegate() = 0;
  // Adds the master-key answer to the delegate's class; false when the class already has one
  // (it then keeps its own) or when the engine has no such hook.
  virtual bool add_master_key_method(std::function<std::vector<std::uint8_t>()> provider) = 0;
  // Sets the same delegate again so that the engine notices the added method.
  virtual void reassign_navigation_delegate() = 0;
  virtual bool has_preferences() = 0;
  virtual bool responds_to(BackgroundPreference preference) = 0;
  virtual void disable(BackgroundPreference preference) = 0;
};

// ---- Self-update --------------------------------------------------------------------------

struct UpdateInfo {
  std::string version;  // as the updater prints it: leading "v" gone
  std::string url;
  std::string signature;
};

// The shell's updater, made from the application's configuration.
class Updater {
 public:
  virtual ~Updater() = default;
  // Nothing new, or the announced update.
  virtual Result<std::optional<UpdateInfo>> check() = 0;
  // The archive bytes whose signature passed.
  virtual Result<std::vector<std::uint8_t>> download_and_verify(const UpdateInfo& update) = 0;
  // Replaces the installed bundle; the running process is unchanged.
  virtual Result<void> install(std::vector<std::uint8_t> archive) = 0;
};

}  // namespace parlix::shell
