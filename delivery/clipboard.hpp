#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "delivery/desktop.hpp"

namespace dorvel {

// The text of one paste on the clipboard, for as long as the paste runs.
// The clipboard's owner sees every application that asks for the text, so
// it can tell whether the target really took it.
class PasteOffer : public PasteSelections {
 public:
  // From now on a request for the text counts as the target taking it.
  // Earlier requests (a clipboard manager reacting to the new owner) do not.
  virtual void expect_fetch() = 0;
  // Waits, once the text was taken, until the target has put it in place as
  // far as this clipboard can tell, so that a key pressed next comes after
  // the text; true when that is known. Where the text reaches the target in
  // order with its keys (an X server delivers both) it is known at once.
  // Where the text comes through a pipe and the keys another way (Wayland),
  // the target's reading of the pipe's end cannot be seen, and the wait runs
  // until `limit` after the target asked for the text.
  virtual bool wait_until_placed(std::chrono::milliseconds limit) = 0;
};

// What a paste asks of the clipboard beyond holding the text.
struct PasteOfferOptions {
  // Remember everything the clipboard offered before (every format) and put
  // it back once the target has taken the text, unless something else has
  // taken the clipboard by then. The text then carries the hint clipboard
  // managers honour to keep it out of their history.
  bool keep_previous = false;
};

// An open clipboard; destroying it releases the clipboard.
class ClipboardHandle {
 public:
  virtual ~ClipboardHandle() = default;
  // Replaces the clipboard's contents with plain text, byte for byte. The
  // error is the cause alone; the caller words the message.
  virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
  // The same for the text of a paste, whose requests are watched.
  virtual std::expected<std::unique_ptr<PasteOffer>, std::string> offer_for_paste(std::string_view text,
                                                                                 const PasteOfferOptions& options) = 0;
};

// The system clipboard. The text set on it stays available to other
// applications after the call (and, from the command line, after this
// process exits) until something else is copied.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The error is the cause alone, as for set_text.
  virtual std::expected<std::unique_ptr<ClipboardHandle>, std::string> open() = 0;
};

}  // namespace dorvel
