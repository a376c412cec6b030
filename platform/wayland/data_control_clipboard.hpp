#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/clipboard.hpp"
#include "platform/wayland/clipboard_formats.hpp"
#include "platform/wayland/wake_timer.hpp"
#include "platform/wayland/wayland_connection.hpp"

struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

namespace dorvel {

enum class Selection {
  Clipboard,  // what Ctrl+V pastes
  Primary,    // what Shift+Insert pastes in terminals (the last selected text)
};

class WaylandPasteOffer;

// The clipboard through the data-control protocol of wlroots compositors: it
// needs no window and no focus, so a paste can set it while the target keeps
// the keyboard. This process serves the text it set until something else is
// copied.
class WaylandClipboard final : public Clipboard {
 public:
  // Fails when the compositor offers no data-control (GNOME, KDE).
  static std::expected<std::unique_ptr<WaylandClipboard>, std::string> create(
      std::shared_ptr<WaylandConnection> connection);
  ~WaylandClipboard() override;

  // Offers the text as UTF-8 on the selection and returns once the
  // compositor has made it the selection. The primary selection needs
  // version 2 of the protocol.
  // `on_send` runs on the event thread each time an application asks for
  // the text.
  std::expected<void, std::string> set_text(std::string_view text, Selection selection = Selection::Clipboard,
                                            std::function<void()> on_send = {});

  // The text of a paste on the clipboard (PasteOffer). With `keep_previous`,
  // every format the clipboard offered before is read first (bounded in
  // count, size and time; contents that cannot be read in full are not
  // kept), the text carries the clipboard managers' secret hint, and once the
  // target has fetched the text the earlier contents come back, unless
  // something else took the clipboard in between.
  std::expected<std::unique_ptr<PasteOffer>, std::string> offer_for_paste(std::string_view text,
                                                                         const PasteOfferOptions& options);

  // The selection's text as the application that owns it sends it; nullopt
  // when the selection is empty or holds no text. Reads at most `max_bytes`.
  std::expected<std::optional<std::string>, std::string> read_text(
      Selection selection = Selection::Clipboard, std::chrono::milliseconds limit = std::chrono::seconds(2),
      std::size_t max_bytes = 16 * 1024 * 1024);

  bool supports_primary() const { return version_ >= 2; }

  // Whether some text or contents this process set is still a selection
  // (nothing else has been copied over it since).
  bool serving();

  // Clipboard
  std::expected<std::unique_ptr<ClipboardHandle>, std::string> open() override;

  struct Offer {
    std::vector<std::string> mime_types;
  };
  struct Source;
  struct Paste;

 private:
  explicit WaylandClipboard(std::shared_ptr<WaylandConnection> connection) : connection_(std::move(connection)) {}
  void forget_unused_offers();
  // Every format the selection offers now (empty when it has no owner).
  std::expected<ClipboardFormats, std::string> snapshot(Selection selection);
  // Makes `formats` the selection; a paste's text carries its paste and the
  // earlier contents to put back.
  std::expected<void, std::string> offer(Selection selection, ClipboardFormats formats, std::function<void()> on_send,
                                         std::shared_ptr<Paste> paste, std::optional<ClipboardFormats> previous);
  // Event thread: puts back the earlier contents of the pastes whose target
  // has finished fetching.
  void restore_due();
  void restore(Source* source);
  static std::size_t slot(Selection selection) { return selection == Selection::Primary ? 1 : 0; }

  std::shared_ptr<WaylandConnection> connection_;
  std::uint32_t version_ = 0;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  bool device_finished_ = false;
  // Event-thread state: the offers the compositor introduced, and which of
  // them is each selection now.
  std::map<zwlr_data_control_offer_v1*, Offer> offers_;
  zwlr_data_control_offer_v1* clipboard_offer_ = nullptr;
  zwlr_data_control_offer_v1* primary_offer_ = nullptr;
  std::vector<Source*> sources_;
  // Per selection (clipboard, primary): our source that is the selection now,
  // if one is, and a count of the selection's changes, which tells a read of
  // the earlier contents that they were replaced meanwhile.
  std::array<Source*, 2> current_{};
  std::array<std::uint64_t, 2> changes_{};
  std::unique_ptr<WakeTimer> restorer_;

  friend struct DataControlEvents;
  friend class WaylandPasteOffer;
};

}  // namespace dorvel
