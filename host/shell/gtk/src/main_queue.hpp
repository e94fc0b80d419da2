// Hands work from any thread to the GLib main loop of the main thread, in the order it was
// handed over.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/result.hpp"

namespace parlix::shell::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // The calling thread becomes the main thread; work runs on the default main context.
  MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Queues `task`; fails once the loop has ended. Also queues when called on the main thread,
  // so that work handed over from there keeps its place behind earlier requests.
  Result<void> post(std::function<void()> task);
  // Runs `fn` on the main thread and waits for its answer; directly when already there.
  template <class T>
  Result<T> call(std::function<Result<T>()> fn);
  // No further work is taken; queued work is dropped.
  void close();
  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  static gboolean drain(gpointer data);
  void run_batch();

  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool open_ = true;
  bool scheduled_ = false;
};

template <class T>
Result<T> MainQueue::call(std::function<Result<T>()> fn) {
  if (is_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto answer = promise->get_future();
  auto posted = post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  if (!posted) return std::unexpected(posted.error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The loop ended before it reached the request.
    return fail("the event loop has ended");
  }
}

}  // namespace parlix::shell::gtk
