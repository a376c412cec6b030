#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace dorvel {

// Takes the CLIPBOARD selection with the text, offered under every text
// target GTK knows. On the GTK thread only. `on_lost` runs when the text is
// given up: another owner took the selection, or this process set new text.
std::expected<void, std::string> own_clipboard_text(std::string text, std::function<void()> on_lost = {});

// The text of one paste on the X selections. Every request for it passes
// through here, which tells whether the target took it; with
// `keep_previous`, what the selections held before comes back once it has.
// Everything runs on the GTK thread, callbacks included.
class SelectionPaste {
 public:
  struct Events {
    // The first request for the text after expect_fetch(), once the text
    // has reached the requestor.
    std::function<void()> fetched;
    // The paste holds no selection any more: neither the text nor the
    // earlier contents it put back.
    std::function<void()> released;
  };
  using Started = std::function<void(std::expected<std::shared_ptr<SelectionPaste>, std::string>)>;
  using Done = std::function<void(std::expected<void, std::string>)>;

  // Reads what CLIPBOARD holds when `keep_previous` (bounded in time and
  // size: contents that cannot be read in full are not kept, and the paste
  // goes on as without the option), then takes CLIPBOARD with the text.
  static void start(std::string text, bool keep_previous, Events events, Started started);

  // Takes PRIMARY with the text too (remembering it first the same way).
  virtual void offer_on_primary(Done done) = 0;
  virtual void expect_fetch() = 0;

  virtual ~SelectionPaste() = default;
};

}  // namespace dorvel
