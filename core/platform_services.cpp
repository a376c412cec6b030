#include "core/platform_services.hpp"

namespace dorvel {

void install_platform_services(const AppHandle& app) {
  // Facilities register here as their Linux backends land.
  (void)app;
}

}  // namespace dorvel
