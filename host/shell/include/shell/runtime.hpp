// The async runtime: a worker pool for tasks that must not hold up the main thread, and
// timers on the injected clock that hand their task to the pool when they fire.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/clock.hpp"

namespace parlix::shell {

using Task = std::function<void()>;

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void spawn(Task task) = 0;
  // Starts `task` on the pool once `delay` has passed on the runtime's clock; no worker
  // thread waits meanwhile.
  virtual void spawn_after(Clock::Duration delay, Task task) = 0;
  virtual Clock& clock() = 0;
};

class WorkerPool final : public Runtime {
 public:
  WorkerPool(Clock& clock, unsigned threads);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(Task task) override;
  void spawn_after(Clock::Duration delay, Task task) override;
  Clock& clock() override { return clock_; }

  // Blocks until no task is queued or running (tests and orderly shutdown).
  void wait_idle();
  // Takes no further task and drops the queued ones (on the calling thread); returns once the
  // running ones have ended and the threads are joined. Destroying the pool instead runs the
  // queued tasks first.
  void stop();

 private:
  void work();

  Clock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace parlix::shell
