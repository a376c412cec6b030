#pragma once

#include <memory>

#include "core/dispatcher.hpp"
#include "core/windows.hpp"
#include "delivery/clipboard.hpp"
#include "delivery/desktop.hpp"

namespace dorvel {

// What the delivery commands use, each never null: a stand-in where the
// process has no such facility.
struct DeliveryFacilities {
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<WindowHost> windows;
};

// copy_text, paste_text and paste_text_to_app.
void register_delivery_commands(Dispatcher& dispatcher, DeliveryFacilities facilities);

}  // namespace dorvel
