#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace dorvel {

// System-wide keyboard shortcuts a page asks for ("Control+Space"). Only the
// page of the window that registered a shortcut hears it: "Pressed" once per
// press (key repeat folded away), "Released" when the key goes up.
//
// The requests come from the UI thread and must not block it: a desktop that
// asks the user to confirm a shortcut answers register_shortcut later, through
// `done`, from whatever thread it likes.
class GlobalShortcuts {
 public:
  // The label of the registering window, the accelerator as that page wrote
  // it, and whether the key went down. May be called on any thread.
  using Listener = std::function<void(const std::string& label, const std::string& accelerator, bool pressed)>;
  using Done = std::function<void(std::expected<void, std::string>)>;

  virtual ~GlobalShortcuts() = default;

  // Takes the key for `label`; registering a chord that is already ours
  // again hands it to `label`. `done` is called exactly once, with a clear
  // text when the accelerator cannot be read or another program holds it.
  virtual void register_shortcut(std::string_view label, std::string_view accelerator, Done done) = 0;
  virtual std::expected<void, std::string> unregister(std::string_view accelerator) = 0;
  virtual std::expected<bool, std::string> is_registered(std::string_view accelerator) const = 0;
};

}  // namespace dorvel
