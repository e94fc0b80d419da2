// The shell's rule for calls from a page: where the page comes from, whether the permission
// table lets the call through, and which handler answers it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace parlix::context {
struct ContestoApplicazione;
}

namespace parlix::shell {

// The shell's own command for fetching data that it queued on an IPC channel. It passes the
// permission check from every page.
inline constexpr std::string_view kChannelDataCommand = "plugin:__shell|fetch_channel_data";

struct PageOrigin {
  bool local = true;
  std::string url;  // the page's address, for a remote origin
};

// Local when `page_url` has the scheme and host of the app origin, lies under the start
// address, or uses one of the schemes the host registered; remote otherwise.
PageOrigin classify_origin(std::string_view page_url, std::string_view app_origin,
                           std::string_view start_url,
                           std::span<const std::string_view> registered_schemes);

// Requests reach it only after the transport checked the page's invocation key.
class Invoker {
 public:
  virtual ~Invoker() = default;
  // Answers the request exactly once (or hands it to a handler that does), from any thread.
  virtual void handle(InvokeRequest request, const PageOrigin& origin) = 0;
  // The admit rule alone, which needs no arguments: whether `handle` would take the request
  // rather than refuse it. A transport asks before it reads a request's body.
  virtual bool admits(const InvokeRequest& request, const PageOrigin& origin) = 0;
  // The arguments that the command of this name reads: all that its body builds. None for a
  // name that no command has.
  virtual ArgumentsRead reads(std::string_view name) const = 0;
};

// `host_arguments` tells what each of the host's commands reads; without it they read nothing.
std::unique_ptr<Invoker> make_invoker(const context::ContestoApplicazione& context,
                                      CommandHandler host_handler,
                                      CommandArguments host_arguments = {});

}  // namespace parlix::shell
