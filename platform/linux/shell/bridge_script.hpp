#pragma once

#include <string>
#include <string_view>

namespace dorvel::shell {

// The script installed at document start in every page of the application's
// origin: window.dorvelNative over the "dorvel" message handler, for the
// window labelled `label`. `product_origin` (empty for none) is where the
// page sends its usage events.
std::string bridge_script(std::string_view label, std::string_view product_origin);

}  // namespace dorvel::shell
