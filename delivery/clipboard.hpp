#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace dorvel {

// An open clipboard; destroying it releases the clipboard.
class ClipboardHandle {
 public:
  virtual ~ClipboardHandle() = default;
  // Replaces the clipboard's contents with plain text, byte for byte. The
  // error is the cause alone; the caller words the message.
  virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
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
