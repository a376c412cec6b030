#pragma once

#include <cstdint>
#include <memory>

#include "platform/wayland/wayland_connection.hpp"

struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace dorvel::testing {

// A mouse of the test's own on the compositor's seat (wlr virtual pointer),
// in the coordinates of the headless sway's one 1280 x 720 output.
class VirtualPointer {
 public:
  explicit VirtualPointer(std::shared_ptr<WaylandConnection> connection);
  ~VirtualPointer();
  bool available() const { return pointer_ != nullptr; }

  void move_to(int x, int y);
  void press();
  void release();
  void click(int x, int y);

 private:
  void sync();
  std::shared_ptr<WaylandConnection> connection_;
  zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  std::uint32_t time_ = 1;
};

}  // namespace dorvel::testing
