#pragma once

#include <filesystem>
#include <memory>

#include "delivery/clipboard.hpp"

namespace dorvel {

// The GTK clipboard of the running application: the calls are handed to the
// GTK main context, which the shell's main loop runs on another thread, and
// wait for it. The application keeps serving the text afterwards.
std::shared_ptr<Clipboard> make_gtk_main_loop_clipboard();

// For processes without a GTK main loop (`dorvel invoke`): the text is handed
// to a small process of this binary (`<binary> --clipboard-owner`) that
// takes the selection and serves it until something else is copied, so the
// text outlives the command.
std::shared_ptr<Clipboard> make_clipboard_owner_process_clipboard(std::filesystem::path binary);

// The body of that process; returns its exit code.
int run_clipboard_owner();

}  // namespace dorvel
