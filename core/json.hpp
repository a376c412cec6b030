#pragma once

#include <nlohmann/json.hpp>

namespace dorvel {

// Replies and event payloads keep their keys in the order the records define,
// so the application uses the insertion-ordered JSON type throughout.
using Json = nlohmann::ordered_json;

}  // namespace dorvel
