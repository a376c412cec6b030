#include "platform/wayland/portal_shortcuts.hpp"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/try.hpp"
#include "platform/wayland/portal/global_shortcuts_portal.hpp"

namespace dorvel {

namespace {

constexpr const char* kDictationShortcutId = "dictation";
constexpr const char* kDictationDescription = "Start or stop dictation";
constexpr std::chrono::milliseconds kFlushLimit{2000};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Accelerators compare by their parts, whatever the case.
std::string canonical(std::string_view accelerator) { return lower(accelerator); }

class PortalShortcuts final : public GlobalShortcuts {
 public:
  explicit PortalShortcuts(Listener listener) : state_(std::make_shared<State>()) {
    state_->listener = std::move(listener);
  }
  ~PortalShortcuts() override {
    // A bind still waiting for the user's answer holds the state; the
    // session itself goes with it.
    std::lock_guard lock(state_->mutex);
    state_->listener = nullptr;
  }

  std::expected<void, std::string> open(GDBusConnection* bus, std::string_view app_id) {
    // Portals that identify host applications need to know who asks before
    // the session exists.
    DORVEL_TRY(portal::register_host_application(bus, app_id));
    DORVEL_TRY_LET(auto session,
                   PortalGlobalShortcuts::open(bus, [state = state_](const std::string& id, ShortcutEvent event) {
                     state->fire(id, event == ShortcutEvent::Pressed);
                   }));
    state_->session = std::shared_ptr<PortalGlobalShortcuts>(std::move(session));
    return {};
  }

  void register_shortcut(std::string_view label, std::string_view accelerator, Done done) override {
    std::string wanted = canonical(accelerator);
    // Escape belongs to every application; the desktop would take it from
    // all of them for good.
    if (wanted == "escape") {
      return done(std::unexpected(std::string("Escape is not taken as a shortcut of the whole desktop")));
    }
    std::unique_lock lock(state_->mutex);
    if (state_->accelerator && *state_->accelerator != wanted) {
      lock.unlock();
      return done(std::unexpected(fmt::format(
          "This desktop binds one shortcut for Dorvel in its own settings; {} is not taken", accelerator)));
    }
    state_->label = std::string(label);
    if (state_->bound) {
      // Taken again after an unregister (the interface's language changed):
      // the desktop keeps the binding, so nothing is asked. A press the
      // desktop sent while it was unregistered may still be on its way; it
      // belongs to no registration, so it is let through before this one
      // listens. The round trip goes to the portal, which may be slow: not
      // on the caller's thread.
      std::uint64_t generation = ++state_->generation;
      lock.unlock();
      std::thread([state = state_, generation, done = std::move(done)] {
        [[maybe_unused]] bool flushed = state->session->flush(kFlushLimit);
        {
          std::lock_guard lock(state->mutex);
          if (state->generation == generation) state->active = true;
        }
        done({});
      }).detach();
      return;
    }
    if (state_->binding) {
      lock.unlock();
      return done(std::unexpected(std::string("The desktop is still asking to confirm the shortcut")));
    }
    state_->accelerator = wanted;
    state_->text = std::string(accelerator);
    state_->binding = true;
    // The desktop's dialog may stay open for minutes; the UI thread must not
    // wait for it.
    std::thread([state = state_, trigger = portal_trigger(accelerator), done = std::move(done)] {
      auto bound = state->session->bind({{kDictationShortcutId, kDictationDescription, trigger}}, "");
      {
        std::lock_guard lock(state->mutex);
        state->binding = false;
        state->bound = bound.has_value();
        state->active = state->bound;
        if (!state->bound) state->accelerator.reset();
      }
      if (!bound) return done(std::unexpected(bound.error()));
      done({});
    }).detach();
  }

  std::expected<void, std::string> unregister(std::string_view accelerator) override {
    std::lock_guard lock(state_->mutex);
    if (state_->accelerator == canonical(accelerator)) {
      state_->active = false;
      ++state_->generation;  // a re-taking still on its way is overtaken
    }
    return {};
  }

  std::expected<bool, std::string> is_registered(std::string_view accelerator) const override {
    std::lock_guard lock(state_->mutex);
    return state_->active && state_->accelerator == canonical(accelerator) && !state_->session->closed();
  }

 private:
  struct State {
    std::mutex mutex;
    Listener listener;
    std::shared_ptr<PortalGlobalShortcuts> session;
    std::optional<std::string> accelerator;  // canonical form of the one shortcut asked for
    std::string text;                        // as the page wrote it
    std::string label;
    bool binding = false;
    bool bound = false;
    bool active = false;
    std::uint64_t generation = 0;  // of the last register or unregister

    void fire(const std::string& id, bool pressed) {
      Listener to;
      std::string label_copy, text_copy;
      {
        std::lock_guard lock(mutex);
        if (id != kDictationShortcutId || !active || !listener) return;
        to = listener;
        label_copy = label;
        text_copy = text;
      }
      to(label_copy, text_copy, pressed);
    }
  };
  std::shared_ptr<State> state_;
};

class CommandOnlyShortcuts final : public GlobalShortcuts {
 public:
  void register_shortcut(std::string_view, std::string_view accelerator, Done done) override {
    done(std::unexpected(fmt::format(
        "This desktop lets no application take {} for itself: bind the command `dorvel toggle` to a key in the "
        "desktop's keyboard settings",
        accelerator)));
  }
  std::expected<void, std::string> unregister(std::string_view) override { return {}; }
  std::expected<bool, std::string> is_registered(std::string_view) const override { return false; }
};

}  // namespace

std::string portal_trigger(std::string_view accelerator) {
  std::string trigger;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    std::size_t plus = accelerator.find('+', start);
    std::string_view part = accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string name = lower(part);
    bool last = plus == std::string_view::npos;
    if (!trigger.empty()) trigger += '+';
    if (last) {
      trigger += name;
    } else if (name == "control" || name == "ctrl" || name == "commandorcontrol" || name == "cmdorctrl") {
      trigger += "CTRL";
    } else if (name == "shift") {
      trigger += "SHIFT";
    } else if (name == "alt" || name == "option") {
      trigger += "ALT";
    } else if (name == "super" || name == "meta" || name == "command" || name == "cmd") {
      trigger += "LOGO";
    } else {
      trigger += name;
    }
    if (last) break;
    start = plus + 1;
  }
  return trigger;
}

std::expected<std::shared_ptr<GlobalShortcuts>, std::string> open_portal_shortcuts(GDBusConnection* bus,
                                                                                  std::string_view app_id,
                                                                                  GlobalShortcuts::Listener listener) {
  auto shortcuts = std::make_shared<PortalShortcuts>(std::move(listener));
  DORVEL_TRY(shortcuts->open(bus, app_id));
  return shortcuts;
}

std::shared_ptr<GlobalShortcuts> make_command_only_shortcuts() { return std::make_shared<CommandOnlyShortcuts>(); }

}  // namespace dorvel
