// What reading a call's body must give, from the JSON library's own strict reader: shared by
// the unit tests and the fuzz target.
#pragma once

#include <string>

#include "shell/request_body.hpp"

namespace parlix::shell::prova {

// The arguments read in the tests, one of each use, and the same names all read as long texts
// (the first present of them then takes the body's storage).
inline constexpr ArgumentRead kLetti[] = {
    {"nome"}, {"b64", ArgumentUse::LongText}, {"x", ArgumentUse::Texts}, {"t"}, {"a"}};
inline constexpr ArgumentRead kLettiLunghi[] = {{"nome", ArgumentUse::LongText},
                                                {"b64", ArgumentUse::LongText},
                                                {"x", ArgumentUse::Texts},
                                                {"t", ArgumentUse::LongText},
                                                {"a", ArgumentUse::LongText}};

// A value as a reader of texts and numbers sees it: an array or object by its kind alone.
inline nlohmann::json per_tipo(const nlohmann::json& v) {
  if (v.is_array()) return nlohmann::json::array();
  if (v.is_object()) return nlohmann::json::object();
  return v;
}

// What the body gives for `reads`: the library's value of each argument read, as its use sees
// it; null for a valid body that is not an object, and no bytes for one that is not JSON.
inline Payload atteso(const std::string& body, ArgumentsRead reads) {
  using nlohmann::json;
  const json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::vector<std::uint8_t>();
  if (!value.is_object()) return json();
  json kept = json::object();
  for (const ArgumentRead& r : reads) {
    auto it = value.find(r.name);
    if (it == value.end()) continue;
    json& out = kept[std::string(r.name)];
    if (r.use != ArgumentUse::Texts || !it->is_array()) {
      out = per_tipo(*it);
      continue;
    }
    // Its texts, up to the first item that is not one.
    out = json::array();
    for (const json& item : *it) {
      out.push_back(per_tipo(item));
      if (!item.is_string()) break;
    }
  }
  return kept;
}

}  // namespace parlix::shell::prova
