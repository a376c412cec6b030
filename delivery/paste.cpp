#include "delivery/paste.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/try.hpp"
#include "core/windows.hpp"
#include "delivery/clipboard_text.hpp"
#include "delivery/desktop.hpp"
#include "delivery/keys.hpp"
#include "delivery/paste_target.hpp"

namespace dorvel {

namespace {


// This application's own names: a paste aimed at it must not hide the window
// the user is looking at.
bool names_this_application(std::string_view name) { return name == "Dorvel" || name == "Quillet"; }

struct TargetActivation {
  std::string method;
  bool asked = false;  // the target was raised or started: its window is what the keys wait for
};

std::expected<TargetActivation, std::string> activate_target(Desktop& desktop, std::string_view id) {
  auto activation = desktop.activate_application(id);
  if (!activation) {
    return std::unexpected(fmt::format("Failed to activate paste target by bundle id: {}", activation.error()));
  }
  switch (*activation) {
    case Activation::Raised:
      return TargetActivation{fmt::format("raise {}", id), true};
    case Activation::Launched:
      return TargetActivation{fmt::format("launch {}", id), true};
    case Activation::NotFound:
      return TargetActivation{fmt::format("none (no window or desktop entry for {})", id)};
    case Activation::LaunchFailed:
      return TargetActivation{fmt::format("none (launch {} failed)", id)};
    case Activation::Unsupported:
      // The focus stays where the user left it, which is the target unless
      // they moved on.
      return TargetActivation{fmt::format("none (this desktop cannot bring {} forward)", id)};
  }
  return TargetActivation{fmt::format("none (raise {} failed)", id)};
}

// Where the paste waits for a signal, whether it came.
void note_wait(PasteResponse& response, std::string_view what, bool signalled, std::chrono::milliseconds bound) {
  response.waits.push_back(signalled ? std::string(what) : fmt::format("{}: not seen within {} ms", what, bound.count()));
}

// The keys after the target is in front: paste, then, once the target has
// taken the text and put it in place, Return when asked.
std::expected<void, std::string> press_keys(Desktop& desktop, PasteOffer& offer, bool submit, PasteResponse& response) {
  offer.expect_fetch();
  DORVEL_TRY_LET(auto pasted, send_paste_keystroke(desktop, offer));
  response.paste_method = std::move(pasted);
  if (!offer.wait_for_fetch(paste_waits::kFetchLimit)) {
    auto front = frontmost_paste_target_label(desktop);
    return std::unexpected(fmt::format("Paste was not taken: {} did not read the text from the clipboard after {}",
                                       front.value_or("the application in front"), response.paste_method));
  }
  response.waits.emplace_back("text taken");
  if (submit) {
    bool placed = offer.wait_until_placed(paste_waits::kPlaceBeforeSubmit);
    note_wait(response, "text in place", placed, paste_waits::kPlaceBeforeSubmit);
    DORVEL_TRY_LET(auto submitted, send_submit_keystroke(desktop));
    response.submit_method = std::move(submitted);
  }
  return {};
}

}  // namespace

Json to_json(const PasteResponse& response) {
  Json json = Json::object();
  json["targetApp"] = optional_json(response.target_app);
  json["targetBundleId"] = optional_json(response.target_bundle_id);
  json["frontmostBefore"] = optional_json(response.frontmost_before);
  json["frontmostAfterActivation"] = optional_json(response.frontmost_after_activation);
  json["frontmostAfterPaste"] = optional_json(response.frontmost_after_paste);
  json["activationMethod"] = response.activation_method;
  json["pasteMethod"] = response.paste_method;
  json["submitMethod"] = optional_json(response.submit_method);
  json["waits"] = response.waits;
  return json;
}

std::expected<PasteResponse, std::string> paste_text(Desktop& desktop, Clipboard& clipboard,
                                                     const PasteRequest& request) {
  PasteResponse response;
  response.frontmost_before = frontmost_paste_target_label(desktop);
  // The offer returns once the display server has made this process the
  // clipboard's owner, so the chord may follow at once.
  DORVEL_TRY_LET(auto offer, offer_paste_text(clipboard, request.text, {.keep_previous = request.keep_clipboard}));
  DORVEL_TRY(press_keys(desktop, *offer, request.submit_after_paste, response));
  response.frontmost_after_activation = frontmost_paste_target_label(desktop);
  response.frontmost_after_paste = frontmost_paste_target_label(desktop);
  response.activation_method = "none";
  return response;
}

std::expected<PasteResponse, std::string> paste_text_to_app(Desktop& desktop, Clipboard& clipboard, WindowHost& windows,
                                                            const PasteRequest& request) {
  PasteResponse response;
  response.target_app = request.target_app;
  response.target_bundle_id = request.target_bundle_id;
  response.frontmost_before = frontmost_paste_target_label(desktop);
  DORVEL_TRY_LET(auto offer, offer_paste_text(clipboard, request.text, {.keep_previous = request.keep_clipboard}));

  std::string app_name = request.target_app ? std::string(trim(*request.target_app)) : std::string();
  std::string bundle_id = request.target_bundle_id ? std::string(trim(*request.target_bundle_id)) : std::string();

  if (!app_name.empty() && !names_this_application(app_name)) {
    if (hide_main_window(windows)) {
      bool hidden = windows.wait_until_hidden(kMainWindowLabel, paste_waits::kHideMainWindow);
      note_wait(response, "main window hidden", hidden, paste_waits::kHideMainWindow);
    }
  }

  // The window the keys must reach: the target's once it was asked forward,
  // else whichever application the focus went to (not this one).
  std::string focus_on;
  if (!bundle_id.empty()) {
    DORVEL_TRY_LET(auto activation, activate_target(desktop, bundle_id));
    response.activation_method = std::move(activation.method);
    if (activation.asked) focus_on = bundle_id;
  } else if (app_name.empty()) {
    response.activation_method = "none";
  } else {
    response.activation_method = fmt::format("none (no bundle id for {})", app_name);
  }

  bool active = desktop.wait_until_active(focus_on, paste_waits::kActivation);
  note_wait(response, focus_on.empty() ? "paste target in front" : "target active", active, paste_waits::kActivation);
  response.frontmost_after_activation = frontmost_paste_target_label(desktop);
  DORVEL_TRY(press_keys(desktop, *offer, request.submit_after_paste, response));
  response.frontmost_after_paste = frontmost_paste_target_label(desktop);
  return response;
}

}  // namespace dorvel
