#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/windows.hpp"
#include "platform/scripted/scripted_windows.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

TEST(Windows, TrayItemsShowTheMainWindowBeforeTheirEvent) {
  testing::TestApp t;
  auto windows = std::make_shared<ScriptedWindowHost>();

  handle_tray_menu_item(t.app, *windows, "history");
  handle_tray_menu_item(t.app, *windows, "models");
  handle_tray_menu_item(t.app, *windows, "no-such-item");
  handle_tray_menu_item(t.app, *windows, "quit");

  EXPECT_EQ(windows->requests(), (std::vector<std::string>{"show main", "unminimize main", "focus main", "show main",
                                                           "unminimize main", "focus main", "exit 0"}));
  auto events = t.events->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "open-history");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_EQ(events[1].name, "open-models");
}

TEST(Windows, ReopenShowsTheMainWindowOnlyWithoutARecording) {
  testing::TestApp t;
  auto windows = std::make_shared<ScriptedWindowHost>();
  {
    auto guard = t.state().recording.lock();
    (*guard)->emplace();
  }
  handle_reopen(*windows, is_recording_active(t.state().recording));
  EXPECT_TRUE(windows->requests().empty());
  {
    auto guard = t.state().recording.lock();
    (*guard)->reset();
  }
  handle_reopen(*windows, is_recording_active(t.state().recording));
  EXPECT_TRUE(windows->is_visible("main"));
}

TEST(Windows, WithoutAMainWindowNothingHappens) {
  testing::TestApp t;
  auto windows = std::make_shared<ScriptedWindowHost>(std::set<std::string>{"voice-meter"});
  show_main_window(*windows);
  EXPECT_FALSE(hide_main_window(*windows));
  EXPECT_TRUE(windows->requests().empty());
}

}  // namespace
}  // namespace dorvel
