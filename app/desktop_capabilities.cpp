#include "app/desktop_capabilities.hpp"

#include "core/desktop_profile.hpp"
#include "delivery/paste_target.hpp"

namespace dorvel {

namespace {

const char* access_name(SyntheticInput access) {
  switch (access) {
    case SyntheticInput::Granted:
      return "granted";
    case SyntheticInput::NotDetermined:
      return "not_determined";
    case SyntheticInput::Denied:
    case SyntheticInput::ClipboardOnly:
      break;
  }
  return "denied";
}

}  // namespace

Json desktop_capabilities(const AppHandle& app) {
  auto profile = app.service<DesktopProfile>();
  DesktopProfile::Methods methods = profile ? profile->methods() : DesktopProfile::Methods{};
  return Json{{"session", methods.session},
              {"desktop", methods.desktop},
              {"shortcut", methods.shortcut},
              {"paste", methods.paste},
              {"pasteAccess", access_name(synthetic_input_state(app))},
              {"clipboard", methods.clipboard},
              {"overlay", methods.overlay},
              {"pasteTarget", methods.paste_target}};
}

void register_desktop_capabilities_command(Dispatcher& dispatcher) {
  dispatcher.add("desktop_capabilities", CommandMode::Sync,
                 [](const AppHandle& app, const CommandArgs&) -> CommandResult { return desktop_capabilities(app); });
}

}  // namespace dorvel
