#include "core/command_args.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace dorvel {

// The name comes from a page or a command line: shown so that it cannot
// garble the message it is in.
std::string unknown_command_error(std::string_view command) {
  return fmt::format("Unknown command: {}", printable_excerpt(command));
}

// Key `path` of command `open` gives: Invalid argument `path` for command `open`: expected a
// string.
std::string CommandArgs::error(std::string_view key, std::string_view reason) const {
  return fmt::format("Invalid argument `{}` for command `{}`: {}", key, command_, reason);
}

const Json* CommandArgs::find(std::string_view key) const {
  // Arguments that are not an object count as having no keys.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> CommandArgs::required_string(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(error(key, "missing required key"));
  // An explicit null ends here, as a wrong type and not as a missing key.
  if (!value->is_string()) return std::unexpected(error(key, "expected a string"));
  return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_string(std::string_view key) const {
  const auto* value = find(key);
  // An empty inner optional is a success; only the outer expected carries errors.
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return std::unexpected(error(key, "expected a string or null"));
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<bool, std::string> CommandArgs::required_bool(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(error(key, "missing required key"));
  if (!value->is_boolean()) return std::unexpected(error(key, "expected a boolean"));
  return value->get<bool>();
}

std::expected<bool, std::string> CommandArgs::optional_bool(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr || value->is_null()) return false;
  if (!value->is_boolean()) return std::unexpected(error(key, "expected a boolean or null"));
  return value->get<bool>();
}

std::expected<const Json*, std::string> CommandArgs::required_object(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::unexpected(error(key, "missing required key"));
  if (!value->is_object()) return std::unexpected(error(key, "expected an object"));
  // Points into the caller's arguments and is valid only while they live unchanged.
  return value;
}

}  // namespace dorvel
