/*
 * Each method stores the handler or arguments it is given, appends a step name to steps_ in call
 * order and returns the builder, so calls chain. Calling a method twice replaces the stored
 * handler and appends its step name a second time.
 */
#include "shell/app.hpp"

namespace parlix::shell {

Builder& Builder::plugin_single_instance(SecondInstanceHandler handler) {
  second_instance_ = std::move(handler);
  steps_.emplace_back("single-instance");
  return *this;
}

Builder& Builder::plugin_deep_link() {
  steps_.emplace_back("deep-link");
  return *this;
}

Builder& Builder::plugin_notifications() {
  steps_.emplace_back("notification");
  return *this;
}

// The mode argument is not kept; only the launch arguments are stored.
Builder& Builder::plugin_autostart(AutostartMode, std::vector<std::string> args) {
  autostart_args_ = std::move(args);
  steps_.emplace_back("autostart");
  return *this;
}

Builder& Builder::plugin_updater() {
  steps_.emplace_back("updater");
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler, CommandArguments arguments) {
  command_handler_ = std::move(handler);
  command_arguments_ = std::move(arguments);
  steps_.emplace_back("invoke-handler");
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  steps_.emplace_back("setup");
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  steps_.emplace_back("window-event");
  return *this;
}

}  // namespace parlix::shell
