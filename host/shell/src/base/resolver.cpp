#include <atomic>

#include "shell/ipc.hpp"

namespace parlix::shell {

struct Resolver::State {
  Sink sink;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

namespace {
// Replies may carry any bytes a caller put into a text; never let serialising the reply fail.
std::string serialise(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void Resolver::resolve(const nlohmann::json& value) const {
  if (!state_) return;
  std::string json = serialise(value);
  if (state_->answered.exchange(true)) return;
  state_->sink(true, std::move(json));
}

void Resolver::reject(const std::string& text) const {
  if (!state_) return;
  std::string json = serialise(nlohmann::json(text));
  if (state_->answered.exchange(true)) return;
  state_->sink(false, std::move(json));
}

bool Resolver::answered() const { return state_ && state_->answered.load(); }

}  // namespace parlix::shell
