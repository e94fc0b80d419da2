// The Linux backend of the shell: GTK 3 windows with WebKitGTK webviews, a GApplication for
// the single instance, and the desktop services (StatusNotifierItem, libnotify, Secret
// Service, XDG autostart, launcher-entry badge, GIO opener).
#pragma once

#include <memory>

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
};

std::unique_ptr<Backend> make_gtk_backend(GtkOptions options = {});

}  // namespace parlix::shell
