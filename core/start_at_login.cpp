/*
 * Exposes the start-at-login switch as a synchronous command: the handler checks its argument,
 * looks up the registered LoginStart and passes the value on, turning the first failure into the
 * command's error.
 */
#include "core/start_at_login.hpp"

#include "core/dispatcher.hpp"

namespace dorvel {

void register_start_at_login_commands(Dispatcher& dispatcher) {
  dispatcher.add("set_start_at_login", CommandMode::Sync, [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
    auto enabled = args.required_bool("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto login = app.service<LoginStart>();
    if (!login) return std::unexpected(std::string("Start at login is not available on this system"));
    if (auto applied = login->apply(*enabled); !applied) return std::unexpected(applied.error());
    return nullptr;
  });
}

}  // namespace dorvel
