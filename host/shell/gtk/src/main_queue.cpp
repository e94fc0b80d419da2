/*
 * Tasks from any thread go into a mutex-guarded deque, and the post that finds no drain pending
 * attaches one idle source to the default main context. That source's callback takes the whole
 * deque at once and runs it on the main thread, so tasks run in the order they were posted. The
 * scheduled_ flag keeps at most one source pending. close() refuses later posts and drops what is
 * queued.
 */
#include "main_queue.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace parlix::shell::gtk {

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

Result<void> MainQueue::post(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return fail("the event loop has ended");
    tasks_.push_back(std::move(task));
    schedule = !std::exchange(scheduled_, true);
  }
  if (schedule) {
    // One source drains the whole batch, so the tasks run in the order they came.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The source holds its own shared_ptr, so the queue outlives a pending drain; this needs the
    // queue itself to be owned by a shared_ptr, or shared_from_this throws.
    auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
    g_source_set_callback(source, &MainQueue::drain, keep,
                          [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
  return {};
}

gboolean MainQueue::drain(gpointer data) {
  (*static_cast<std::shared_ptr<MainQueue>*>(data))->run_batch();
  return G_SOURCE_REMOVE;
}

void MainQueue::run_batch() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // Taking the batch out under the lock lets tasks run unlocked, so a task that posts again
    // starts a new source instead of deadlocking.
    batch.swap(tasks_);
    scheduled_ = false;
  }
  for (auto& task : batch) {
    // Nothing may unwind through the C frames of the main loop.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "shell: main-thread task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "shell: main-thread task failed\n");
    }
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    // Dropped tasks are destroyed after the lock is released; a dropped call() task breaks its
    // promise, which call() reports as the loop having ended.
    dropped.swap(tasks_);
  }
}

}  // namespace parlix::shell::gtk
