#pragma once

#include <string>
#include <string_view>

namespace dorvel {

// The script installed at document start in every page of the application's
// origin: window.dorvelNative over the "dorvel" message handler, for the
// window labelled `label`. Every message carries `token`, which only this
// script knows, so that the core can tell it from anything a child frame
// posts to the same handler. `product_origin` (empty for none) is where the
// page sends its usage events.
std::string bridge_script(std::string_view label, std::string_view token, std::string_view product_origin);

}  // namespace dorvel
