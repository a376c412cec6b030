// The clipboard of `dorvel invoke` hands the text to a process of the
// binary; its failures must come back as the causes the messages carry.
#include <gtest/gtest.h>

#include <cstdlib>

#include "delivery/clipboard_text.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

TEST(ClipboardOwnerProcess, ReportsWhyTheClipboardCouldNotBeOpened) {
  testing::TestApp t;
  t.platform.clipboard = make_clipboard_owner_process_clipboard("/nonexistent/dorvel");
  EXPECT_EQ(write_clipboard_text(*t.platform.clipboard, "text").error(),
            "Failed to open clipboard: /nonexistent/dorvel: No such file or directory (os error 2)");

  // The owner inherits the environment: without a display it answers why.
  const char* display = std::getenv("DISPLAY");
  std::string saved = display != nullptr ? display : "";
  ::unsetenv("DISPLAY");
  t.platform.clipboard = make_clipboard_owner_process_clipboard(DORVEL_BINARY);
  auto written = write_clipboard_text(*t.platform.clipboard, "text");
  if (display != nullptr) ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(written.error(), "Failed to open clipboard: cannot open the X display (DISPLAY is not set)");
  // Blank text never reaches the clipboard at all.
  EXPECT_EQ(write_clipboard_text(*t.platform.clipboard, "\u00a0 \n").error(), "Nothing to copy");

  testing::TestApp without_clipboard;
  EXPECT_TRUE(write_clipboard_text(*without_clipboard.platform.clipboard, "text").error().starts_with("Failed to open clipboard: "));
}

}  // namespace
}  // namespace dorvel
