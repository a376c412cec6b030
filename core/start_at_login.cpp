#include "core/start_at_login.hpp"

#include "core/dispatcher.hpp"
#include "core/try.hpp"

namespace dorvel {

void register_start_at_login_commands(Dispatcher& dispatcher, std::shared_ptr<LoginStart> login) {
  dispatcher.add("set_start_at_login", CommandMode::Sync,
                 [login = std::move(login)](const AppHandle&, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(bool enabled, args.required_bool("enabled"));
                   DORVEL_TRY(login->apply(enabled));
                   return nullptr;
                 });
}

}  // namespace dorvel
