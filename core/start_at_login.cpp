#include "core/start_at_login.hpp"

#include "core/dispatcher.hpp"
#include "core/try.hpp"
#include "core/unavailable.hpp"

namespace dorvel {

void register_start_at_login_commands(Dispatcher& dispatcher) {
  dispatcher.add("set_start_at_login", CommandMode::Sync, [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
    DORVEL_TRY_LET(bool enabled, args.required_bool("enabled"));
    auto login = app.service<LoginStart>();
    if (!login) return std::unexpected(std::string(kLoginStartUnavailable));
    DORVEL_TRY(login->apply(enabled));
    return nullptr;
  });
}

}  // namespace dorvel
