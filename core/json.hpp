#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace dorvel {

// Replies and event payloads keep their keys in the order the records define,
// so the application uses the insertion-ordered JSON type throughout.
using Json = nlohmann::ordered_json;

// An optional value as the wire carries it: the value, or null.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace dorvel
