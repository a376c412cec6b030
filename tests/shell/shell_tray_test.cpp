#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "core/windows.hpp"
#include "platform/linux/shell/tray.hpp"
#include "platform/scripted/scripted_windows.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

GtkMenuItem* item_named(GtkMenu* menu, const char* name) {
  GtkMenuItem* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(child->data)), name) == 0) found = GTK_MENU_ITEM(child->data);
  }
  g_list_free(children);
  return found;
}

TEST(Tray, MenuItemsShowTheMainWindowThenAskForTheirSection) {
  if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
    if (testing::desktop_required()) FAIL() << "no display for GTK";
    GTEST_SKIP() << "no display";
  }
  testing::TestApp t;
  auto windows = std::make_shared<ScriptedWindowHost>();
  auto tray = shell::setup_tray(t.app, windows);
  ASSERT_TRUE(tray.has_value()) << tray.error();
  GtkMenu* menu = (*tray)->menu();

  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(child->data) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
  }
  g_list_free(children);
  EXPECT_EQ(labels, (std::vector<std::string>{"Показати вікно", "Історія", "Моделі", "Дозволи", "Налаштування", "-",
                                              "Вийти"}));

  for (const char* id : {"history", "settings", "permissions", "models", "show", "quit"}) {
    GtkMenuItem* item = item_named(menu, id);
    ASSERT_NE(item, nullptr) << id;
    gtk_menu_item_activate(item);
  }
  auto events = t.events->events();
  std::vector<std::string> names;
  for (const auto& event : events) {
    names.push_back(event.name);
    EXPECT_TRUE(event.payload.is_null());
    EXPECT_TRUE(event.target.empty());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"open-history", "open-settings", "open-permissions", "open-models"}));
  auto requests = windows->requests();
  ASSERT_EQ(requests.size(), 5u * 3 + 1);
  EXPECT_EQ(requests.back(), "exit 0");
  EXPECT_EQ(requests[0], "show main");
}

}  // namespace
}  // namespace dorvel
