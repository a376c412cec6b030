// The paste itself on a real desktop: from the moment paste_text_to_app
// starts writing the clipboard to the moment the text is in the target, with
// this program's own main window in front before each paste (so the paste
// hides it and brings the target back, as after a dictation started from the
// main window). Median, fastest and slowest over the pastes of each target,
// and the time paste_text_to_app itself took.
//
// X11 (bench/paste.sh starts Xvfb and openbox): xterm and mousepad. Sway
// (bench/paste.sh starts the headless sway of the Wayland tests): foot.
// Terminals run `cat` into a file, watched with inotify; mousepad's text is
// seen through its title, which gains a "*" when the document changes (saved
// again between pastes, untimed).
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/windows.hpp"
#include "delivery/clipboard.hpp"
#include "delivery/desktop.hpp"
#include "delivery/paste.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/shell/window_unmap.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/wayland/wayland_session.hpp"

namespace {

using namespace dorvel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPastes = 11;
constexpr auto kTextLimit = 3s;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This program's main window, as the paste sees the application's own.
class BenchWindows final : public WindowHost {
 public:
  explicit BenchWindows(GtkWindow* window) : window_(window) {}
  bool has_window(std::string_view label) override { return label == kMainWindowLabel; }
  bool show(std::string_view label) override {
    if (label != kMainWindowLabel) return false;
    post([](GtkWindow* w) { gtk_window_present(w); });
    return true;
  }
  bool unminimize(std::string_view) override { return false; }
  bool focus(std::string_view label) override { return show(label); }
  bool hide(std::string_view label) override {
    if (label != kMainWindowLabel) return false;
    post([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    return true;
  }
  bool wait_until_hidden(std::string_view label, std::chrono::milliseconds limit) override {
    if (label != kMainWindowLabel) return true;
    return wait_until_unmapped(window_, limit);
  }
  void exit(int) override {}

 private:
  void post(void (*work)(GtkWindow*)) {
    struct Job {
      void (*work)(GtkWindow*);
      GtkWindow* window;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          job->work(job->window);
          return G_SOURCE_REMOVE;
        },
        new Job{work, window_}, [](gpointer data) { delete static_cast<Job*>(data); });
  }
  GtkWindow* window_;
};

// How the text is seen arriving in a target.
class TextWatch {
 public:
  virtual ~TextWatch() = default;
  // Between pastes, untimed: whatever marks the next arrival is reset.
  virtual void reset() {}
  // When the text was seen, or nullopt after the limit.
  virtual std::optional<Clock::time_point> wait_for(const std::string& text, Clock::time_point deadline) = 0;
};

// A terminal running `cat > file`: the file grows when the text arrives.
class FileWatch final : public TextWatch {
 public:
  explicit FileWatch(std::filesystem::path file) : file_(std::move(file)) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(fd_, file_.c_str(), IN_MODIFY);
  }
  ~FileWatch() override { ::close(fd_); }
  std::optional<Clock::time_point> wait_for(const std::string& text, Clock::time_point deadline) override {
    while (true) {
      if (contents().find(text) != std::string::npos) return Clock::now();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) > 0) {
        char buffer[4096];
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
      }
    }
  }

 private:
  std::string contents() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path file_;
  int fd_ = -1;
};

// mousepad: its title starts with "*" once the document has changed.
class TitleWatch final : public TextWatch {
 public:
  explicit TitleWatch(std::string instance) : instance_(std::move(instance)) {
    connection_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    name_ = atom("_NET_WM_NAME");
  }
  ~TitleWatch() override { xcb_disconnect(connection_); }

  void reset() override {
    if (window_ == XCB_WINDOW_NONE) find_window();
    // Saving clears the mark; the editor is in front after the paste.
    ChildProcess::run({.argv = {"xdotool", "key", "--clearmodifiers", "ctrl+s"}});
    auto deadline = Clock::now() + 2s;
    while (marked() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  }

  std::optional<Clock::time_point> wait_for(const std::string&, Clock::time_point deadline) override {
    while (true) {
      if (marked()) return Clock::now();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    }
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t value = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return value;
  }
  std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, name, type, 0, 4096), nullptr);
    std::string value;
    if (reply != nullptr) {
      value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return value;
  }
  void find_window() {
    std::string list = property(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    for (std::size_t i = 0; i + 4 <= list.size(); i += 4) {
      xcb_window_t window = 0;
      std::memcpy(&window, list.data() + i, 4);
      if (property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).starts_with(instance_ + '\0')) {
        window_ = window;
        std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection_, window_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        return;
      }
    }
  }
  bool marked() { return window_ != XCB_WINDOW_NONE && property(window_, name_, XCB_ATOM_ANY).starts_with("*"); }

  std::string instance_;
  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_atom_t name_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

struct Target {
  std::string label;
  std::string id;  // what the paste activates
  std::vector<std::string> argv;
  std::unique_ptr<TextWatch> watch;
};

struct Figures {
  std::vector<double> text;  // clipboard written to text in the target
  std::vector<double> call;  // paste_text_to_app's own time
  int failures = 0;
  int main_window_in_front = 0;  // pastes that began with this program's window in front
  int bounded_waits = 0;         // waits that ran to their bound
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

int run(bool wayland) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("dorvel-paste-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);

  GtkWindow* main_window = nullptr;
  std::promise<void> ready;
  std::thread gtk_thread([&] {
    gtk_init(nullptr, nullptr);
    main_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(main_window, "Dorvel bench main window");
    gtk_window_set_default_size(main_window, 400, 300);
    ready.set_value();
    gtk_main();
  });
  ready.get_future().wait();
  BenchWindows windows(main_window);

  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<Clipboard> clipboard;
  std::vector<Target> targets;
  auto typed = [&](const std::string& name) {
    auto file = dir / (name + ".txt");
    std::ofstream(file).flush();
    return file;
  };
  if (wayland) {
    auto session = open_wayland_session({.app_id = "dorvel-bench", .fallback_clipboard = make_gtk_main_loop_clipboard()});
    desktop = session.desktop;
    clipboard = session.clipboard;
    std::ofstream(dir / "foot.ini").flush();
    auto file = typed("foot");
    // foot under its own app id, whose desktop entry says it is a terminal
    // (Ctrl+Shift+V).
    targets.push_back({"foot (sway)", "foot",
                       {"foot", "--config=" + (dir / "foot.ini").string(), "sh", "-c",
                        "stty -icanon -echo; exec cat > \"$0\"", file.string()},
                       std::make_unique<FileWatch>(file)});
  } else {
    desktop = open_x11_desktop().value();
    clipboard = make_gtk_main_loop_clipboard();
    auto file = typed("xterm");
    targets.push_back({"xterm (X11)", "dorvel-bench-xterm",
                       {"xterm", "-name", "dorvel-bench-xterm", "-e", "sh", "-c",
                        "stty -icanon -echo; exec cat > \"$0\"", file.string()},
                       std::make_unique<FileWatch>(file)});
    auto notes = typed("notes");
    targets.push_back({"mousepad (X11)", "mousepad", {"mousepad", "--disable-server", notes.string()},
                       std::make_unique<TitleWatch>("mousepad")});
  }

  std::vector<ChildProcess> children;
  for (auto& target : targets) {
    SpawnOptions options;
    options.argv = target.argv;
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    options.kill_with_parent = true;
    auto child = ChildProcess::spawn(options);
    if (!child) {
      std::fprintf(stderr, "paste_bench: %s: %s\n", target.label.c_str(), child.error().c_str());
      return 1;
    }
    children.push_back(std::move(*child));
  }
  std::this_thread::sleep_for(2s);

  std::printf(
      "| target | text in target, median | fastest | slowest | paste_text_to_app, median | not arrived | main window "
      "in front before | waits at their bound |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  // After the table, so that the goal lines do not break it.
  std::vector<std::string> goals;
  for (auto& target : targets) {
    Figures figures;
    // The first paste reads the desktop entries and the keyboard map; the
    // running application has done that long before.
    (void)paste_text_to_app(*desktop, *clipboard, windows, PasteRequest{"warm-up ", "Bench", target.id, false});
    for (int i = 0; i < kPastes; ++i) {
      target.watch->reset();
      windows.show(kMainWindowLabel);
      std::this_thread::sleep_for(400ms);
      std::string text = fmt::format("bench-{}-{} ", i, ::getpid());
      auto start = Clock::now();
      auto response = paste_text_to_app(*desktop, *clipboard, windows, PasteRequest{text, "Bench", target.id, false});
      auto returned = Clock::now();
      if (!response) {
        std::fprintf(stderr, "paste_bench: %s: %s\n", target.label.c_str(), response.error().c_str());
        ++figures.failures;
        continue;
      }
      auto arrived = target.watch->wait_for(text, start + kTextLimit);
      if (!arrived) {
        ++figures.failures;
        continue;
      }
      figures.text.push_back(ms(*arrived - start));
      figures.call.push_back(ms(returned - start));
      if (response->frontmost_before != response->frontmost_after_paste) ++figures.main_window_in_front;
      for (const auto& wait : response->waits) figures.bounded_waits += wait.find("not seen") != std::string::npos;
    }
    auto [fastest, slowest] = figures.text.empty() ? std::pair{0.0, 0.0}
                                                   : std::pair{*std::min_element(figures.text.begin(), figures.text.end()),
                                                               *std::max_element(figures.text.begin(), figures.text.end())};
    std::printf("| %s | %.0f ms | %.0f ms | %.0f ms | %.0f ms | %d of %d | %d of %d | %d |\n", target.label.c_str(),
                median(figures.text), fastest, slowest, median(figures.call), figures.failures, kPastes,
                figures.main_window_in_front, kPastes, figures.bounded_waits);
    std::fflush(stdout);
    // A paste that never arrived is a paste slower than any median: it
    // fails the goal however fast the others were.
    const bool met = figures.failures == 0 && median(figures.text) < 100;
    goals.push_back(fmt::format(
        "summary: goal the paste itself (clipboard written to text in the target, no Return) under 100 ms median on "
        "{}: {} ({}: median {:.0f} ms of {}, slowest {:.0f} ms, {} not arrived within {} s, {} waits ran to their "
        "bound; the fixed pauses the waits replaced summed to 910 ms)",
        wayland ? "sway" : "X11", met ? "met" : "not met", target.label, median(figures.text), figures.text.size(),
        slowest, figures.failures, std::chrono::duration_cast<std::chrono::seconds>(kTextLimit).count(),
        figures.bounded_waits));
  }
  for (const auto& line : goals) std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  children.clear();
  g_main_context_invoke(nullptr, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gtk_thread.join();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main() {
  // It moves the keyboard focus and types, so it runs only on the private
  // displays bench/paste.sh starts, never on a developer's own desktop.
  auto same = [](const char* wanted, const char* actual) {
    return wanted != nullptr && actual != nullptr && std::string_view(wanted) == actual;
  };
  if (same(std::getenv("DORVEL_PASTE_BENCH_WAYLAND"), std::getenv("WAYLAND_DISPLAY"))) return run(true);
  if (same(std::getenv("DORVEL_PASTE_BENCH_DISPLAY"), std::getenv("DISPLAY"))) return run(false);
  std::puts("paste_bench: runs on the private displays of bench/paste.sh");
  return 0;
}
