#include "tests/wayland/virtual_pointer.hpp"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <gtest/gtest.h>

#include "protocol/wlr-virtual-pointer-client.h"

namespace dorvel::testing {

namespace {
constexpr std::uint32_t kOutputWidth = 1280;
constexpr std::uint32_t kOutputHeight = 720;
}  // namespace

VirtualPointer::VirtualPointer(std::shared_ptr<WaylandConnection> connection) : connection_(std::move(connection)) {
  connection_->call([this] {
    manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
        connection_->bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
    if (manager_ != nullptr) {
      pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, connection_->seat());
    }
  });
}

VirtualPointer::~VirtualPointer() {
  connection_->call([this] {
    if (pointer_ != nullptr) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (manager_ != nullptr) zwlr_virtual_pointer_manager_v1_destroy(manager_);
  });
  [[maybe_unused]] auto flushed = connection_->roundtrip();
}

void VirtualPointer::sync() { ASSERT_TRUE(connection_->roundtrip()); }

void VirtualPointer::move_to(int x, int y) {
  connection_->call([&] {
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, time_++, static_cast<std::uint32_t>(x),
                                            static_cast<std::uint32_t>(y), kOutputWidth, kOutputHeight);
    zwlr_virtual_pointer_v1_frame(pointer_);
  });
  sync();
}

void VirtualPointer::press() {
  connection_->call([&] {
    zwlr_virtual_pointer_v1_button(pointer_, time_++, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer_);
  });
  sync();
}

void VirtualPointer::release() {
  connection_->call([&] {
    zwlr_virtual_pointer_v1_button(pointer_, time_++, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
  });
  sync();
}

void VirtualPointer::click(int x, int y) {
  move_to(x, y);
  press();
  release();
}

}  // namespace dorvel::testing
