#include "core/tray_status.hpp"

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "core/try.hpp"

namespace dorvel {

TrayState TrayStatus::current() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void TrayStatus::set(const TrayState& state) {
  Watcher watcher;
  {
    std::lock_guard lock(mutex_);
    if (state_ == state) return;
    state_ = state;
    watcher = watcher_;
  }
  if (watcher) watcher(state);
}

void TrayStatus::watch(Watcher watcher) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
}

namespace {

std::expected<TrayState::Dictation, std::string> dictation_named(std::string_view name) {
  if (name == "idle") return TrayState::Dictation::Idle;
  if (name == "recording" || name == "paused") return TrayState::Dictation::Recording;
  if (name == "transcribing") return TrayState::Dictation::Busy;
  return std::unexpected(fmt::format("Unknown dictation state {}", name));
}

}  // namespace

void register_tray_commands(Dispatcher& dispatcher, std::shared_ptr<TrayStatus> status) {
  dispatcher.add("set_tray_state", CommandMode::Sync,
                 [status = std::move(status)](const AppHandle&, const CommandArgs& args) -> CommandResult {
                   auto language = args.required_string("language");
                   if (!language) return std::unexpected(language.error());
                   if (*language != "uk" && *language != "en") {
                     return std::unexpected(args.error("language", fmt::format("unknown language {}", *language)));
                   }
                   DORVEL_TRY_LET(std::string name, args.required_string("dictation"));
                   auto dictation = dictation_named(name);
                   if (!dictation) return std::unexpected(args.error("dictation", dictation.error()));
                   TrayState state;
                   state.language = *language;
                   state.dictation = *dictation;
                   status->set(state);
                   return nullptr;
                 });
}

}  // namespace dorvel
