#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace dorvel {

// The arguments object of one request, with the typed reads commands use. A
// missing or mistyped argument yields the argument error naming the key and
// the command; the operation is then never called.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

  std::expected<std::string, std::string> required_string(std::string_view key) const;
  // Missing or null: no value.
  std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;
  std::expected<bool, std::string> required_bool(std::string_view key) const;
  // Missing or null count as false.
  std::expected<bool, std::string> optional_bool(std::string_view key) const;
  // A JSON object, for commands whose argument is a whole record.
  std::expected<const Json*, std::string> required_object(std::string_view key) const;
  // The whole arguments object, for commands that read records of their own
  // from it.
  const Json& all() const { return args_; }

  // The argument error for `key`, for record decoders that find a bad field.
  std::string error(std::string_view key, std::string_view reason) const;
  const std::string& command() const { return command_; }

 private:
  const Json* find(std::string_view key) const;
  std::string command_;
  const Json& args_;
};

std::string unknown_command_error(std::string_view command);

}  // namespace dorvel
