/*
 * Registers the commands that copy or paste text, translating between command arguments and the
 * delivery functions. Each handler reads its arguments in a fixed order, returns the first error
 * it meets and calls the delivery function only once they have all been accepted. A successful
 * copy yields a null result, a successful paste its response as JSON.
 */
#include "delivery/commands.hpp"

#include "delivery/clipboard_text.hpp"
#include "delivery/paste.hpp"

namespace dorvel {

void register_delivery_commands(Dispatcher& dispatcher) {
  dispatcher.add("copy_text", CommandMode::Sync, [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
    auto text = args.required_string("text");
    if (!text) return std::unexpected(text.error());
    if (auto written = write_clipboard_text(app, *text); !written) return std::unexpected(written.error());
    return nullptr;
  });

  // Neither targetApp nor targetBundleId is read here, so those fields of the request keep their
  // defaults and sending them to this command has no effect.
  dispatcher.add("paste_text", CommandMode::Sync, [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
    PasteRequest request;
    auto text = args.required_string("text");
    if (!text) return std::unexpected(text.error());
    request.text = std::move(*text);
    auto submit = args.optional_bool("submitAfterPaste");
    // An optional argument can still be rejected, and a failed result holds no value, so the check
    // has to come before the dereference.
    if (!submit) return std::unexpected(submit.error());
    request.submit_after_paste = *submit;
    auto keep = args.optional_bool("keepClipboard");
    if (!keep) return std::unexpected(keep.error());
    request.keep_clipboard = *keep;
    auto response = paste_text(app, request);
    if (!response) return std::unexpected(response.error());
    return to_json(*response);
  });

  // Takes the arguments of paste_text plus two optional ones that name the target. The reading
  // order decides which error the caller sees: if targetApp and keepClipboard are both rejected,
  // only the error for targetApp is returned.
  dispatcher.add("paste_text_to_app", CommandMode::Sync,
                 [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   PasteRequest request;
                   auto text = args.required_string("text");
                   if (!text) return std::unexpected(text.error());
                   request.text = std::move(*text);
                   auto target_app = args.optional_string("targetApp");
                   if (!target_app) return std::unexpected(target_app.error());
                   request.target_app = std::move(*target_app);
                   auto bundle_id = args.optional_string("targetBundleId");
                   if (!bundle_id) return std::unexpected(bundle_id.error());
                   request.target_bundle_id = std::move(*bundle_id);
                   auto submit = args.optional_bool("submitAfterPaste");
                   if (!submit) return std::unexpected(submit.error());
                   request.submit_after_paste = *submit;
                   auto keep = args.optional_bool("keepClipboard");
                   if (!keep) return std::unexpected(keep.error());
                   request.keep_clipboard = *keep;
                   auto response = paste_text_to_app(app, request);
                   if (!response) return std::unexpected(response.error());
                   return to_json(*response);
                 });
}

}  // namespace dorvel
