#include <gtest/gtest.h>

#include <future>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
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

TEST(Windows, TrayLabelsFollowTheInterfaceLanguageAndTheDictation) {
  using D = TrayState::Dictation;
  const TrayMenuItem& dictation = kTrayMenu[0];
  const TrayMenuItem& quit = kTrayMenu[std::size(kTrayMenu) - 1];
  ASSERT_STREQ(dictation.id, "dictation");
  ASSERT_STREQ(quit.id, "quit");
  struct Case {
    TrayState state;
    const char* dictation;
    bool enabled;
    const char* quit;
  };
  for (const auto& c : {
           Case{{"uk", D::Idle}, "Почати диктовку", true, "Вийти"},
           Case{{"uk", D::Recording}, "Зупинити диктовку", true, "Вийти"},
           Case{{"en", D::Idle}, "Start dictation", true, "Quit"},
           Case{{"en", D::Recording}, "Stop dictation", true, "Quit"},
           // Nothing to start or stop while the text is on its way.
           Case{{"en", D::Busy}, "Start dictation", false, "Quit"},
       }) {
    SCOPED_TRACE(c.dictation);
    EXPECT_EQ(tray_item_label(dictation, c.state), c.dictation);
    EXPECT_EQ(tray_item_enabled(dictation, c.state), c.enabled);
    EXPECT_EQ(tray_item_label(quit, c.state), c.quit);
    EXPECT_TRUE(tray_item_enabled(quit, c.state));
  }
  // Every item has a label in both languages.
  for (const auto& item : kTrayMenu) {
    if (item.id == nullptr) continue;
    EXPECT_NE(std::string_view(item.uk), std::string_view(item.en)) << item.id;
  }
}

TEST(Windows, TrayDictationItemAsksTheMainWindowToToggleAndLeavesTheWindowsAlone) {
  testing::TestApp t;
  auto windows = std::make_shared<ScriptedWindowHost>();
  handle_tray_menu_item(t.app, *windows, "dictation");
  EXPECT_TRUE(windows->requests().empty());
  auto events = t.events->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "dictation-action");
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].payload, (Json{{"action", "toggle"}}));
}

TEST(Windows, SetTrayStateCommandTellsTheTrayOnlyOfChanges) {
  testing::TestApp t;
  std::vector<TrayState> shown;
  t.platform.tray->watch([&](const TrayState& state) { shown.push_back(state); });
  Dispatcher dispatcher = make_dispatcher(t.state(), t.platform, t.transcription);
  auto call = [&](const Json& args) {
    std::promise<CommandResult> done;
    auto result = done.get_future();
    dispatcher.dispatch(t.app, "set_tray_state", args, [&](CommandResult reply) { done.set_value(std::move(reply)); });
    return result.get();
  };
  EXPECT_TRUE(call({{"language", "en"}, {"dictation", "idle"}}).has_value());
  EXPECT_TRUE(call({{"language", "en"}, {"dictation", "idle"}}).has_value());
  EXPECT_TRUE(call({{"language", "en"}, {"dictation", "paused"}}).has_value());
  EXPECT_TRUE(call({{"language", "en"}, {"dictation", "recording"}}).has_value());
  EXPECT_TRUE(call({{"language", "uk"}, {"dictation", "transcribing"}}).has_value());
  using D = TrayState::Dictation;
  EXPECT_EQ(shown, (std::vector<TrayState>{{"en", D::Idle}, {"en", D::Recording}, {"uk", D::Busy}}));

  struct Bad {
    Json args;
    const char* error;
  };
  for (const auto& bad : {
           Bad{{{"language", "de"}, {"dictation", "idle"}},
               "Invalid argument `language` for command `set_tray_state`: unknown language de"},
           Bad{{{"language", "en"}, {"dictation", "sleeping"}},
               "Invalid argument `dictation` for command `set_tray_state`: Unknown dictation state sleeping"},
           Bad{{{"dictation", "idle"}}, nullptr},
       }) {
    auto result = call(bad.args);
    ASSERT_FALSE(result.has_value()) << bad.args.dump();
    if (bad.error != nullptr) {
      EXPECT_EQ(result.error(), bad.error);
    }
  }
  EXPECT_EQ(t.platform.tray->current(), (TrayState{"uk", D::Busy}));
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
