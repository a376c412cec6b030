#include "platform/wayland/portal/remote_desktop_access.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/wayland/portal/portal_clipboard.hpp"

namespace dorvel {

namespace {

// How long the desktop's dialog may stay unanswered before the question
// counts as not answered; asking again shows it again.
constexpr auto kAnswerLimit = std::chrono::minutes(5);

}  // namespace

struct RemoteDesktopAccess::State {
  GDBusConnection* bus = nullptr;
  std::filesystem::path token_file;
  std::mutex mutex;
  std::shared_ptr<PortalRemoteDesktop> session;
  // Lives on the session, so it goes first.
  std::shared_ptr<PortalClipboard> clipboard;
  bool starting = false;
  std::vector<std::function<void(SyntheticInput)>> waiting;
  std::optional<std::string> last_error;
  bool offers_clipboard = false;

  ~State() {
    // The session closes before the bus it speaks on goes.
    clipboard.reset();
    session.reset();
    if (bus != nullptr) g_object_unref(bus);
  }

  bool open() const { return session && !session->closed(); }

  static void start(std::shared_ptr<State> self) {
    auto token = load_restore_token(self->token_file);
    auto started = PortalRemoteDesktop::start(self->bus, token, "", kAnswerLimit);
    std::vector<std::function<void(SyntheticInput)>> waiting;
    SyntheticInput answer = SyntheticInput::NotDetermined;
    {
      std::lock_guard lock(self->mutex);
      if (started) {
        // A token works once: the one of this start replaces the old.
        if (const auto& next = (*started)->restore_token()) {
          if (auto saved = save_restore_token(self->token_file, *next); !saved) {
            std::string line = saved.error() + "\n";
            std::fputs(line.c_str(), stderr);
          }
        }
        // The clipboard of the session it replaces goes before that session.
        self->clipboard.reset();
        self->session = std::shared_ptr<PortalRemoteDesktop>(std::move(*started));
        if (self->session->clipboard_enabled()) {
          if (auto clipboard = PortalClipboard::create(*self->session)) {
            self->clipboard = std::shared_ptr<PortalClipboard>(std::move(*clipboard));
          } else {
            std::string line = clipboard.error() + "\n";
            std::fputs(line.c_str(), stderr);
          }
        }
        self->last_error.reset();
        answer = SyntheticInput::Granted;
      } else {
        self->last_error = started.error();
      }
      self->starting = false;
      waiting.swap(self->waiting);
    }
    for (auto& done : waiting) done(answer);
  }
};

RemoteDesktopAccess::RemoteDesktopAccess(GDBusConnection* bus, std::filesystem::path token_file)
    : state_(std::make_shared<State>()) {
  state_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  state_->token_file = std::move(token_file);
  state_->offers_clipboard = portal::interface_version(bus, kClipboardInterface).has_value();
}

bool RemoteDesktopAccess::offers_clipboard() const { return state_->offers_clipboard; }

RemoteDesktopAccess::~RemoteDesktopAccess() = default;

void RemoteDesktopAccess::resume() {
  if (load_restore_token(state_->token_file)) request([](SyntheticInput) {});
}

SyntheticInput RemoteDesktopAccess::state() const {
  std::lock_guard lock(state_->mutex);
  return state_->open() ? SyntheticInput::Granted : SyntheticInput::NotDetermined;
}

void RemoteDesktopAccess::request(std::function<void(SyntheticInput)> done) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->open()) {
      state_->waiting.push_back(std::move(done));
      if (state_->starting) return;
      state_->starting = true;
      // Not joined: a question left on screen must not hold up the quit.
      std::thread([state = state_] { State::start(state); }).detach();
      return;
    }
  }
  done(SyntheticInput::Granted);
}

std::optional<std::string> RemoteDesktopAccess::last_error() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_error;
}

std::shared_ptr<Clipboard> RemoteDesktopAccess::clipboard() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->open()) return nullptr;
  return state_->clipboard;
}

std::expected<void, std::string> RemoteDesktopAccess::press(const KeyChord& chord, std::string_view label) {
  std::shared_ptr<PortalRemoteDesktop> session;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->open()) session = state_->session;
  }
  if (!session) {
    return std::unexpected(fmt::format("Failed to send the {} key: the desktop has not allowed Dorvel to press keys", label));
  }
  return session->press(chord, label);
}

}  // namespace dorvel
