/*
 * Reads newline-ended lines of JavaScript from a non-blocking descriptor through a GLib watch,
 * queues them, and evaluates them one at a time in the webview that view_ returns. Each result
 * goes to standard output as one line of JSON or an error message. Control runs from on_readable
 * to next, then to on_evaluated, answer and back to next. The shared alive_ cell is how
 * evaluations still running find out whether the channel still exists: the destructor sets it to
 * null, and on_evaluated checks it before touching the channel.
 */
#include "control_channel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "gobj.hpp"

namespace parlix::shell::gtk {

ControlChannel::ControlChannel(int fd, ViewSource view)
    : view_(std::move(view)), alive_(std::make_shared<ControlChannel*>(this)) {
  // Non-blocking, so a wakeup with nothing to read gives EAGAIN instead of stalling the main loop.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  channel_ = g_io_channel_unix_new(fd);
  // HUP and ERR also wake the callback, where read then returns 0 or fails and the watch ends.
  watch_ = g_io_add_watch(channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          &ControlChannel::on_readable, this);
}

ControlChannel::~ControlChannel() {
  *alive_ = nullptr;
  // on_readable sets watch_ to zero when it removes its own source, so an ended watch is not
  // removed twice.
  if (watch_) g_source_remove(watch_);
  g_io_channel_unref(channel_);
}

gboolean ControlChannel::on_readable(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* self = static_cast<ControlChannel*>(data);
  char buffer[4096];
  ssize_t n = read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  // At end of file or on a real error, watching stops; lines already queued still run, but any
  // text after the last newline stays in partial_ and is never evaluated.
  if (n <= 0) {
    self->watch_ = 0;
    return G_SOURCE_REMOVE;
  }
  self->partial_.append(buffer, static_cast<std::size_t>(n));
  // For example, "a\nb\nc" queues a and b and leaves c in partial_ until a later read ends it.
  for (auto end = self->partial_.find('\n'); end != std::string::npos;
       end = self->partial_.find('\n')) {
    self->pending_.push_back(self->partial_.substr(0, end));
    self->partial_.erase(0, end + 1);
  }
  self->next();
  return G_SOURCE_CONTINUE;
}

// One evaluation at a time, so the answers come out in the order of the lines.
void ControlChannel::next() {
  // This does nothing while an evaluation runs; on_evaluated calls it again once that one is
  // answered.
  if (evaluating_ || pending_.empty()) return;
  std::string script = std::move(pending_.front());
  pending_.pop_front();
  WebKitWebView* view = view_();
  // With no webview, each line still gets exactly one answer, in order, and the rest of the queue
  // keeps going.
  if (!view) {
    answer("no webview");
    next();
    return;
  }
  evaluating_ = true;
  // A heap copy of alive_ rides along as user data, and on_evaluated takes it back and frees it.
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, &ControlChannel::on_evaluated,
                                      new std::shared_ptr<ControlChannel*>(alive_));
}

void ControlChannel::on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  // This adopts the copy, so it is freed on every return, even when the channel is gone.
  std::unique_ptr<std::shared_ptr<ControlChannel*>> alive(
      static_cast<std::shared_ptr<ControlChannel*>*>(data));
  GErrorBox error;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out());
  std::string line;
  if (!value) {
    line = error.message("evaluation failed");
  } else {
    GString_ json(jsc_value_to_json(value, 0));
    // When jsc_value_to_json returns null, the answer is the literal null.
    line = json.get() ? json.str() : "null";
    g_object_unref(value);
  }
  // The evaluation is finished first, so its result is consumed even when the channel is already
  // gone.
  ControlChannel* self = **alive;
  if (!self) return;
  self->answer(line);
  self->evaluating_ = false;
  self->next();
}

void ControlChannel::answer(const std::string& line) {
  std::string out = line;
  // Newlines become spaces, so a result or error message that spans several lines stays one output
  // line.
  for (char& c : out)
    if (c == '\n') c = ' ';
  std::fprintf(stdout, "%s\n", out.c_str());
  std::fflush(stdout);
}

}  // namespace parlix::shell::gtk
