/*
 * Looks a request up by name and runs its command either in place or on a detached thread of its
 * own. Both ways pass through one guard that turns a thrown exception into an error text with the
 * command's prefix, so the reply still gets a result. Dispatching only reads the table that add
 * fills.
 */
#include "core/dispatcher.hpp"

#include <exception>
#include <memory>
#include <thread>

#include <fmt/format.h>

namespace dorvel {

// The name is copied into the command before it moves on as the key. Adding a name a second time
// replaces the earlier command.
void Dispatcher::add(std::string name, CommandMode mode, CommandFn run, std::string abnormal_prefix) {
  Command command{name, mode, std::move(run), std::move(abnormal_prefix)};
  commands_.insert_or_assign(std::move(name), std::move(command));
}

bool Dispatcher::handles(std::string_view name) const { return commands_.find(name) != commands_.end(); }

// The names come out sorted, because the map keeps its keys in order.
std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> names;
  for (const auto& [name, command] : commands_) names.push_back(name);
  return names;
}

namespace {
std::string abnormal_prefix_of(const Command& command) {
  return command.abnormal_prefix.empty() ? fmt::format("Command {} failed: ", command.name) : command.abnormal_prefix;
}

// A command body that throws has failed abnormally; its text becomes the
// reply instead of taking the process down.
CommandResult run_guarded(const Command& command, const AppHandle& app, const CommandArgs& args,
                          std::string_view abnormal_prefix) {
  try {
    return command.run(app, args);
  } catch (const std::exception& error) {
    return std::unexpected(fmt::format("{}{}", abnormal_prefix, error.what()));
  } catch (...) {
    return std::unexpected(fmt::format("{}{}", abnormal_prefix, "unknown failure"));
  }
}
}  // namespace

void Dispatcher::dispatch(const AppHandle& app, std::string_view name, const Json& args,
                          CommandReply reply) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply(std::unexpected(unknown_command_error(name)));
    return;
  }
  const Command& command = it->second;
  if (command.mode == CommandMode::Sync) {
    reply(run_guarded(command, app, CommandArgs(command.name, args), abnormal_prefix_of(command)));
    return;
  }
  // The worker owns copies of everything it reads, so the caller may return
  // (and drop its arguments) at once.
  auto owned_args = std::make_shared<Json>(args);
  // A reply moved straight into the thread's closure would be lost if the thread failed to start;
  // sharing it lets the catch below still answer.
  auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
  try {
    std::thread([command, app, owned_args, shared_reply] {
      (*shared_reply)(run_guarded(command, app, CommandArgs(command.name, *owned_args), abnormal_prefix_of(command)));
    }).detach();
  } catch (const std::exception& error) {
    (*shared_reply)(std::unexpected(abnormal_prefix_of(command) + error.what()));
  }
}

}  // namespace dorvel
