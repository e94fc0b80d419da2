// Decoding the named arguments of a command, as every command of the shell and of the host
// does: each argument is read from the key of the same name, other keys are ignored, and a
// failure is described in one text that names the argument and the command.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/result.hpp"

namespace parlix::shell {

// What a JSON reader says it found: `string "3"`, `integer `-1``, `floating point `1.5``, ...
inline std::string describe_json(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::number_unsigned:
    case T::number_integer:
      return "integer `" + v.dump() + "`";
    case T::number_float: {
      // The shortest text that reads back as the same number, with ".0" on a whole one.
      char buf[32];
      const double d = v.get<double>();
      std::string f(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
      if (std::isfinite(d) && f.find_first_of(".e") == std::string::npos) f += ".0";
      return "floating point `" + f + "`";
    }
    case T::string:
      return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    default:
      return "bytes";
  }
}

class CommandArgs {
 public:
  // `command` is the name that error texts give: the host command, or a module's command name.
  CommandArgs(const InvokeRequest& request, std::string_view command)
      : payload_(request.payload), command_(command) {}

  // A text argument: the key must hold a string.
  Result<std::string> text(std::string_view key) const {
    if (auto ok = check_text(key); !ok) return std::unexpected(ok.error());
    return (*required(key))->get<std::string>();
  }

  // Checks a text argument without copying it, for a caller that then moves it out.
  Result<void> check_text(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return fail(invalid_type(key, **v, "a string"));
    return {};
  }

  // Absent or null leaves it absent; a string is the value.
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    auto v = optional(key);
    if (!v) return std::unexpected(v.error());
    if (!*v || (*v)->is_null()) return std::optional<std::string>();
    if (!(*v)->is_string()) return fail(invalid_type(key, **v, "a string"));
    return std::optional<std::string>((*v)->get<std::string>());
  }

  // A JSON number that is a whole number from 0 to 4,294,967,295, however it is written: 100,
  // 100.0 and 1e2 are the same count (the JSON reader keeps the last two as floating point).
  Result<std::uint32_t> u32(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    const nlohmann::json& j = **v;
    constexpr std::uint64_t kMax = 0xFFFFFFFFu;
    if (j.is_number_integer()) {  // signed or unsigned: a value built in code may be either
      const bool in_range =
          j.is_number_unsigned()
              ? j.get<std::uint64_t>() <= kMax
              : j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= std::int64_t{kMax};
      if (in_range) return static_cast<std::uint32_t>(j.get<std::uint64_t>());
      return fail(error(key, "invalid value: " + describe_json(j) + ", expected u32"));
    }
    if (j.is_number_float()) {
      const double d = j.get<double>();
      // -0.0 is the whole number 0; NaN and the infinities fail every comparison.
      if (d >= 0 && d <= static_cast<double>(kMax) && std::trunc(d) == d)
        return static_cast<std::uint32_t>(d);
    }
    return fail(invalid_type(key, j, "u32"));
  }

  // A list of texts.
  Result<std::vector<std::string>> texts(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_array()) return fail(invalid_type(key, **v, "a sequence"));
    std::vector<std::string> out;
    for (const auto& item : **v) {
      if (!item.is_string()) return fail(invalid_type(key, item, "a string"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // Any JSON value; none when the key is absent.
  Result<const nlohmann::json*> value(std::string_view key) const { return optional(key); }

  // "invalid args `key` for command `command`: cause"
  std::string error(std::string_view key, std::string_view cause) const {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command_).append("`: ").append(cause);
    return text;
  }

 private:
  std::string invalid_type(std::string_view key, const nlohmann::json& v,
                           std::string_view expected) const {
    return error(key, "invalid type: " + describe_json(v) + ", expected " + std::string(expected));
  }

  // The key's value, or null when the arguments do not hold it. A payload that is not an object
  // holds no key.
  Result<const nlohmann::json*> optional(std::string_view key) const {
    const auto* json = std::get_if<nlohmann::json>(&payload_);
    if (!json) {
      return fail(error(key, "command " + command_ + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload"));
    }
    if (!json->is_object()) return nullptr;
    auto it = json->find(key);
    return it == json->end() ? nullptr : &*it;
  }

  Result<const nlohmann::json*> required(std::string_view key) const {
    auto v = optional(key);
    if (v && !*v) {
      return fail(error(key, "command " + command_ + " missing required key " + std::string(key)));
    }
    return v;
  }

  const std::variant<nlohmann::json, std::vector<std::uint8_t>>& payload_;
  std::string command_;
};

}  // namespace parlix::shell
