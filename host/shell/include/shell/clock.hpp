// The one clock through which every delay of the host goes, so that tests can run the 1 s,
// 3 s, 90 s and 21,600 s waits in virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace parlix::shell {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Runs `fn` once the clock has reached `when`. `fn` runs on a thread of the clock and must
  // be short: it hands real work elsewhere.
  virtual void call_at(TimePoint when, std::function<void()> fn) = 0;
  // Blocks the calling thread for `d` of this clock's time.
  void sleep_for(Duration d);
};

// Real time, with one timer thread.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  TimePoint now() const override;
  void call_at(TimePoint when, std::function<void()> fn) override;

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<TimePoint, std::function<void()>> due_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace parlix::shell
