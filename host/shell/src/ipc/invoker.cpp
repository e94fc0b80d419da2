// The admit rule for calls from a page: the permission table decides for every built-in command
// and for any call from a page that is not local; the host's own commands from the local page
// go straight to the host's handler. A built-in call that reaches no module is refused with the
// same text as one the table refuses, never reported as not found.
#include <mutex>
#include <optional>

#include "context/contesto.hpp"
#include "modules.hpp"
#include "shell/invoke.hpp"

namespace parlix::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginCall {
  std::string_view module;
  std::string_view command;  // empty when there is no "|"
};

// "plugin:<module>|<command>[|...]": the command ends at the next "|".
PluginCall split(std::string_view name) {
  std::string_view rest = name.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {rest, {}};
  std::string_view command = rest.substr(bar + 1);
  return {rest.substr(0, bar), command.substr(0, command.find('|'))};
}

std::string not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

class ShellInvoker final : public Invoker {
 public:
  ShellInvoker(const context::ContestoApplicazione& context, CommandHandler host,
               CommandArguments host_arguments)
      : table_(context.permessi ? *context.permessi : empty_table()),
        host_(std::move(host)),
        host_arguments_(std::move(host_arguments)) {
    modules_.emplace("app", ipc::app_module(context));
    modules_.emplace("window", ipc::window_module(context));
    modules_.emplace("path", ipc::path_module());
    modules_.emplace("event", ipc::event_module());
    modules_.emplace("__shell", ipc::channel_module());
  }

  bool admits(const InvokeRequest& request, const PageOrigin& origin) override {
    return admitted(request, origin);
  }

  ArgumentsRead reads(std::string_view name) const override {
    if (!name.starts_with(kPluginPrefix))
      return host_arguments_ ? host_arguments_(name) : ArgumentsRead();
    const ipc::ModuleCommand* command = find(split(name));
    return command ? command->reads : ArgumentsRead();
  }

  void handle(InvokeRequest request, const PageOrigin& origin) override {
    const Resolver resolver = request.resolver;
    const std::string name = request.name;
    if (!admitted(request, origin)) {
      resolver.reject(not_allowed(name));
      return;
    }
    if (!name.starts_with(kPluginPrefix)) {
      if (!host_ || !host_(request)) resolver.reject("Command " + name + " not found");
      return;
    }
    const PluginCall call = split(name);
    if (const ipc::ModuleCommand* command = find(call)) {
      auto answer = command->run(CommandArgs(request, call.command), request);
      if (answer) {
        resolver.resolve(*answer);
      } else {
        resolver.reject(answer.error());
      }
      return;
    }
    // Granted, but no module of this shell handles it (image, menu, tray, ...): to the page it
    // is as refused as a command outside the table.
    resolver.reject(not_allowed(name));
  }

 private:
  static const context::TabellaPermessi& empty_table() {
    static const context::TabellaPermessi empty;
    return empty;
  }

  const ipc::ModuleCommand* find(const PluginCall& call) const {
    auto module = modules_.find(call.module);
    if (module == modules_.end()) return nullptr;
    auto command = module->second.find(call.command);
    return command == module->second.end() ? nullptr : &command->second;
  }

  bool admitted(const InvokeRequest& request, const PageOrigin& origin) {
    std::optional<std::vector<context::VoceRisolta>> entries;
    bool app_acl = false;
    {
      std::lock_guard lock(table_mutex_);
      entries = table_.consulta(request.name, request.window_label, request.webview_label, origin);
      app_acl = table_.permesso_app;
    }
    const bool table_decides = request.name.starts_with(kPluginPrefix) || !origin.local || app_acl;
    return !table_decides || entries || request.name == kChannelDataCommand;
  }

  const context::TabellaPermessi& table_;
  std::mutex table_mutex_;
  CommandHandler host_;
  CommandArguments host_arguments_;
  std::map<std::string, ipc::Module, std::less<>> modules_;
};

}  // namespace

std::unique_ptr<Invoker> make_invoker(const context::ContestoApplicazione& context,
                                      CommandHandler host_handler,
                                      CommandArguments host_arguments) {
  return std::make_unique<ShellInvoker>(context, std::move(host_handler),
                                        std::move(host_arguments));
}

}  // namespace parlix::shell
