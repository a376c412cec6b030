#pragma once

#include <string>
#include <string_view>

namespace dorvel::shell {

// The script installed at document start in every page of the application's
// origin: window.dorvelNative over the "dorvel" message handler, for the
// window labelled `label`.
std::string bridge_script(std::string_view label);

}  // namespace dorvel::shell
