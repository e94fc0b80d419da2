// The shell's own modules, reached as "plugin:<module>|<command>" once the permission table let
// the call through. Each command answers synchronously with a value or an error text, and
// names the arguments it reads, which are all that its body builds.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/args.hpp"
#include "shell/ipc.hpp"
#include "shell/result.hpp"

namespace parlix::context {
struct ContestoApplicazione;
}

namespace parlix::shell::ipc {

using CommandRun =
    std::function<Result<nlohmann::json>(const CommandArgs& args, const InvokeRequest& request)>;
struct ModuleCommand {
  ArgumentsRead reads;
  CommandRun run;
};
using Module = std::map<std::string, ModuleCommand, std::less<>>;

Module app_module(const context::ContestoApplicazione& context);
Module window_module(const context::ContestoApplicazione& context);
Module path_module();
Module event_module();
Module channel_module();

// POSIX path arithmetic on texts, as the path module answers it.
namespace path {
std::string normalize(std::string_view p);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view p);
std::string basename(std::string_view p, std::string_view ext = {});
std::string extname(std::string_view p);
}  // namespace path

}  // namespace parlix::shell::ipc
