#pragma once

#include "core/dispatcher.hpp"

namespace dorvel {

// copy_text, paste_text and paste_text_to_app.
void register_delivery_commands(Dispatcher& dispatcher);

}  // namespace dorvel
