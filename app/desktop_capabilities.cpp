#include "app/desktop_capabilities.hpp"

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

Json desktop_capabilities(const DesktopProfile& profile, Desktop& desktop) {
  DesktopProfile::Methods methods = profile.methods();
  return Json{{"session", wire_name(methods.session)},
              {"desktop", wire_name(methods.desktop)},
              {"shortcut", wire_name(methods.shortcut)},
              {"paste", wire_name(methods.paste)},
              {"pasteAccess", access_name(desktop.synthetic_input())},
              {"clipboard", wire_name(methods.clipboard)},
              {"overlay", wire_name(methods.overlay)},
              {"pasteTarget", wire_name(methods.paste_target)}};
}

void register_desktop_capabilities_command(Dispatcher& dispatcher, std::shared_ptr<const DesktopProfile> profile,
                                           std::shared_ptr<Desktop> desktop) {
  dispatcher.add("desktop_capabilities", CommandMode::Sync,
                 [profile = std::move(profile), desktop = std::move(desktop)](const AppHandle&, const CommandArgs&)
                     -> CommandResult { return desktop_capabilities(*profile, *desktop); });
}

}  // namespace dorvel
