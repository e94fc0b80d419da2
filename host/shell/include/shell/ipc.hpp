// Host commands as the shell hands them to the host: a name, the named arguments and a
// resolver that carries exactly one reply back to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parlix::shell {

class App;

// Delivers one reply. Copies share the same reply: the first resolve or reject wins and every
// later one is ignored. A resolver dropped without a reply leaves the page's call pending.
class Resolver {
 public:
  // `ok` is true for a value and false for an error; `json` is the reply's JSON text.
  using Sink = std::function<void(bool ok, std::string json)>;

  Resolver() = default;
  explicit Resolver(Sink sink);

  void resolve(const nlohmann::json& value) const;
  void reject(const std::string& text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct InvokeRequest {
  std::string name;  // the command string exactly as the page sent it
  // The named arguments as a JSON value: from the page's body, an object of the arguments that
  // the command reads (null for a body that is JSON but not an object). Or a bytes payload, for
  // a body that is not JSON.
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload;
  std::string window_label;   // of the window whose webview sent the request
  std::string webview_label;  // of the webview that sent it
  std::shared_ptr<App> app;
  Resolver resolver;
};

// How a command reads one of its named arguments. A call's body builds these and nothing else:
// every other member is only checked.
enum class ArgumentUse : std::uint8_t {
  // A text, a number, or only whether it is there: an array or an object counts by its kind
  // alone, as an empty one.
  Value,
  // A list of texts: its texts up to the first item that is not one, which counts as a Value.
  Texts,
  // A text that may be most of the body (an attachment's content): a long one takes over the
  // body's own storage instead of being copied.
  LongText,
};

struct ArgumentRead {
  std::string_view name;  // of static storage
  ArgumentUse use = ArgumentUse::Value;
};

// The arguments a command reads; empty for one that reads none, or a name that no command has.
using ArgumentsRead = std::span<const ArgumentRead>;

// Returns true when it recognised the name and took the request (it then answers it, now or
// later); false leaves the request unanswered and the shell answers "Command {} not found".
using CommandHandler = std::function<bool(InvokeRequest& request)>;

// What the command of this name reads from its body, asked before the body is read.
using CommandArguments = std::function<ArgumentsRead(std::string_view name)>;

}  // namespace parlix::shell
