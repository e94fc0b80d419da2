// The desktop services of the GTK backend, one class per service.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main_queue.hpp"
#include "shell/runtime.hpp"
#include "shell/services.hpp"

namespace parlix::shell::gtk {

// ---- status-bar icon (StatusNotifierItem through libayatana-appindicator) ----

class GtkTray final : public Tray {
 public:
  GtkTray(std::shared_ptr<MainQueue> queue, std::string identifier,
          std::optional<RgbaImage> default_icon);
  ~GtkTray() override;
  Result<std::shared_ptr<MenuItem>> make_item(std::string id, std::string text) override;
  Result<std::shared_ptr<MenuItem>> make_check_item(std::string id, std::string text,
                                                    bool checked) override;
  Result<std::shared_ptr<MenuItem>> make_separator() override;
  Result<std::shared_ptr<Menu>> make_menu(std::vector<std::shared_ptr<MenuItem>> items) override;
  Result<std::shared_ptr<TrayIcon>> make_icon(TrayIconSpec spec) override;
  std::shared_ptr<TrayIcon> by_id(const std::string& id) override;

 private:
  Result<std::shared_ptr<TrayIcon>> build_icon(TrayIconSpec spec);

  std::shared_ptr<MainQueue> queue_;
  std::string identifier_;
  std::optional<RgbaImage> default_icon_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TrayIcon>> icons_;
};

// ---- notifications (libnotify) ----

class GtkNotifications final : public Notifications {
 public:
  GtkNotifications(std::string identifier, Runtime& runtime);
  Result<NotificationPermission> permission_state() override;
  Result<void> show(NotificationSpec spec) override;

 private:
  Result<void> init();

  std::string identifier_;
  Runtime& runtime_;
  std::mutex mutex_;
  bool initialised_ = false;
};

// ---- launch at login (XDG autostart entry) ----

class XdgAutostart final : public Autostart {
 public:
  // `executable` is the program's own file as found at start-up: the entry names it.
  XdgAutostart(std::string identifier, std::string name, std::vector<std::string> args,
               std::filesystem::path executable);
  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;
  std::filesystem::path entry_path() const;

 private:
  std::string identifier_;
  std::string name_;
  std::vector<std::string> args_;
  std::filesystem::path executable_;
};

// Quotes one argument for the Exec key of a desktop entry.
std::string quote_exec_argument(const std::string& arg);

// ---- deep links ----

class GtkDeepLinks final : public DeepLinks {
 public:
  GtkDeepLinks(std::vector<std::string> schemes, const std::vector<std::string>& launch_args);
  Result<std::optional<std::vector<Url>>> get_current() override;
  void on_open_url(std::function<void(std::vector<Url>)> listener) override;
  // The links among another launch's arguments, as one event. Tells whether the arguments
  // held any link of the schemes, raised or not.
  bool raise_from_args(const std::vector<std::string>& args);

  // The arguments that are links of one of `schemes` (scheme compared without regard to case).
  static std::vector<std::string> link_arguments(const std::vector<std::string>& schemes,
                                                 const std::vector<std::string>& args);
  // All of them parsed, or nothing when one does not parse.
  static std::optional<std::vector<Url>> parse_links(const std::vector<std::string>& texts);

 private:
  std::vector<std::string> schemes_;
  std::vector<std::string> launch_links_;
  std::mutex mutex_;
  std::vector<std::function<void(std::vector<Url>)>> listeners_;
};

// ---- credential store (Secret Service through libsecret) ----

class SecretCredentialStore final : public CredentialStore {
 public:
  explicit SecretCredentialStore(std::string identifier);
  CredentialResult<std::unique_ptr<CredentialEntry>> entry(const std::string& service,
                                                           const std::string& account) override;

 private:
  std::string schema_name_;
};

// ---- system opener (GIO) ----

class GioOpener final : public Opener {
 public:
  Result<void> open_url(const std::string& url) override;
  Result<void> open_path(const std::filesystem::path& path) override;
};

// ---- native webview hooks ----

class GtkNativeWebview final : public NativeWebview {
 public:
  explicit GtkNativeWebview(WebKitWebView* view) : view_(view) {}
  bool has_navigation_delegate() override;
  bool add_master_key_method(std::function<std::vector<std::uint8_t>()> provider) override;
  void reassign_navigation_delegate() override;
  bool has_preferences() override;
  bool responds_to(BackgroundPreference preference) override;
  void disable(BackgroundPreference preference) override;

 private:
  WebKitWebView* view_;
};

}  // namespace parlix::shell::gtk
