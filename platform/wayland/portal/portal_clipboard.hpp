#pragma once

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "delivery/clipboard.hpp"
#include "platform/wayland/clipboard_formats.hpp"
#include "platform/wayland/portal/portal_request.hpp"
#include "platform/wayland/portal/remote_desktop_portal.hpp"
#include "platform/wayland/wake_timer.hpp"

namespace dorvel {

// The clipboard of a RemoteDesktop portal session, for desktops without
// data-control (GNOME, KDE). Offering text makes the session the clipboard's
// owner; each time an application pastes, the portal asks for a format
// (SelectionTransfer) and we write it into the pipe it hands us, off the
// portal's signal thread and within a deadline. There is no primary
// selection on the portal: offer_on_primary fails, and pastes use the
// clipboard's chords (Ctrl+V, Ctrl+Shift+V) only.
class PortalClipboard final : public Clipboard {
 public:
  // Fails when the session's start did not enable the clipboard (the error
  // says why). The session must outlive the clipboard.
  static std::expected<std::unique_ptr<PortalClipboard>, std::string> create(PortalRemoteDesktop& session);
  ~PortalClipboard() override;

  // Offers the text as UTF-8 (the same types as on data-control) and
  // returns once the portal has made it the selection.
  std::expected<void, std::string> set_text(std::string_view text);

  // The text of a paste (PasteOffer): the target's fetch is the first
  // SelectionTransfer after expect_fetch. With `keep_previous`, the earlier
  // contents are read first through SelectionRead (every format the portal
  // last announced for them, else the text formats; bounded in count, size
  // and time), the text carries the clipboard managers' secret hint, and
  // once the target has fetched it the earlier contents are offered again,
  // if the session still owns the clipboard.
  std::expected<std::unique_ptr<PasteOffer>, std::string> offer_for_paste(std::string_view text,
                                                                         const PasteOfferOptions& options);

  // Clipboard
  std::expected<std::unique_ptr<ClipboardHandle>, std::string> open() override;

  struct State;
  struct Paste;

 private:
  explicit PortalClipboard(PortalRemoteDesktop& session);
  std::expected<void, std::string> offer(ClipboardFormats formats, std::shared_ptr<Paste> paste);
  std::expected<ClipboardFormats, std::string> snapshot();
  void on_transfer(GVariant* parameters);
  void on_owner_changed(GVariant* parameters);
  void restore_due();

  PortalRemoteDesktop& session_;
  std::shared_ptr<State> state_;
  std::unique_ptr<WakeTimer> restorer_;
  // Last, so its handlers stop before the state they touch goes.
  portal::SignalThread signals_;
};

}  // namespace dorvel
