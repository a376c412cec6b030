#pragma once

#include <expected>
#include <memory>
#include <string>

namespace dorvel {

// Starting the application, hidden in the tray, when the user logs in. The
// Linux implementation is an XDG autostart entry; tests script one.
class LoginStart {
 public:
  virtual ~LoginStart() = default;
  // Creates (enabled) or removes (disabled) what starts the application at
  // login. Either is idempotent.
  virtual std::expected<void, std::string> apply(bool enabled) = 0;
};

class Dispatcher;
// set_start_at_login {enabled}: applies the setting the user chose through
// `login`; the interface keeps the choice itself in app-state.json.
void register_start_at_login_commands(Dispatcher& dispatcher, std::shared_ptr<LoginStart> login);

}  // namespace dorvel
