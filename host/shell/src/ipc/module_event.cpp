// The event module and the shell's channel command. Neither the host nor the shell listens
// to page events or queues channel data, so these only check their arguments and answer.
#include <atomic>
#include <memory>

#include "modules.hpp"

namespace parlix::shell::ipc {

namespace {

// Reads target (only when asked), then event as text, then payload as any value, and returns the
// first error it meets.
Result<void> check(const CommandArgs& args, bool with_target) {
  if (with_target) {
    if (auto t = args.value("target"); !t) return std::unexpected(t.error());
  }
  if (auto event = args.text("event"); !event) return std::unexpected(event.error());
  if (auto payload = args.value("payload"); !payload) return std::unexpected(payload.error());
  return {};
}

// The payload is only looked for, so it is built by its kind alone.
constexpr ArgumentRead kEmitArguments[] = {{"event"}, {"payload"}};
constexpr ArgumentRead kEmitToArguments[] = {{"target"}, {"event"}, {"payload"}};
constexpr ArgumentRead kListenArguments[] = {{"event"}, {"handler"}};
constexpr ArgumentRead kUnlistenArguments[] = {{"event"}, {"eventId"}};
constexpr ArgumentRead kChannelArguments[] = {{"id"}};

ModuleCommand emit(bool with_target) {
  // Names the same arguments that check reads for this flag; only emit_to adds target.
  return {with_target ? ArgumentsRead(kEmitToArguments) : ArgumentsRead(kEmitArguments),
          [with_target](const CommandArgs& args, const InvokeRequest&) -> Result<nlohmann::json> {
            // The text of the first failed argument becomes the command's error; on success the
            // answer is null.
            if (auto ok = check(args, with_target); !ok) return std::unexpected(ok.error());
            return nullptr;
          }};
}

}  // namespace

Module event_module() {
  // Held by a shared pointer so that every copy of the listen command draws from one counter.
  auto next_id = std::make_shared<std::atomic<std::uint32_t>>(1);
  Module m;
  m.emplace("emit", emit(false));
  m.emplace("emit_to", emit(true));
  m.emplace("listen", ModuleCommand{kListenArguments,
                                    [next_id](const CommandArgs& args,
                                              const InvokeRequest&) -> Result<nlohmann::json> {
                                      if (auto event = args.text("event"); !event)
                                        return std::unexpected(event.error());
                                      if (auto handler = args.u32("handler"); !handler)
                                        return std::unexpected(handler.error());
                                      // fetch_add returns the value before the increment, so the
                                      // first listen answers 1 and the second answers 2. The
                                      // unsigned counter wraps to 0 after 2^32-1.
                                      return next_id->fetch_add(1);
                                    }});
  m.emplace("unlisten", ModuleCommand{kUnlistenArguments,
                                      [](const CommandArgs& args,
                                         const InvokeRequest&) -> Result<nlohmann::json> {
                                        if (auto event = args.text("event"); !event)
                                          return std::unexpected(event.error());
                                        if (auto id = args.u32("eventId"); !id)
                                          return std::unexpected(id.error());
                                        // Nothing was registered by listen, so once the arguments
                                        // check there is nothing to remove.
                                        return nullptr;
                                      }});
  return m;
}

// The invoker registers this module under the name "__shell".
Module channel_module() {
  Module m;
  m.emplace(
      "fetch_channel_data",
      ModuleCommand{kChannelArguments,
                    [](const CommandArgs& args, const InvokeRequest&) -> Result<nlohmann::json> {
                      auto id = args.u32("id");
                      if (!id) return std::unexpected(id.error());
                      // Any id that reads as a number is refused with an error naming it, e.g. id
                      // 7 gives "channel 7 holds no data".
                      return fail("channel " + std::to_string(*id) + " holds no data");
                    }});
  return m;
}

}  // namespace parlix::shell::ipc
