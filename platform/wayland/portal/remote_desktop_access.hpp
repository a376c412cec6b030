#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "delivery/clipboard.hpp"
#include "delivery/desktop.hpp"
#include "platform/wayland/portal/remote_desktop_portal.hpp"

namespace dorvel {

// The user's consent to let Dorvel press keys through the RemoteDesktop
// portal (GNOME, KDE), for the whole run: one portal session, started when
// the user is first asked, or at start without asking where the portal kept
// the consent of an earlier run (its restore token, saved in `token_file`,
// readable by this user only, and replaced by the new token of every start).
//
// Starting a session may wait minutes for the user's answer, so it runs on a
// thread of its own; requests made meanwhile wait for the same answer.
class RemoteDesktopAccess {
 public:
  // `bus` is the session bus, kept referenced for as long as this lives.
  RemoteDesktopAccess(GDBusConnection* bus, std::filesystem::path token_file);
  ~RemoteDesktopAccess();
  RemoteDesktopAccess(const RemoteDesktopAccess&) = delete;
  RemoteDesktopAccess& operator=(const RemoteDesktopAccess&) = delete;

  // Where a consent of an earlier run was kept, starts the session with it in
  // the background; a portal that no longer honours it would ask, so nothing
  // happens without a saved token.
  void resume();

  // Granted while a session is open; NotDetermined before the user answered,
  // after a refusal (asking again shows the dialog again) and once the
  // desktop ended the session.
  SyntheticInput state() const;
  // Asks the desktop (its dialog) unless a session is open or a question is
  // on screen; `done` gets the state after the answer, on the worker thread
  // (or at once when there is nothing to ask).
  void request(std::function<void(SyntheticInput)> done);
  // Why the last start failed (refused, no keyboard allowed), for diagnosis.
  std::optional<std::string> last_error() const;

  std::expected<void, std::string> press(const KeyChord& chord, std::string_view label);

  // Whether the portal has a clipboard for remote desktop sessions at all.
  bool offers_clipboard() const;
  // The session's clipboard, where the portal enabled it for the open
  // session (PortalClipboard); null otherwise.
  std::shared_ptr<Clipboard> clipboard() const;

 private:
  // Shared with the thread that starts a session, which may still wait for
  // the user's answer when the application quits.
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dorvel
