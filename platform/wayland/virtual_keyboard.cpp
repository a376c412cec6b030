#include "platform/wayland/virtual_keyboard.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>

#include <fmt/format.h>

#include "core/system.hpp"
#include "core/try.hpp"
#include "protocol/virtual-keyboard-client.h"

namespace dorvel {

namespace {

// The keymap as a sealed memory file, as wl_keyboard keymaps travel.
std::expected<int, std::string> keymap_file(const std::string& text) {
  // Without MFD_ALLOW_SEALING the F_ADD_SEALS below would be refused.
  int fd = ::memfd_create("dorvel-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const char* data = text.c_str();
  std::size_t left = text.size() + 1;  // the terminating NUL is part of the keymap
  // write may take fewer bytes than asked, so the loop goes on from where it stopped, and an
  // interrupted call is simply repeated.
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      // Kept aside because close may overwrite errno.
      int error = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

// The cast keeps the low 32 bits, so the value wraps to 0 after about 49.7 days of clock time.
std::uint32_t now_millis() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

std::expected<std::unique_ptr<WaylandVirtualKeyboard>, std::string> WaylandVirtualKeyboard::create(
    std::shared_ptr<WaylandConnection> connection) {
  DORVEL_TRY_LET(auto keymap, ChordKeymap::us());
  std::unique_ptr<WaylandVirtualKeyboard> self(new WaylandVirtualKeyboard(connection, std::move(keymap)));
  DORVEL_TRY(connection->call([&]() -> std::expected<void, std::string> {
    if (connection->seat() == nullptr) return std::unexpected("The Wayland compositor has no seat");
    self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        connection->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (self->manager_ == nullptr) {
      return std::unexpected("The Wayland compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)");
    }
    auto fd = keymap_file(self->keymap_.text());
    if (!fd) return std::unexpected(fmt::format("Failed to prepare the virtual keyboard's keymap: {}", fd.error()));
    self->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(self->manager_, connection->seat());
    zwp_virtual_keyboard_v1_keymap(self->keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, *fd,
                                   static_cast<std::uint32_t>(self->keymap_.text().size() + 1));
    ::close(*fd);
    return {};
  }));
  // A refusal (the "unauthorized" error) arrives as a protocol error.
  if (auto answered = connection->roundtrip(); !answered) {
    return std::unexpected(fmt::format("The Wayland compositor refused a virtual keyboard: {}", answered.error()));
  }
  return self;
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard() {
  connection_->call([this] {
    // Either pointer is still null when create gave up early, for instance without a seat. The
    // round trip afterwards pushes the destroy requests out.
    if (keyboard_ != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_ != nullptr) zwp_virtual_keyboard_manager_v1_destroy(manager_);
  });
  [[maybe_unused]] auto flushed = connection_->roundtrip();
}

std::expected<void, std::string> WaylandVirtualKeyboard::press(const KeyChord& chord, std::string_view label) {
  auto steps = chord_steps(keymap_, chord);
  if (!steps) return std::unexpected(fmt::format("Failed to send the {} key: {}", label, steps.error()));
  connection_->call([&] {
    std::uint32_t time = now_millis();
    for (const KeyStep& step : *steps) {
      if (step.kind == KeyStep::Kind::Modifiers) {
        // The step's mask goes in as the depressed modifiers; latched, locked and group stay 0.
        zwp_virtual_keyboard_v1_modifiers(keyboard_, step.value, 0, 0, 0);
      } else {
        // Successive keys get rising timestamps: if the chord starts at 5000, its first key
        // carries 5000 and the next 5001. Modifier steps use up none.
        zwp_virtual_keyboard_v1_key(keyboard_, time++, step.value,
                                    step.pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
      }
    }
  });
  if (auto answered = connection_->roundtrip(); !answered) {
    return std::unexpected(fmt::format("Failed to send the {} key: {}", label, answered.error()));
  }
  return {};
}

}  // namespace dorvel
