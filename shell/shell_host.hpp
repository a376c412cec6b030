#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/window_config.hpp"
#include "core/window_ops.hpp"
#include "core/windows.hpp"

namespace dorvel {

// What a desktop backend provides for the application's windows: native
// windows that each hold one web view showing a page of the interface, and a
// thread that owns them (the UI thread). The bridge router and the event sink
// speak to the pages only through this.
//
// The WindowHost requests may come from any thread. Everything declared here
// runs on the UI thread, except post(), which is how other threads get there.
class ShellHost : public WindowHost {
 public:
  // Arriving page messages: the window's label, the secret its bridge script
  // was given, and the text the page posted. Called on the UI thread.
  using MessageHandler =
      std::function<void(const std::string& label, const std::string& page_token, std::string text)>;

  // Creates the window `config` describes with its web view; the page loads
  // at once when the window starts visible, else when it is first shown.
  virtual void create_window(const WindowConfig& config) = 0;
  // Every window's label, in the order the windows were created.
  virtual std::vector<std::string> window_labels() const = 0;

  // Hands `message` to the page of window `label`. What a page that cannot
  // listen yet (not loaded, still loading) is sent waits for it; a label that
  // names no window gets nothing.
  virtual void deliver(std::string_view label, const Json& message) = 0;

  // Carries out a page's window operation on an existing window.
  virtual void change_window(std::string_view label, const WindowChange& change) = 0;
  virtual WindowAnswer query_window(std::string_view label, WindowQuery query) = 0;

  // Runs `work` on the UI thread: at once when the caller is that thread,
  // otherwise later, and returns without waiting. Work posted while the
  // application quits may never run.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace dorvel
