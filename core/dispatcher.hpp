#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "core/app_handle.hpp"
#include "core/command_args.hpp"

namespace dorvel {

using CommandResult = std::expected<Json, std::string>;
using CommandReply = std::function<void(CommandResult)>;

// Where a command runs.
enum class CommandMode {
  // On the thread that dispatches (the command thread), one at a time.
  Sync,
  // On a worker of its own; the dispatcher returns at once and the reply
  // comes from the worker.
  Worker,
};

using CommandFn = std::function<CommandResult(const AppHandle&, const CommandArgs&)>;

struct Command {
  std::string name;
  CommandMode mode = CommandMode::Sync;
  CommandFn run;
  // Prefix of the reply when the body ends abnormally (throws) instead of
  // returning; empty means "Command {name} failed: ".
  std::string abnormal_prefix;
};

// Maps each command name to its native operation and turns the result into
// the reply. Keeps no state beyond its table.
class Dispatcher {
 public:
  void add(std::string name, CommandMode mode, CommandFn run, std::string abnormal_prefix = {});
  bool handles(std::string_view name) const;
  std::vector<std::string> names() const;

  // Runs one request. `reply` is called exactly once, possibly from another
  // thread for worker commands. An unknown name is answered with the
  // unknown-command error.
  void dispatch(const AppHandle& app, std::string_view name, const Json& args, CommandReply reply) const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace dorvel
