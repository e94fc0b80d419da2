/*
 * A fixed pool of worker threads takes tasks from one shared queue in the order they were spawned,
 * and spawn_after delays the enqueue through the clock. running_ counts the tasks in flight, so
 * wait_idle can wait for an empty queue with nothing running. The destructor lets the workers
 * drain the queue before they are joined, while stop discards the queued tasks first.
 */
#include "shell/runtime.hpp"

namespace parlix::shell {

WorkerPool::WorkerPool(Clock& clock, unsigned threads) : clock_(clock) {
  // Zero is taken as one, so spawned tasks always have a worker to run them.
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void WorkerPool::stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  // After the joins no task runs and the queue is empty, so this releases every wait_idle.
  idle_.notify_all();
}

void WorkerPool::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::spawn_after(Clock::Duration delay, Task task) {
  clock_.call_at(clock_.now() + delay,
                 [this, task = std::move(task)]() mutable { spawn(std::move(task)); });
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    // A task that throws ends alone, as a task that fails would: the pool and the process go on.
    try {
      task();
    } catch (...) {
    }
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace parlix::shell
