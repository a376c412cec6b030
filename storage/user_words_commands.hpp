#pragma once

namespace dorvel {

class Dispatcher;

// load_user_words, save_user_words, import_replacements,
// export_replacements and apply_replacements (docs/bridge.md).
void register_user_words_commands(Dispatcher& dispatcher);

}  // namespace dorvel
