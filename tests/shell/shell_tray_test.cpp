#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/windows.hpp"
#include "platform/linux/shell/tray.hpp"
#include "platform/scripted/scripted_windows.hpp"
#include "tests/shell/desktop_session.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

// Searches by widget name, which stays the same whatever language the label is in. The result is
// null when no child matches and the last match when several do. Only the list is freed, since the
// menu still owns the items.
GtkMenuItem* item_named(GtkMenu* menu, const char* name) {
  GtkMenuItem* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(child->data)), name) == 0) found = GTK_MENU_ITEM(child->data);
  }
  g_list_free(children);
  return found;
}

std::vector<std::string> labels_of(GtkMenu* menu) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(child->data) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
  }
  g_list_free(children);
  return labels;
}

// Runs the main loop until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool have_display() {
  if (std::getenv("DISPLAY") != nullptr && gtk_init_check(nullptr, nullptr)) return true;
  return false;
}

TEST(Tray, MenuItemsShowTheMainWindowThenAskForTheirSection) {
  if (!have_display()) {
    if (testing::desktop_required()) FAIL() << "no display for GTK";
    GTEST_SKIP() << "no display";
  }
  testing::TestApp t;
  auto windows = std::make_shared<ScriptedWindowHost>();
  auto tray = shell::setup_tray(t.app, windows, std::make_shared<TrayStatus>());
  ASSERT_TRUE(tray.has_value()) << tray.error();
  GtkMenu* menu = (*tray)->menu();

  // Until the interface says otherwise: Ukrainian, nothing recording.
  EXPECT_EQ(labels_of(menu), (std::vector<std::string>{"Почати диктовку", "-", "Показати вікно", "Історія", "Моделі",
                                                       "Дозволи", "Налаштування", "-", "Вийти"}));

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

TEST(Tray, SpeaksTheInterfaceLanguageAndShowsARecording) {
  if (!have_display()) {
    if (testing::desktop_required()) FAIL() << "no display for GTK";
    GTEST_SKIP() << "no display";
  }
  testing::TestApp t;
  auto windows = std::make_shared<ScriptedWindowHost>();
  auto status = std::make_shared<TrayStatus>();
  auto tray = shell::setup_tray(t.app, windows, status);
  ASSERT_TRUE(tray.has_value()) << tray.error();
  GtkMenu* menu = (*tray)->menu();
  GtkMenuItem* dictation = item_named(menu, "dictation");
  ASSERT_NE(dictation, nullptr);
  AppIndicator* indicator = (*tray)->indicator();
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);

  // Set from the command thread, as the command does.
  std::thread([&] { status->set({.language = "en", .dictation = TrayState::Dictation::Recording}); }).join();
  ASSERT_TRUE(spin_until([&] { return std::string(gtk_menu_item_get_label(dictation)) == "Stop dictation"; }));
  EXPECT_EQ(labels_of(menu), (std::vector<std::string>{"Stop dictation", "-", "Show window", "History", "Models",
                                                       "Permissions", "Settings", "-", "Quit"}));
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ATTENTION);
  EXPECT_STREQ(app_indicator_get_attention_icon(indicator), "dorvel-tray-recording");

  status->set({.language = "en", .dictation = TrayState::Dictation::Busy});
  ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_sensitive(GTK_WIDGET(dictation)); }));
  EXPECT_EQ(std::string(gtk_menu_item_get_label(dictation)), "Start dictation");
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);

  status->set({.language = "uk", .dictation = TrayState::Dictation::Idle});
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_sensitive(GTK_WIDGET(dictation)); }));
  EXPECT_EQ(std::string(gtk_menu_item_get_label(dictation)), "Почати диктовку");

  // The dictation item goes to the main window's page, and the windows stay as they are.
  gtk_menu_item_activate(dictation);
  auto events = t.events->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "dictation-action");
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].payload, (Json{{"action", "toggle"}}));
  EXPECT_TRUE(windows->requests().empty());
}

// In an XEmbed tray (no StatusNotifierItem host on the bus) the icon is
// embedded without GDK complaining about the tray window's second map.
TEST(Tray, EmbedsInAnXEmbedTrayWithoutGdkCriticals) {
  testing::PrivateBus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  testing::PrivateDisplay display;
  if (!display.ready() || !gtk_init_check(nullptr, nullptr)) {
    if (testing::desktop_required()) FAIL() << "no display for GTK";
    GTEST_SKIP() << "no display";
  }
  SpawnOptions options;
  options.argv = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                  "--height", "28", "--transparent", "false"};
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Null;
  options.kill_with_parent = true;
  auto tray_manager = ChildProcess::spawn(options);
  if (!tray_manager) {
    if (testing::desktop_required()) FAIL() << "trayer: " << tray_manager.error();
    GTEST_SKIP() << "no trayer";
  }
  // trayer's panel, which takes the icons in.
  std::string panel;
  ASSERT_TRUE(testing::wait_until([&] {
    std::string tree = testing::output_of({"xwininfo", "-root", "-tree"});
    auto at = tree.find("(\"panel\" \"trayer\")");
    if (at == std::string::npos) return false;
    auto line = tree.rfind('\n', at);
    auto id = tree.find("0x", line);
    panel = tree.substr(id, tree.find(' ', id) - id);
    return true;
  })) << display.report();

  int criticals = 0;
  guint handler = g_log_set_handler(
      "Gdk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      +[](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        ++*static_cast<int*>(data);
        std::fprintf(stderr, "Gdk: %s\n", message);
      },
      &criticals);

  testing::TestApp t;
  auto tray = shell::setup_tray(t.app, std::make_shared<ScriptedWindowHost>(), std::make_shared<TrayStatus>());
  ASSERT_TRUE(tray.has_value()) << tray.error();
  // Embedded: the tray manager has made the icon's window (named after this
  // program) one of its own.
  const std::string program = g_get_prgname() != nullptr ? g_get_prgname() : "shell_desktop_tests";
  ASSERT_TRUE(spin_until([&] {
    return testing::output_of({"xwininfo", "-tree", "-id", panel}).find(program) != std::string::npos;
  })) << "the icon never reached the tray";
  // What follows the embedding (the tray's map, the first draw) has time to arrive.
  spin_until([] { return false; }, std::chrono::milliseconds(1500));
  g_log_remove_handler("Gdk", handler);
  EXPECT_EQ(criticals, 0);
}

}  // namespace
}  // namespace dorvel
