/*
 * Runs callbacks at chosen times on one background thread. call_at files a callback by its due
 * time and wakes the loop, which sleeps until the earliest one is due and then runs it with the
 * lock released. sleep_for is built on call_at and blocks until its own callback fulfils a
 * promise.
 */
#include "shell/clock.hpp"

#include <future>

namespace parlix::shell {

void Clock::sleep_for(Duration d) {
  std::promise<void> woke;
  auto done = woke.get_future();
  call_at(now() + d, [&woke] { woke.set_value(); });
  done.wait();
}

SystemClock::SystemClock() : thread_([this] { loop(); }) {}

SystemClock::~SystemClock() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

void SystemClock::call_at(TimePoint when, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    due_.emplace(when, std::move(fn));
  }
  changed_.notify_all();
}

void SystemClock::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    if (first->first > now()) {
      // Rechecks after waking, since call_at may have added an earlier callback meanwhile.
      changed_.wait_until(lock, first->first);
      continue;
    }
    auto fn = std::move(first->second);
    due_.erase(first);
    // Unlocked so that a callback may call call_at itself without deadlock.
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace parlix::shell
