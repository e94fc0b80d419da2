// What reading a call's body must give, from the JSON library's own strict reader: shared by
// the unit tests and the fuzz target.
#pragma once

#include <string>
#include <string_view>

#include "shell/request_body.hpp"

namespace parlix::shell::prova {

// The members that the attachment command reads.
inline constexpr std::string_view kMembriLetti[] = {"nome", "b64"};

// The library's value, or the raw bytes when it refuses them.
inline Payload atteso(const std::string& body) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::vector<std::uint8_t>(body.begin(), body.end());
  return value;
}

// That value with only the members `kMembriLetti`: a kept array or object emptied, null for a
// valid body that is not an object, and no bytes for one that is not JSON.
inline Payload atteso_solo_letti(const Payload& full) {
  using nlohmann::json;
  const auto* value = std::get_if<json>(&full);
  if (!value) return std::vector<std::uint8_t>();
  if (!value->is_object()) return json();
  json kept = json::object();
  for (std::string_view key : kMembriLetti) {
    auto it = value->find(key);
    if (it == value->end()) continue;
    kept[std::string(key)] = it->is_array()    ? json::array()
                             : it->is_object() ? json::object()
                                               : *it;
  }
  return kept;
}

}  // namespace parlix::shell::prova
