#include "platform/wayland/wayland_desktop.hpp"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/try.hpp"
#include "delivery/paste_target.hpp"
#include "platform/linux/desktop_entries.hpp"
#include "platform/linux/paste_chords.hpp"
#include "platform/wayland/toplevel_app.hpp"

namespace dorvel {

namespace {

KeyChord key_chord(PasteChord chord) {
  switch (chord) {
    case PasteChord::ControlV:
      return {.key = "v", .control = true};
    case PasteChord::ControlShiftV:
      return {.key = "v", .control = true, .shift = true};
    case PasteChord::ShiftInsert:
      return {.key = "Insert", .shift = true};
  }
  return {.key = "v", .control = true};
}

class WaylandDesktop final : public Desktop {
 public:
  explicit WaylandDesktop(WaylandDesktopParts parts) : parts_(std::move(parts)) {}

  ~WaylandDesktop() override {
    // Protocol objects go before the connection they live on.
    parts_.keyboard.reset();
    parts_.toplevels.reset();
  }

  std::expected<std::optional<FrontmostApp>, std::string> frontmost_application() override {
    // GNOME and KDE tell no application which window has the focus.
    if (!parts_.toplevels) return std::optional<FrontmostApp>{};
    auto focused = parts_.toplevels->focused();
    if (!focused || focused->app_id.empty()) return std::optional<FrontmostApp>{};
    std::lock_guard lock(mutex_);
    return std::optional<FrontmostApp>(frontmost_app_of(*focused, entries_.entries()));
  }

  SyntheticInput synthetic_input() override {
    if (parts_.keyboard) return SyntheticInput::Granted;
    if (parts_.remote_desktop) return parts_.remote_desktop->state();
    return SyntheticInput::ClipboardOnly;
  }

  void request_synthetic_input(std::function<void(SyntheticInput)> done) override {
    if (!parts_.keyboard && parts_.remote_desktop) return parts_.remote_desktop->request(std::move(done));
    done(synthetic_input());
  }

  std::expected<std::string, std::string> paste(PasteSelections& selections) override {
    PasteChord chord = front_chord();
    if (chord_reads_primary(chord)) {
      if (auto offered = selections.offer_on_primary(); !offered) {
        return std::unexpected(fmt::format("Failed to offer the text on the primary selection: {}", offered.error()));
      }
    }
    DORVEL_TRY(press(key_chord(chord), "paste"));
    return fmt::format("{} {}", method_name(), chord_name(chord));
  }

  std::expected<std::string, std::string> submit() override {
    DORVEL_TRY(press({.key = "Return"}, "submit"));
    return fmt::format("{} Return", method_name());
  }

  std::expected<Activation, std::string> activate_application(std::string_view id) override {
    if (!parts_.toplevels) return Activation::Unsupported;
    // The target was named by its desktop-file id, which need not be its app
    // id ("mousepad" is org.xfce.mousepad).
    std::string app_id(id);
    {
      std::lock_guard lock(mutex_);
      for (const auto& window : parts_.toplevels->list()) {
        if (window.app_id == id || frontmost_app_of(window, entries_.entries()).bundle_id == id) {
          app_id = window.app_id;
          break;
        }
      }
    }
    DORVEL_TRY_LET(bool activated, parts_.toplevels->activate(app_id));
    return activated ? Activation::Raised : Activation::NotFound;
  }

  // The compositor's window list marks the focused window activated; GNOME
  // and KDE share no such list, and the limit is all there is.
  bool wait_until_active(std::string_view id, std::chrono::milliseconds limit) override {
    auto deadline = std::chrono::steady_clock::now() + limit;
    if (!parts_.toplevels) {
      std::this_thread::sleep_until(deadline);
      return false;
    }
    return parts_.toplevels->wait_for_focus(
        [&](const std::optional<Toplevel>& focused) {
          if (!focused || focused->app_id.empty()) return false;
          std::lock_guard lock(mutex_);
          FrontmostApp app = frontmost_app_of(*focused, entries_.entries());
          if (id.empty()) return may_receive_paste(app);
          return focused->app_id == id || app.bundle_id == id;
        },
        deadline);
  }

 private:
  PasteChord front_chord() {
    if (!parts_.toplevels) return PasteChord::ControlV;
    auto focused = parts_.toplevels->focused();
    if (!focused) return PasteChord::ControlV;
    std::lock_guard lock(mutex_);
    return paste_chord_of(*focused, entries_.entries());
  }

  std::expected<void, std::string> press(const KeyChord& chord, std::string_view label) {
    if (parts_.keyboard) return parts_.keyboard->press(chord, label);
    if (parts_.remote_desktop) return parts_.remote_desktop->press(chord, label);
    return std::unexpected(fmt::format("Failed to send the {} key: this desktop lets no application press keys", label));
  }

  std::string_view method_name() const { return parts_.keyboard ? "Wayland virtual keyboard" : "RemoteDesktop portal"; }

  WaylandDesktopParts parts_;
  std::mutex mutex_;
  DesktopEntryCache entries_;
};

}  // namespace

std::shared_ptr<Desktop> make_wayland_desktop(WaylandDesktopParts parts) {
  return std::make_shared<WaylandDesktop>(std::move(parts));
}

}  // namespace dorvel
