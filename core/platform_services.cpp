/*
 * Registers the result of make_atspi_focus in the application's services under the
 * AccessibilityFocus type.
 */
#include "core/platform_services.hpp"

#include "overlay/focused_input_anchor.hpp"
#include "platform/linux/atspi_focus.hpp"

namespace dorvel {

void install_platform_services(const AppHandle& app) {
  app.services().put<AccessibilityFocus>(make_atspi_focus());
}

}  // namespace dorvel
