#include "ipc_calls.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "body_reader.hpp"
#include "context/limiti.hpp"

namespace parlix::shell::gtk {

namespace {

constexpr const char* kUnreadable = "the request body could not be read";

std::string refusal(BodyFault fault, const context::LimiteCorpo& limit) {
  return fault == BodyFault::TooLarge ? std::string(limit.oltre) : kUnreadable;
}

IpcCalls::Arguments parse(ArgumentsRead reads, std::string body) {
  try {
    return members_from_body(std::move(body), reads);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(kUnreadable) + ": " + e.what());
  }
}

// Nothing may unwind into WebKit's callback or stop the calls behind this one.
void go_on(const IpcCalls::Then& then, IpcCalls::Arguments arguments) {
  try {
    then(std::move(arguments));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: host command failed: %s\n", e.what());
  }
}

}  // namespace

IpcCalls::IpcCalls(std::shared_ptr<MainQueue> queue, Clock& clock)
    : queue_(std::move(queue)), lane_(clock, 1) {}

IpcCalls::~IpcCalls() {
  stop();
}

void IpcCalls::take(const std::string& command, ArgumentsRead reads, GInputStream* body,
                    Then then) {
  const context::LimiteCorpo limit = context::limite_corpo(command);
  std::optional<Arguments> now;
  std::string start;
  if (!body) {
    now = parse(reads, {});
  } else if (auto read = read_body_start(body, limit.byte); !read) {
    now = std::unexpected(refusal(read.error(), limit));
  } else if (read->whole) {
    now = parse(reads, std::move(read->bytes));
  } else {
    start = std::move(read->bytes);
  }
  if (now) {
    if (body) g_object_unref(body);
    // Nothing ahead of it: on at once, without a trip through the main loop.
    if (waiting_.empty()) return go_on(then, std::move(*now));
    waiting_.push_back({std::move(then), std::move(now)});
    return;
  }
  const std::uint64_t number = first_ + waiting_.size();
  waiting_.push_back({std::move(then), std::nullopt});
  // The names are the commands' own, of static storage; the list of them goes with the body.
  lane_.spawn([this, number, command, reads = std::vector(reads.begin(), reads.end()), body,
               start = std::move(start)]() mutable {
    read_on_lane(number, std::move(command), std::move(reads), body, std::move(start));
  });
}

void IpcCalls::read_on_lane(std::uint64_t number, std::string command,
                            std::vector<ArgumentRead> reads, GInputStream* body,
                            std::string start) {
  const context::LimiteCorpo limit = context::limite_corpo(command);
  Arguments arguments = std::unexpected(kUnreadable);
  try {
    auto read = read_body_rest(body, std::move(start), limit.byte);
    arguments =
        read ? parse(reads, std::move(*read)) : std::unexpected(refusal(read.error(), limit));
  } catch (const std::exception& e) {
    arguments = std::unexpected(std::string(kUnreadable) + ": " + e.what());
  }
  // WebKit's stream is released on the main thread. When the loop has ended it goes with the
  // process.
  auto queued = queue_->post([this, number, body, arguments = std::move(arguments)]() mutable {
    g_object_unref(body);
    arrived(number, std::move(arguments));
  });
  (void)queued;
}

void IpcCalls::arrived(std::uint64_t number, Arguments arguments) {
  if (number < first_) return;  // dropped by stop()
  waiting_[number - first_].arguments = std::move(arguments);
  while (!waiting_.empty() && waiting_.front().arguments) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    ++first_;
    go_on(next.then, std::move(*next.arguments));
  }
}

void IpcCalls::stop() {
  lane_.stop();
  first_ += waiting_.size();
  waiting_.clear();
}

}  // namespace parlix::shell::gtk
