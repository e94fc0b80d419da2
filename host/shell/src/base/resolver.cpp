#include <atomic>

#include "shell/ipc.hpp"

namespace parlix::shell {

struct Resolver::State {
  Sink sink;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Resolver::resolve(const nlohmann::json& value) const {
  if (!state_ || state_->answered.exchange(true)) return;
  state_->sink(true, value.dump());
}

void Resolver::reject(const std::string& text) const {
  if (!state_ || state_->answered.exchange(true)) return;
  // Error texts may carry any bytes the page sent; never let the reply itself fail.
  state_->sink(false, nlohmann::json(text).dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace));
}

bool Resolver::answered() const { return state_ && state_->answered.load(); }

}  // namespace parlix::shell
