// A GTK window holding one WebKitGTK webview.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "gtk_app.hpp"

namespace parlix::shell::gtk {

class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(GtkApp& app, WindowBuilder spec);

  // Main thread: makes the widgets on `context` and starts loading the page.
  Result<void> open(WebKitWebContext* context);

  std::string label() const override { return spec_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;
  Result<void> eval(std::string script) override;
  Result<void> with_native_webview(std::function<void(NativeWebview*)> fn) override;
  Result<void> set_badge_count(std::optional<std::uint64_t> count) override;

  // Main thread; null once the window is gone.
  WebKitWebView* view() const { return view_; }
  const std::string& start_url() const { return start_url_; }
  // Main thread: the address of the committed top-level document, empty before the first.
  const std::string& document_uri() const { return document_uri_; }

 private:
  Result<void> post(std::function<void(GtkWebWindow&)> action);
  void add_page_scripts(WebKitUserContentManager* manager);

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);

  GtkApp& app_;
  WindowBuilder spec_;
  std::string start_url_;
  std::string document_uri_;  // the address of the committed top-level document
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace parlix::shell::gtk
