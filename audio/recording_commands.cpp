/*
 * Puts the recording session's functions behind named commands. Each handler ignores its
 * arguments, calls one session function with the application handle, and turns the outcome into a
 * JSON reply or passes the error text on unchanged.
 */
#include "audio/recording_commands.hpp"

#include "audio/recording_session.hpp"
#include "core/dispatcher.hpp"

namespace dorvel {

namespace {

// Commands whose reply is null on success.
CommandResult null_reply(std::expected<void, std::string> result) {
  // The error has to be rewrapped because the two `expected` types hold different values;
  // `nullptr` becomes JSON null, which still counts as success.
  if (!result) return std::unexpected(result.error());
  return nullptr;
}

}  // namespace

void register_recording_commands(Dispatcher& dispatcher) {
  dispatcher.add("start_recording", CommandMode::Sync, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    auto started = start_recording(app);
    if (!started) return std::unexpected(started.error());
    return to_json(*started);
  });
  dispatcher.add("pause_recording", CommandMode::Sync, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    return null_reply(pause_recording(app));
  });
  dispatcher.add("resume_recording", CommandMode::Sync, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    return null_reply(resume_recording(app));
  });
  dispatcher.add("cancel_recording", CommandMode::Sync, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    return null_reply(cancel_recording(app));
  });
  dispatcher.add("recording_level", CommandMode::Sync, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    auto level = recording_level(app);
    if (!level) return std::unexpected(level.error());
    // The nested braces make an object of one key and value, so a level of 0.25 is sent as
    // `{"level":0.25}`.
    return Json{{"level", *level}};
  });
}

}  // namespace dorvel
