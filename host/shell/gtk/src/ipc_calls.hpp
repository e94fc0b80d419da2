// The page's host-command calls between their arrival and the invoker. Each call's body is
// read and parsed as its command allows: a short one at once on the main thread, a long one on
// the IPC lane (one thread, bodies in their order of arrival). Whichever way its body went,
// each call goes on in the order the calls arrived.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_queue.hpp"
#include "shell/clock.hpp"
#include "shell/request_body.hpp"
#include "shell/runtime.hpp"

namespace parlix::shell::gtk {

class IpcCalls {
 public:
  // The arguments, or the text that refuses the call (a body over its command's limit, or one
  // that could not be read).
  using Arguments = std::expected<Payload, std::string>;
  // Runs on the main thread, in the order of the calls.
  using Then = std::function<void(Arguments)>;

  // Made on the main thread, which `queue` serves.
  IpcCalls(std::shared_ptr<MainQueue> queue, Clock& clock);
  ~IpcCalls();
  IpcCalls(const IpcCalls&) = delete;
  IpcCalls& operator=(const IpcCalls&) = delete;

  // Main thread. Takes `body` (null when the request has none). The body's limit comes from
  // `command` alone; no more than one byte past it is read. Only the arguments in `reads` are
  // built, whatever else the body holds. `then` stays on the main thread.
  void take(const std::string& command, ArgumentsRead reads, GInputStream* body, Then then);

  // Main thread, once the queue is closed. Drops the calls not yet read, waits for the one being
  // read and joins the lane.
  void stop();

 private:
  struct Waiting {
    Then then;
    std::optional<Arguments> arguments;  // none while the lane reads the body
  };

  void read_on_lane(std::uint64_t number, std::string command, std::vector<ArgumentRead> reads,
                    GInputStream* body, std::string start);
  void arrived(std::uint64_t number, Arguments arguments);

  std::shared_ptr<MainQueue> queue_;
  std::deque<Waiting> waiting_;  // main thread
  std::uint64_t first_ = 0;      // the number of waiting_.front()
  WorkerPool lane_;
};

}  // namespace parlix::shell::gtk
