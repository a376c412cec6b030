#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel::testing {

// Standard output of a program run to completion ("" when it cannot run).
std::string output_of(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// Polls `done` until it holds or `timeout` passes; the last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A D-Bus session bus of the test's own: the application's single-instance
// name and the accessibility bus live on it, apart from any other test.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// A display of the test's own: Xvfb with openbox and xcompmgr, so that tests
// watching the keyboard focus neither disturb nor are disturbed by other
// suites on the shared test display. Becomes this process's DISPLAY.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  bool ready() const { return ready_; }
  // Which display, and whether its window manager still runs (with what it
  // logged): for the message of a test that waited for the focus in vain.
  std::string report();

 private:
  TempDir files_;
  std::string display_;
  ChildProcess server_;
  ChildProcess window_manager_;
  ChildProcess compositor_;
  bool ready_ = false;
};

// What to start: build/dorvel unless told otherwise, with extra environment
// entries, and a step that may fill the data home ($XDG_DATA_HOME) first.
struct DriverOptions {
  std::string binary = DORVEL_BINARY;
  // Added to the application's command line.
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::function<void(const std::filesystem::path& data_home)> prepare;
  // Runs once the private bus exists, before the application starts, with
  // the environment it will get (services it must meet on its bus).
  std::function<void(const std::map<std::string, std::string>& env)> before_launch;
};

// The real application started by WebKitWebDriver under the test's display,
// on a private bus and data directory, with its main page loaded.
class DriverSession {
 public:
  static std::expected<std::unique_ptr<DriverSession>, std::string> start(DriverOptions options = {});
  ~DriverSession();

  // Runs `body` as the inside of an async function in the main page; the
  // value it returns, or the text it throws / a promise rejects with.
  std::expected<Json, std::string> run(const std::string& body);

  // Saves the main page as the web view paints it (PNG).
  bool screenshot(const std::filesystem::path& file);

  // Environment for other programs that must meet the application (a second
  // launch, `dorvel invoke`).
  std::map<std::string, std::string> env() const;
  pid_t app_pid() const { return app_pid_; }
  // The application's private data folder ($XDG_DATA_HOME/<identifier>).
  std::filesystem::path app_data_dir() const;
  // The X window id of the application's window with this title.
  std::string window_id(const std::string& title) const;
  std::string display_report() { return display_.report(); }

 private:
  DriverSession() = default;
  std::expected<Json, std::string> post(const std::string& path, const Json& body);
  PrivateDisplay display_;
  PrivateBus bus_;
  TempDir data_;
  std::map<std::string, std::string> extra_env_;
  ChildProcess driver_;
  int port_ = 0;
  std::string session_;
  pid_t app_pid_ = -1;
};

// X11 observations through xprop / xwininfo / xdotool.
std::string xprop(const std::string& window, const std::string& property);
std::string xwininfo(const std::string& window);
std::string active_window();

// The test's helper program (dorvel_shell_probe).
ChildProcess start_probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

}  // namespace dorvel::testing
