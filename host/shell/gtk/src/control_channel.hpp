// Test builds only: evaluates lines of JavaScript read from a descriptor in the first webview
// and writes each result to standard output as one line.
#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace parlix::shell::gtk {

class ControlChannel {
 public:
  using ViewSource = std::function<WebKitWebView*()>;
  ControlChannel(int fd, ViewSource view);
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

 private:
  static gboolean on_readable(GIOChannel* channel, GIOCondition condition, gpointer self);
  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer self);
  void next();
  void answer(const std::string& line);

  ViewSource view_;
  GIOChannel* channel_ = nullptr;
  guint watch_ = 0;
  std::string partial_;
  std::deque<std::string> pending_;
  bool evaluating_ = false;
  // Evaluations still running when the channel goes away find it gone through this cell.
  std::shared_ptr<ControlChannel*> alive_;
};

}  // namespace parlix::shell::gtk
