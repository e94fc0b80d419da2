// The Linux backend of the shell: GTK 3 windows with WebKitGTK webviews, a GApplication for
// the single instance, and the desktop services (StatusNotifierItem, libnotify, Secret
// Service, XDG autostart, launcher-entry badge, GIO opener).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace parlix::shell {

struct GtkOptions {
  // Test builds only: when set, lines of JavaScript are read from this descriptor and evaluated
  // in the first window's webview; each result goes to standard output as one line (the value
  // as JSON, or the exception text). The product never sets it.
  int control_fd = -1;
  // Test builds only: WebKit's fake camera and microphone, so that media requests reach the
  // permission policy on a machine without devices.
  bool fake_capture_devices = false;
  // Test builds only: the update feed address template and public key in place of the
  // configured ones, so that a test can serve updates signed with a key of its own.
  std::optional<std::string> update_endpoint, update_pubkey;
  // Test builds only: the administrator step, which pkexec starts without the caller's
  // environment, takes its key from a root-owned file beside the installed bundle when there is
  // one. `update_pubkey` never reaches the step.
  bool update_test_key_beside_bundle = false;
  // Test builds only: this invocation key in place of a random one, so that a test can post to
  // the IPC scheme past the page's bridge, as a web process that holds the key could.
  std::optional<std::string> invoke_key;
};

// Finds the program's own file: call it first, before anything can replace the bundle.
std::unique_ptr<Backend> make_gtk_backend(GtkOptions options = {});

// A process that the updater started through pkexec to replace a bundle its user may not
// change carries out that step only: its exit status, or nothing for an ordinary start.
std::optional<int> run_administrator_step(int argc, char** argv, const GtkOptions& options = {});

}  // namespace parlix::shell
