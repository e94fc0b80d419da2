// The app module: what the page may ask about the application, answered from the context.
#include "context/contesto.hpp"
#include "modules.hpp"

namespace parlix::shell::ipc {

namespace {

// The shell's own release, independent of the application's.
constexpr std::string_view kShellVersion = "1.0.0";

constexpr ArgumentRead kListenerArguments[] = {{"event"}, {"handler"}};

// Listeners of application-level events. No such event exists on the desktop, so there is
// nothing to keep: the call only checks its arguments.
ModuleCommand listener_call() {
  return {kListenerArguments,
          [](const CommandArgs& args, const InvokeRequest&) -> Result<nlohmann::json> {
            if (auto event = args.text("event"); !event) return std::unexpected(event.error());
            if (auto handler = args.u32("handler"); !handler)
              return std::unexpected(handler.error());
            return nullptr;
          }};
}

ModuleCommand constant(nlohmann::json value) {
  return {
      {},
      [value = std::move(value)](const CommandArgs&,
                                 const InvokeRequest&) -> Result<nlohmann::json> { return value; }};
}

}  // namespace

Module app_module(const context::ContestoApplicazione& ctx) {
  Module m;
  // Written exactly as the host's own version command writes it.
  m.emplace("version", constant(ctx.pacchetto.versione.to_string()));
  m.emplace("name", constant(ctx.pacchetto.nome));
  m.emplace("identifier", constant(ctx.configurazione.identita.identificatore));
  m.emplace("shell_version", constant(std::string(kShellVersion)));
  // The context records no bundle kind: the page learns that none is known.
  m.emplace("bundle_type", constant(nullptr));
  m.emplace("supports_multiple_windows", constant(true));
  m.emplace("register_listener", listener_call());
  m.emplace("remove_listener", listener_call());
  return m;
}

}  // namespace parlix::shell::ipc
