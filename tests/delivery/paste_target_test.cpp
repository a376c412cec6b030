#include <unistd.h>

#include <gtest/gtest.h>

#include "delivery/paste_target.hpp"
#include "platform/scripted/scripted_desktop.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

TEST(PasteTarget, TrimsNamesAndExcludesThisApplicationAndSettings) {
  testing::TestApp t;
  auto desktop = std::make_shared<ScriptedDesktop>();
  struct Case {
    FrontmostApp front;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {{"  Kate \n", " org.kde.kate ", 100}, "Kate (org.kde.kate)"},
      {{"XTerm", "  ", 101}, "XTerm"},
      {{"XTerm", std::nullopt, std::nullopt}, "XTerm"},
      {{"   ", "org.example.Blank", 102}, std::nullopt},
      {{"Dorvel", std::nullopt, 103}, std::nullopt},
      {{"quillet", std::nullopt, 104}, std::nullopt},
      {{"System Settings", std::nullopt, 105}, std::nullopt},
      {{"Settings", "org.gnome.Settings", 106}, std::nullopt},
      {{"Renamed Dorvel", "app.dorvel.Dorvel", 107}, std::nullopt},
      {{"Editor", std::nullopt, ::getpid()}, std::nullopt},  // this very process under any name
  };
  for (const auto& c : cases) {
    desktop->set_front(std::optional(c.front));
    EXPECT_EQ(frontmost_paste_target_label(*desktop), c.label) << c.front.name;
  }
  desktop->set_front(std::unexpected(std::string("display gone")));
  EXPECT_EQ(frontmost_paste_target(*desktop).error(), "display gone");
  EXPECT_EQ(frontmost_paste_target_label(*desktop), std::nullopt);
}

TEST(PasteTarget, WithoutADesktopThereIsNoTargetAndNoSyntheticInput) {
  testing::TestApp t;
  EXPECT_EQ(frontmost_paste_target(*t.platform.desktop).value(), std::nullopt);
  EXPECT_FALSE(accessibility_trusted(*t.platform.desktop));
  auto desktop = std::make_shared<ScriptedDesktop>();
  t.platform.desktop = desktop;
  EXPECT_TRUE(accessibility_trusted(*t.platform.desktop));
  desktop->set_synthetic_input_available(false);
  EXPECT_FALSE(accessibility_trusted(*t.platform.desktop));
}

}  // namespace
}  // namespace dorvel
