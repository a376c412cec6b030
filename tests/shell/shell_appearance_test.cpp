#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>

#include "core/process.hpp"
#include "tests/shell/desktop_session.hpp"

namespace dorvel::testing {
namespace {

using namespace std::chrono_literals;

// The real application on a bus whose settings portal says the desktop
// prefers dark, then light: the main window's page follows, without a restart.
TEST(DesktopAppearance, ThePagesFollowTheDesktopsLightOrDarkPreference) {
  if (std::getenv("DISPLAY") == nullptr) {
    if (desktop_required()) FAIL() << "DISPLAY is not set but the desktop test environment is required";
    GTEST_SKIP() << "no display";
  }
  std::optional<ChildProcess> portal;
  auto session = DriverSession::start({.before_launch = [&](const std::map<std::string, std::string>& env) {
    SpawnOptions options;
    options.argv = {"env", "DBUS_SESSION_BUS_ADDRESS=" + env.at("DBUS_SESSION_BUS_ADDRESS"), "/usr/bin/python3",
                    DORVEL_SOURCE_DIR "/tests/shell/fake_settings_portal.py", "1", "2"};
    options.stdout_mode = Stdio::Pipe;
    options.kill_with_parent = true;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    portal.emplace(std::move(*child));
    // Owned before the application asks.
    ASSERT_TRUE(wait_until([&] {
      return output_of({"env", "DBUS_SESSION_BUS_ADDRESS=" + env.at("DBUS_SESSION_BUS_ADDRESS"), "gdbus", "call",
                        "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                        "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.portal.Desktop"})
                 .find("true") != std::string::npos;
    }));
  }});
  ASSERT_TRUE(session) << session.error();
  DriverSession& app = **session;
  auto scheme = [&] {
    auto answer = app.run("return document.documentElement.dataset.theme || 'none';");
    return answer && answer->is_string() ? answer->get<std::string>() : std::string("?");
  };
  auto background = [&] {
    auto answer = app.run("return getComputedStyle(document.body).backgroundColor;");
    return answer && answer->is_string() ? answer->get<std::string>() : std::string("?");
  };
  EXPECT_TRUE(wait_until([&] { return scheme() == "dark"; }, 10s)) << "the page is " << scheme();
  EXPECT_EQ(background(), "rgb(16, 17, 19)");

  ASSERT_EQ(::kill(portal->pid(), SIGUSR1), 0);
  EXPECT_TRUE(wait_until([&] { return scheme() == "light"; }, 10s)) << "the page is " << scheme();
  EXPECT_EQ(background(), "rgb(245, 246, 248)");
}

}  // namespace
}  // namespace dorvel::testing
