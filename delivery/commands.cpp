#include "delivery/commands.hpp"

#include "core/try.hpp"
#include "delivery/clipboard_text.hpp"
#include "delivery/paste.hpp"

namespace dorvel {

void register_delivery_commands(Dispatcher& dispatcher, DeliveryFacilities facilities) {
  dispatcher.add("copy_text", CommandMode::Sync,
                 [clipboard = facilities.clipboard](const AppHandle&, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(auto text, args.required_string("text"));
                   DORVEL_TRY(write_clipboard_text(*clipboard, text));
                   return nullptr;
                 });

  dispatcher.add("paste_text", CommandMode::Sync, [facilities](const AppHandle&, const CommandArgs& args) -> CommandResult {
    DORVEL_TRY_LET(auto text, args.required_string("text"));
    DORVEL_TRY_LET(bool submit, args.optional_bool("submitAfterPaste"));
    DORVEL_TRY_LET(bool keep, args.optional_bool("keepClipboard"));
    PasteRequest request{.text = std::move(text), .submit_after_paste = submit, .keep_clipboard = keep};
    DORVEL_TRY_LET(auto response, paste_text(*facilities.desktop, *facilities.clipboard, request));
    return to_json(response);
  });

  dispatcher.add("paste_text_to_app", CommandMode::Sync,
                 [facilities](const AppHandle&, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(auto text, args.required_string("text"));
                   DORVEL_TRY_LET(auto target_app, args.optional_string("targetApp"));
                   DORVEL_TRY_LET(auto bundle_id, args.optional_string("targetBundleId"));
                   DORVEL_TRY_LET(bool submit, args.optional_bool("submitAfterPaste"));
                   DORVEL_TRY_LET(bool keep, args.optional_bool("keepClipboard"));
                   PasteRequest request{.text = std::move(text),
                                        .target_app = std::move(target_app),
                                        .target_bundle_id = std::move(bundle_id),
                                        .submit_after_paste = submit,
                                        .keep_clipboard = keep};
                   DORVEL_TRY_LET(auto response, paste_text_to_app(*facilities.desktop, *facilities.clipboard,
                                                                   *facilities.windows, request));
                   return to_json(response);
                 });
}

}  // namespace dorvel
