#include "platform/linux/gtk_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/system.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "platform/linux/clipboard_owner_protocol.hpp"
#include "platform/linux/gtk_selection.hpp"
#include "platform/linux/gtk_thread.hpp"

namespace dorvel {

namespace {

using namespace std::chrono_literals;

// ---- the application's own GTK main loop ----

// How long a clipboard call waits for a busy GTK thread before giving up.
constexpr auto kGtkThreadAnswer = 5s;

std::expected<void, std::string> on_gtk_thread(std::function<std::expected<void, std::string>()> body) {
  auto answered = gtk_thread::call_for(kGtkThreadAnswer, std::move(body));
  if (!answered) return std::unexpected(std::string("the GTK main loop did not answer within 5 seconds"));
  return std::move(*answered);
}

// Work the GTK thread finishes later (after a round trip to another
// selection owner): `body` gets the function that delivers the result.
template <class T>
std::expected<T, std::string> on_gtk_thread_later(
    std::function<void(std::function<void(std::expected<T, std::string>)>)> body) {
  auto result = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto future = result->get_future();
  DORVEL_TRY(on_gtk_thread([body = std::move(body), result]() -> std::expected<void, std::string> {
    auto once = std::make_shared<std::once_flag>();
    body([result, once](std::expected<T, std::string> value) {
      std::call_once(*once, [&] { result->set_value(std::move(value)); });
    });
    return {};
  }));
  if (future.wait_for(kGtkThreadAnswer) != std::future_status::ready) {
    return std::unexpected(std::string("the GTK main loop did not answer within 5 seconds"));
  }
  return future.get();
}

// The GTK thread's news that the target took the text, for the command
// thread that waits for it.
class FetchSignal {
 public:
  // The flag changes under the mutex, so a waiter cannot miss the news between testing it and
  // going to sleep.
  void notify() {
    std::lock_guard lock(mutex_);
    fetched_ = true;
    changed_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate returns true at once if the fetch came before the wait, and it guards against
    // spurious wakeups. The flag is not reset, so later waits succeed too.
    return changed_.wait_for(lock, limit, [&] { return fetched_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool fetched_ = false;
};

class MainLoopPasteOffer final : public PasteOffer {
 public:
  // `in_order`: the display is an X server, which delivers the text to the
  // target ahead of any key pressed after the fetch.
  MainLoopPasteOffer(std::shared_ptr<SelectionPaste> paste, std::shared_ptr<FetchSignal> signal, bool in_order)
      : paste_(std::move(paste)), signal_(std::move(signal)), in_order_(in_order) {}

  std::expected<void, std::string> offer_on_primary() override {
    DORVEL_TRY(on_gtk_thread_later<std::monostate>([paste = paste_](auto done) {
      paste->offer_on_primary([done](std::expected<void, std::string> result) {
        if (!result) return done(std::unexpected(result.error()));
        done(std::monostate{});
      });
    }));
    return {};
  }
  void expect_fetch() override { paste_->expect_fetch(); }
  bool wait_for_fetch(std::chrono::milliseconds limit) override { return signal_->wait(limit); }
  bool wait_until_placed(std::chrono::milliseconds limit) override {
    if (in_order_) return true;
    std::this_thread::sleep_for(limit);
    return false;
  }

 private:
  std::shared_ptr<SelectionPaste> paste_;
  std::shared_ptr<FetchSignal> signal_;
  bool in_order_;
};

class MainLoopHandle final : public ClipboardHandle {
 public:
  std::expected<void, std::string> set_text(std::string_view text) override {
    // The text is copied because the GTK thread may get to it after this call has timed out and
    // the caller's view is gone.
    return on_gtk_thread([copy = std::string(text)]() mutable { return own_clipboard_text(std::move(copy)); });
  }

  std::expected<std::unique_ptr<PasteOffer>, std::string> offer_for_paste(std::string_view text,
                                                                         const PasteOfferOptions& options) override {
    auto signal = std::make_shared<FetchSignal>();
    auto in_order = std::make_shared<std::atomic<bool>>(false);
    auto paste = on_gtk_thread_later<std::shared_ptr<SelectionPaste>>(
        [text = std::string(text), keep = options.keep_previous, signal, in_order](auto done) mutable {
          in_order->store(GDK_IS_X11_DISPLAY(gdk_display_get_default()));
          SelectionPaste::start(std::move(text), keep, {.fetched = [signal] { signal->notify(); }, .released = {}},
                                std::move(done));
        });
    if (!paste) return std::unexpected(paste.error());
    return std::make_unique<MainLoopPasteOffer>(std::move(*paste), std::move(signal), in_order->load());
  }
};

class MainLoopClipboard final : public Clipboard {
 public:
  std::expected<std::unique_ptr<ClipboardHandle>, std::string> open() override {
    DORVEL_TRY(on_gtk_thread([]() -> std::expected<void, std::string> {
      if (gdk_display_get_default() == nullptr) return std::unexpected(std::string("no display is open"));
      return {};
    }));
    return std::make_unique<MainLoopHandle>();
  }
};

// ---- the clipboard owner process ----
//
// Its protocol, one line per answer on its standard output:
//   owner: "ready" | "error <cause>"            (after opening the display)
//   us:    "text <byte count>\n" + the bytes, then end of input
//   owner: "owned" | "error <cause>"
// Then the owner closes its streams and serves the selection. For a paste:
//   us:    "paste <keep 0|1> <byte count>\n" + the bytes
//   owner: "owned" | "error <cause>"
// and while our end stays open:
//   us:    "expect\n"                           (no answer)
//   us:    "primary\n"
//   owner: "owned" | "error <cause>"
//   owner: "fetched"                            (once, whenever it happens)
//   owner: "placed" | "placed unknown"          (right after "fetched": the
//          text is in place before later keys, or the owner's wait for that
//          ran to its limit)
// The owner serves until it holds no selection any more.

constexpr auto kOwnerAnswer = 10s;
constexpr const char* kOwnerFlag = "--clipboard-owner";


// One answer line, or why there is none.
std::expected<std::string, std::string> read_answer(int fd, std::chrono::milliseconds limit = kOwnerAnswer) {
  // Read byte by byte so that nothing beyond the newline is consumed: "fetched" and "owned" may
  // arrive together, and the next call must find the second line whole.
  std::string line;
  // A fixed deadline, so bytes that trickle in and interrupted polls do not extend the limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("the clipboard owner process did not answer"));
    pollfd poll_fd{fd, POLLIN, 0};
    int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(os_error_text(errno));
    // The poll timed out; the check at the top of the loop turns that into the error.
    if (ready == 0) continue;
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) return std::unexpected(std::string("the clipboard owner process ended without answering"));
    if (c == '\n') return line;
    line += c;
  }
}

// What the owner said of the paste between the answers to requests.
struct PasteNews {
  bool fetched = false;
  std::optional<bool> placed;
  // Whether the line was news of the paste.
  bool note(std::string_view line) {
    if (line == "fetched") fetched = true;
    else if (line.starts_with("placed")) placed = line == "placed";
    else return false;
    return true;
  }
};

// `news`, when given, notes the owner's news of the paste met on the way.
std::expected<void, std::string> expect_answer(int fd, std::string_view wanted, PasteNews* news = nullptr) {
  auto answer = read_answer(fd);
  while (answer && news != nullptr && news->note(*answer)) answer = read_answer(fd);
  if (!answer) return std::unexpected(answer.error());
  if (*answer == wanted) return {};
  if (answer->starts_with("error ")) return std::unexpected(answer->substr(6));
  return std::unexpected(fmt::format("the clipboard owner process answered \"{}\"", *answer));
}

// A pipe may accept part of the bytes at a time, so this loops until all are written. After a
// failed write errno holds the cause, which callers put in their messages.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class OwnerProcessPasteOffer final : public PasteOffer {
 public:
  OwnerProcessPasteOffer(UniqueFd to_owner, UniqueFd from_owner) : to_owner_(std::move(to_owner)), from_owner_(std::move(from_owner)) {}

  std::expected<void, std::string> offer_on_primary() override {
    if (!write_all(to_owner_.get(), "primary\n")) {
      return std::unexpected(fmt::format("the clipboard owner process took no request: {}", os_error_text(errno)));
    }
    return expect_answer(from_owner_.get(), "owned", &news_);
  }
  void expect_fetch() override { write_all(to_owner_.get(), "expect\n"); }
  bool wait_for_fetch(std::chrono::milliseconds limit) override {
    return read_news_until([this] { return news_.fetched; }, limit);
  }
  // The owner's own wait, whose limit is the paste's; a little more here
  // for the line to come.
  bool wait_until_placed(std::chrono::milliseconds limit) override {
    return read_news_until([this] { return news_.placed.has_value(); }, limit + 100ms) && *news_.placed;
  }

 private:
  bool read_news_until(const std::function<bool()>& known, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!known()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto line = read_answer(from_owner_.get(), left);
      if (!line) return false;
      news_.note(*line);
    }
    return true;
  }

  UniqueFd to_owner_;
  UniqueFd from_owner_;
  PasteNews news_;
};

class OwnerProcessHandle final : public ClipboardHandle {
 public:
  OwnerProcessHandle(UniqueFd to_owner, UniqueFd from_owner) : to_owner_(std::move(to_owner)), from_owner_(std::move(from_owner)) {}

  std::expected<void, std::string> set_text(std::string_view text) override {
    // The count is in bytes, so "é" in UTF-8 is sent as "text 2". Newlines inside the text need no
    // escaping, as the owner reads by count.
    std::string message = fmt::format("text {}\n", text.size());
    message.append(text);
    bool sent = write_all(to_owner_.get(), message);
    // A text request is the last thing sent, so the writing end closes before the answer is
    // awaited.
    to_owner_.reset();
    if (!sent) return std::unexpected(fmt::format("the clipboard owner process took no text: {}", os_error_text(errno)));
    return expect_answer(from_owner_.get(), "owned");
  }

  std::expected<std::unique_ptr<PasteOffer>, std::string> offer_for_paste(std::string_view text,
                                                                         const PasteOfferOptions& options) override {
    std::string message = fmt::format("paste {} {}\n", options.keep_previous ? 1 : 0, text.size());
    message.append(text);
    if (!write_all(to_owner_.get(), message)) {
      return std::unexpected(fmt::format("the clipboard owner process took no text: {}", os_error_text(errno)));
    }
    DORVEL_TRY(expect_answer(from_owner_.get(), "owned"));
    return std::make_unique<OwnerProcessPasteOffer>(std::move(to_owner_), std::move(from_owner_));
  }

 private:
  UniqueFd to_owner_;
  UniqueFd from_owner_;
};

// Starts the owner detached from this process (its own session, reparented
// to init), so it outlives the command and is never left a zombie here.
std::expected<std::pair<UniqueFd, UniqueFd>, std::string> start_owner(const std::filesystem::path& binary) {
  // Checked up front because a failed exec in the detached process could not report its cause; the
  // caller would just see it end without answering.
  if (::access(binary.c_str(), X_OK) != 0) return std::unexpected(fmt::format("{}: {}", binary.string(), os_error_text(errno)));
  int to_owner[2], from_owner[2];
  // O_CLOEXEC keeps these descriptors out of other programs this process starts. The copies dup2()
  // makes on 0 and 1 do not carry the flag, so they survive the exec.
  if (::pipe2(to_owner, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  if (::pipe2(from_owner, O_CLOEXEC) != 0) {
    // Saved first, since close() may overwrite errno.
    int error = errno;
    ::close(to_owner[0]);
    ::close(to_owner[1]);
    return std::unexpected(os_error_text(error));
  }
  UniqueFd owner_in(to_owner[0]), ours_out(to_owner[1]), ours_in(from_owner[0]), owner_out(from_owner[1]);
  // The strings are built before the fork, because allocating memory is not allowed in the child
  // of a threaded process.
  std::string program = binary.string();
  const char* argv[] = {program.c_str(), kOwnerFlag, nullptr};
  // Failing to open it is tolerated: the owner then keeps this process's standard error.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  // The middle child exits as soon as it has forked the owner, so the waitpid() below returns
  // quickly and the owner is left without its parent.
  pid_t middle = ::fork();
  if (middle < 0) {
    int error = errno;
    if (null_fd >= 0) ::close(null_fd);
    return std::unexpected(os_error_text(error));
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here to exec.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    ::dup2(owner_in.get(), 0);
    ::dup2(owner_out.get(), 1);
    if (null_fd >= 0) ::dup2(null_fd, 2);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  if (null_fd >= 0) ::close(null_fd);
  int status = 0;
  // The status is not examined; whether the owner came up shows in its first answer.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The owner's two ends are not returned: a copy of its writing end kept here would hide its
  // death from read_answer(), which relies on end of file.
  return std::pair<UniqueFd, UniqueFd>(std::move(ours_out), std::move(ours_in));
}

class OwnerProcessClipboard final : public Clipboard {
 public:
  explicit OwnerProcessClipboard(std::filesystem::path binary) : binary_(std::move(binary)) {}

  std::expected<std::unique_ptr<ClipboardHandle>, std::string> open() override {
    DORVEL_TRY_LET(auto pipes, start_owner(binary_));
    auto& [to_owner, from_owner] = pipes;
    DORVEL_TRY(expect_answer(from_owner.get(), "ready"));
    return std::make_unique<OwnerProcessHandle>(std::move(to_owner), std::move(from_owner));
  }

 private:
  std::filesystem::path binary_;
};

// The paste's requests from the caller ("expect", "primary"), read as they
// come while the main loop serves the selections.
struct OwnerPaste {
  std::shared_ptr<SelectionPaste> paste;
  // Input after the last newline, kept until the rest of the line arrives.
  std::string pending;
};

gboolean on_caller_input(gint fd, GIOCondition, gpointer data) {
  auto* owner = static_cast<OwnerPaste*>(data);
  char buffer[256];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    // The caller is done with this paste; the selections stay served.
    detach_owner_streams();
    return G_SOURCE_REMOVE;
  }
  owner->pending.append(buffer, static_cast<std::size_t>(n));
  std::size_t end;
  while ((end = owner->pending.find('\n')) != std::string::npos) {
    std::string request = owner->pending.substr(0, end);
    owner->pending.erase(0, end + 1);
    if (request == "expect") {
      owner->paste->expect_fetch();
    } else if (request == "primary") {
      owner->paste->offer_on_primary([](std::expected<void, std::string> result) {
        owner_answer(result ? std::string("owned") : "error " + result.error());
      });
    }
  }
  return G_SOURCE_CONTINUE;
}

int serve_paste(std::string text, bool keep) {
  static OwnerPaste owner;
  int code = 0;
  SelectionPaste::start(
      std::move(text), keep,
      // An X server delivers the text ahead of any key pressed later.
      {.fetched =
           [] {
             owner_answer("fetched");
             owner_answer("placed");
           },
       .released = [] { gtk_main_quit(); }},
      [&code](std::expected<std::shared_ptr<SelectionPaste>, std::string> started) {
        if (!started) {
          owner_answer("error " + started.error());
          code = 1;
          gtk_main_quit();
          return;
        }
        owner.paste = std::move(*started);
        owner_answer("owned");
        g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_caller_input, &owner);
      });
  gtk_main();
  return code;
}

}  // namespace

std::shared_ptr<Clipboard> make_gtk_main_loop_clipboard() { return std::make_shared<MainLoopClipboard>(); }

std::shared_ptr<Clipboard> make_clipboard_owner_process_clipboard(std::filesystem::path binary) {
  return std::make_shared<OwnerProcessClipboard>(std::move(binary));
}

int run_clipboard_owner() {
  // Nothing here needs the accessibility bus; connecting to it only slows
  // the start.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  // An X11 client even in a Wayland session: there, without the focus, only
  // Xwayland's selections reach the other applications (the compositor
  // bridges them); a Wayland client may set the clipboard only while focused.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    owner_answer(fmt::format("error cannot open the X display {}", display != nullptr ? display : "(DISPLAY is not set)"));
    return 1;
  }
  owner_answer("ready");
  // A caller that goes away must not take this process with it while it
  // still serves the text.
  std::signal(SIGPIPE, SIG_IGN);
  auto request = read_owner_request();
  if (!request) return 0;  // the caller gave up, or spoke another language
  if (request->paste) return serve_paste(std::move(request->text), request->keep_previous);
  auto owned = own_clipboard_text(std::move(request->text), [] { gtk_main_quit(); });
  if (!owned) {
    owner_answer("error " + owned.error());
    return 1;
  }
  owner_answer("owned");
  detach_owner_streams();
  gtk_main();
  return 0;
}

}  // namespace dorvel
