// The window module: the queries that the permission table grants, answered through the
// window handle where it can answer them.
#include "context/contesto.hpp"
#include "modules.hpp"
#include "shell/app.hpp"

namespace parlix::shell::ipc {

namespace {

constexpr std::string_view kPrefix = "plugin:window|";
// Every window query reads only the window's label.
constexpr ArgumentRead kWindowArguments[] = {{"label"}};

// The window named by the optional `label` argument, else the calling one.
Result<std::shared_ptr<Window>> target(const CommandArgs& args, const InvokeRequest& request) {
  auto label = args.optional_text("label");
  if (!label) return std::unexpected(label.error());
  const std::string wanted = label->value_or(request.window_label);
  std::shared_ptr<Window> window = request.app ? request.app->window(wanted) : nullptr;
  if (!window) return fail("window not found: " + wanted);
  return window;
}

}  // namespace

Module window_module(const context::ContestoApplicazione& ctx) {
  Module m;
  // Every granted query is known here, so the page gets a clear answer rather than "not found"
  // for those the window handle cannot give.
  if (ctx.permessi) {
    for (const auto& [key, entries] : ctx.permessi->consentiti) {
      if (!key.starts_with(kPrefix)) continue;
      std::string command = key.substr(kPrefix.size());
      m.emplace(command,
                ModuleCommand{kWindowArguments,
                              [command](const CommandArgs& args,
                                        const InvokeRequest& request) -> Result<nlohmann::json> {
                                if (auto window = target(args, request); !window)
                                  return std::unexpected(window.error());
                                return fail("window query " + command +
                                            " is not available in this shell");
                              }});
    }
  }
  m.insert_or_assign("is_visible",
                     ModuleCommand{kWindowArguments,
                                   [](const CommandArgs& args,
                                      const InvokeRequest& request) -> Result<nlohmann::json> {
                                     auto window = target(args, request);
                                     if (!window) return std::unexpected(window.error());
                                     auto visible = (*window)->is_visible();
                                     if (!visible) return std::unexpected(visible.error());
                                     return *visible;
                                   }});
  return m;
}

}  // namespace parlix::shell::ipc
