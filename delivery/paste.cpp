#include "delivery/paste.hpp"

#include <thread>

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

std::expected<std::string, std::string> activate_target(Desktop& desktop, std::string_view id) {
  auto activation = desktop.activate_application(id);
  if (!activation) {
    return std::unexpected(fmt::format("Failed to activate paste target by bundle id: {}", activation.error()));
  }
  switch (*activation) {
    case Activation::Raised:
      return fmt::format("raise {}", id);
    case Activation::Launched:
      return fmt::format("launch {}", id);
    case Activation::NotFound:
      return fmt::format("none (no window or desktop entry for {})", id);
    case Activation::LaunchFailed:
      return fmt::format("none (launch {} failed)", id);
    case Activation::Unsupported:
      // The focus stays where the user left it, which is the target unless
      // they moved on.
      return fmt::format("none (this desktop cannot bring {} forward)", id);
  }
  return fmt::format("none (raise {} failed)", id);
}

// The keys after the target is in front: paste, then, once the target has
// taken the text, Return when asked.
std::expected<void, std::string> press_keys(Desktop& desktop, PasteOffer& offer, bool submit, const PasteWait& wait,
                                            PasteResponse& response) {
  offer.expect_fetch();
  DORVEL_TRY_LET(auto pasted, send_paste_keystroke(desktop, offer));
  response.paste_method = std::move(pasted);
  if (!offer.wait_for_fetch(paste_waits::kFetchLimit)) {
    auto front = frontmost_paste_target_label(desktop);
    return std::unexpected(fmt::format("Paste was not taken: {} did not read the text from the clipboard after {}",
                                       front.value_or("the application in front"), response.paste_method));
  }
  if (submit) {
    wait(paste_waits::kPasteToSubmit);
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
  return json;
}

void sleep_for_paste(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::expected<PasteResponse, std::string> paste_text(Desktop& desktop, Clipboard& clipboard,
                                                     const PasteRequest& request, const PasteWait& wait) {
  PasteResponse response;
  response.frontmost_before = frontmost_paste_target_label(desktop);
  DORVEL_TRY_LET(auto offer, offer_paste_text(clipboard, request.text, {.keep_previous = request.keep_clipboard}));
  wait(paste_waits::kClipboardToPaste);
  DORVEL_TRY(press_keys(desktop, *offer, request.submit_after_paste, wait, response));
  wait(paste_waits::kAfterLastKey);
  response.frontmost_after_activation = frontmost_paste_target_label(desktop);
  response.frontmost_after_paste = frontmost_paste_target_label(desktop);
  response.activation_method = "none";
  return response;
}

std::expected<PasteResponse, std::string> paste_text_to_app(Desktop& desktop, Clipboard& clipboard, WindowHost& windows,
                                                            const PasteRequest& request, const PasteWait& wait) {
  PasteResponse response;
  response.target_app = request.target_app;
  response.target_bundle_id = request.target_bundle_id;
  response.frontmost_before = frontmost_paste_target_label(desktop);
  DORVEL_TRY_LET(auto offer, offer_paste_text(clipboard, request.text, {.keep_previous = request.keep_clipboard}));

  std::string app_name = request.target_app ? std::string(trim(*request.target_app)) : std::string();
  std::string bundle_id = request.target_bundle_id ? std::string(trim(*request.target_bundle_id)) : std::string();

  if (!app_name.empty() && !names_this_application(app_name)) {
    if (hide_main_window(windows)) wait(paste_waits::kAfterHidingMainWindow);
  }

  if (!bundle_id.empty()) {
    DORVEL_TRY_LET(auto method, activate_target(desktop, bundle_id));
    response.activation_method = std::move(method);
  } else if (app_name.empty()) {
    response.activation_method = "none";
  } else {
    response.activation_method = fmt::format("none (no bundle id for {})", app_name);
  }

  wait(paste_waits::kActivationToPaste);
  response.frontmost_after_activation = frontmost_paste_target_label(desktop);
  DORVEL_TRY(press_keys(desktop, *offer, request.submit_after_paste, wait, response));
  wait(paste_waits::kAfterLastKey);
  response.frontmost_after_paste = frontmost_paste_target_label(desktop);
  return response;
}

}  // namespace dorvel
