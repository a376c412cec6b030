/*
 * Reads and writes the clipboard and the primary selection through the compositor's data-control
 * protocol. Incoming events keep a table of offers and the two current ones, from which
 * read_text() fetches through a pipe; set_text() publishes a source whose text is written out
 * whenever another application asks for it. Protocol objects and the tables are handled inside
 * connection_->call() or in event callbacks, while the slow pipe transfers run outside them. The
 * paste offer at the end builds on set_text() and learns from the send events whether the text was
 * requested.
 */
#include "platform/wayland/data_control_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/process.hpp"
#include "protocol/wlr-data-control-client.h"

namespace dorvel {

namespace {

// What we offer, best first: UTF-8 plain text under the names Wayland and
// X11 (through Xwayland) applications ask for. "STRING" is left out, since
// it promises Latin-1 and would garble Cyrillic.
constexpr std::array<const char*, 4> kTextTypes = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT"};

// Bounds one whole transfer, not each write, so a reader that stops reading cannot keep a thread
// and its pipe open for longer.
constexpr auto kServeLimit = std::chrono::seconds(5);

// Writes the text to the reader and closes the pipe, off the event thread: a
// slow or stalled reader must not hold up the compositor connection.
void serve_text(std::shared_ptr<const std::string> text, int fd) {
  // The thread is detached and shares ownership of the text, so the source may be cancelled and
  // deleted in the middle of a transfer.
  std::thread([text = std::move(text), fd] {
    // A reader that closes early gives EPIPE here, not a SIGPIPE that would
    // end the application.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The mask belongs to this thread alone; signal handling in the rest of the process is
    // unchanged.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + kServeLimit;
    std::size_t done = 0;
    while (done < text->size()) {
      // The pipe is non-blocking, so a write may take only part of the text: if 65536 of 100000
      // bytes fit, done becomes 65536 and the next write starts there.
      ssize_t written = ::write(fd, text->data() + done, text->size() - done);
      if (written > 0) {
        done += static_cast<std::size_t>(written);
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno != EAGAIN) break;
      // Worked out anew on each round, so a reader that drains slowly does not push the deadline
      // back.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    }
    ::close(fd);
    timespec zero{};
    sigtimedwait(&pipe_signal, nullptr, &zero);  // drop a SIGPIPE left pending on this thread
  }).detach();
}

}  // namespace

// One text we currently offer. It is the listener data of its proxy, so it must live until that
// proxy is destroyed; it is freed either by the cancelled event or by the clipboard's destructor.
struct WaylandClipboard::Source {
  WaylandClipboard* owner = nullptr;
  zwlr_data_control_source_v1* proxy = nullptr;
  std::shared_ptr<const std::string> text;
  std::function<void()> on_send;
};

// The protocol callbacks. The order of entries in each listener table has to match the event order
// of the protocol, which is why finished stands before primary_selection in kDevice.
struct DataControlEvents {
  static void offer_mime(void* data, zwlr_data_control_offer_v1*, const char* mime_type) {
    static_cast<WaylandClipboard::Offer*>(data)->mime_types.emplace_back(mime_type);
  }
  static constexpr zwlr_data_control_offer_v1_listener kOffer{offer_mime};

  static void data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    // The listener is given the address of this entry, so the entry must stay in place until the
    // offer is destroyed. An offer is announced first, then its types, and only then is it named
    // as a selection.
    auto& entry = self->offers_[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &kOffer, &entry);
  }
  static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    // The offer is null when the selection is empty, which read_text() reports as no text.
    self->clipboard_offer_ = offer;
    self->forget_unused_offers();
  }
  static void primary_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    self->primary_offer_ = offer;
    self->forget_unused_offers();
  }
  static void finished(void* data, zwlr_data_control_device_v1*) {
    static_cast<WaylandClipboard*>(data)->device_finished_ = true;
  }
  static constexpr zwlr_data_control_device_v1_listener kDevice{data_offer, selection, finished, primary_selection};

  static void send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
    auto* source = static_cast<WaylandClipboard::Source*>(data);
    // Ownership of fd passes to the serving thread, which closes it.
    serve_text(source->text, fd);
    // Runs when the transfer has been started, so it tells of a request, not of a finished read.
    if (source->on_send) source->on_send();
  }
  static void cancelled(void* data, zwlr_data_control_source_v1*) {
    // Something else was copied: this text is no longer ours to serve.
    auto* source = static_cast<WaylandClipboard::Source*>(data);
    // Taken out of the list before it is deleted, or the clipboard's destructor would free it a
    // second time.
    std::erase(source->owner->sources_, source);
    zwlr_data_control_source_v1_destroy(source->proxy);
    delete source;
  }
  static constexpr zwlr_data_control_source_v1_listener kSource{send, cancelled};
};

// Destroys the offers that are neither selection any more. Both pointers are compared, since a new
// clipboard offer must not remove the one still held for PRIMARY.
void WaylandClipboard::forget_unused_offers() {
  for (auto it = offers_.begin(); it != offers_.end();) {
    if (it->first != clipboard_offer_ && it->first != primary_offer_) {
      zwlr_data_control_offer_v1_destroy(it->first);
      it = offers_.erase(it);
    } else {
      ++it;
    }
  }
}

std::expected<std::unique_ptr<WaylandClipboard>, std::string> WaylandClipboard::create(
    std::shared_ptr<WaylandConnection> connection) {
  std::unique_ptr<WaylandClipboard> self(new WaylandClipboard(connection));
  auto made = connection->call([&]() -> std::expected<void, std::string> {
    if (connection->seat() == nullptr) return std::unexpected("The Wayland compositor has no seat");
    self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
        connection->bind(&zwlr_data_control_manager_v1_interface, 2, &self->version_));
    if (self->manager_ == nullptr) {
      return std::unexpected("The Wayland compositor offers no clipboard access (zwlr_data_control_manager_v1)");
    }
    self->device_ = zwlr_data_control_manager_v1_get_data_device(self->manager_, connection->seat());
    // The listener receives the raw pointer; the object stays at that address when the unique_ptr
    // is returned.
    zwlr_data_control_device_v1_add_listener(self->device_, &DataControlEvents::kDevice, self.get());
    return {};
  });
  // On failure self is destroyed here, and the destructor copes with a manager or device that was
  // never made.
  if (!made) return std::unexpected(made.error());
  // The current selections arrive right after the device is made.
  if (auto answered = connection->roundtrip(); !answered) return std::unexpected(answered.error());
  return self;
}

WaylandClipboard::~WaylandClipboard() {
  // Runs through the connection like the other protocol work. Sources and offers go first, then
  // the device and the manager they came from.
  connection_->call([this] {
    for (Source* source : sources_) {
      zwlr_data_control_source_v1_destroy(source->proxy);
      delete source;
    }
    sources_.clear();
    for (auto& [offer, _] : offers_) zwlr_data_control_offer_v1_destroy(offer);
    offers_.clear();
    if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
    if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
  });
  [[maybe_unused]] auto flushed = connection_->roundtrip();
}

// Publishes a new source for the chosen selection. The source replaced by it is not freed here but
// by its own cancelled event.
std::expected<void, std::string> WaylandClipboard::set_text(std::string_view text, Selection selection,
                                                            std::function<void()> on_send) {
  auto offered = connection_->call([&]() -> std::expected<void, std::string> {
    if (device_finished_) return std::unexpected("the compositor withdrew clipboard access");
    // Primary selection requests exist from version 2 of the protocol on, so an older compositor
    // gets an error instead of an invalid request.
    if (selection == Selection::Primary && version_ < 2) {
      return std::unexpected("the compositor has no primary selection for clipboard managers");
    }
    auto* source = new Source{this, zwlr_data_control_manager_v1_create_data_source(manager_),
                              std::make_shared<const std::string>(text), std::move(on_send)};
    // The types have to be offered before the source is set as a selection; adding them afterwards
    // is a protocol error.
    for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(source->proxy, type);
    zwlr_data_control_source_v1_add_listener(source->proxy, &DataControlEvents::kSource, source);
    sources_.push_back(source);
    if (selection == Selection::Primary) zwlr_data_control_device_v1_set_primary_selection(device_, source->proxy);
    else zwlr_data_control_device_v1_set_selection(device_, source->proxy);
    return {};
  });
  if (!offered) return offered;
  // Waits for the compositor's answer, so the request has been processed when success is returned.
  return connection_->roundtrip();
}

std::expected<std::optional<std::string>, std::string> WaylandClipboard::read_text(Selection selection,
                                                                                   std::chrono::milliseconds limit,
                                                                                   std::size_t max_bytes) {
  // The wait for the pipe can last as long as the limit, and on the event thread it would hold up
  // all events meanwhile, including requests for text of our own.
  if (connection_->on_event_thread()) return std::unexpected("the clipboard cannot be read on the Wayland thread");
  // Whatever was copied just before must have reached us.
  if (auto answered = connection_->roundtrip(); !answered) return std::unexpected(answered.error());
  auto opened = connection_->call([&]() -> std::expected<std::optional<int>, std::string> {
    zwlr_data_control_offer_v1* offer = selection == Selection::Primary ? primary_offer_ : clipboard_offer_;
    // An empty selection is a success without text, as is one with no text type below; errors are
    // kept for failed reads.
    if (offer == nullptr) return std::optional<int>();
    const auto& types = offers_[offer].mime_types;
    const char* chosen = nullptr;
    // Follows our order of preference, not the owner's: with "TEXT" and "UTF8_STRING" on offer,
    // "UTF8_STRING" is chosen.
    for (const char* type : kTextTypes) {
      if (std::find(types.begin(), types.end(), type) != types.end()) {
        chosen = type;
        break;
      }
    }
    if (chosen == nullptr) return std::optional<int>();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    // The client library duplicates the descriptor for sending, so our write end can be closed
    // next. It must be, because read() reports the end of the text only once every write end is
    // closed.
    zwlr_data_control_offer_v1_receive(offer, chosen, fds[1]);
    ::close(fds[1]);
    return std::optional<int>(fds[0]);
  });
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::optional<std::string>();
  int fd = **opened;

  std::string text;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    // With no time left poll() is skipped and 0 stands for a timeout, since a negative timeout
    // would make it wait forever.
    int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      ::close(fd);
      return std::unexpected(fmt::format("the application that owns the clipboard did not send it within {} ms",
                                         limit.count()));
    }
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    if (got == 0) break;
    // Checked before appending, so the text never grows past the bound; exactly max_bytes is still
    // accepted.
    if (text.size() + static_cast<std::size_t>(got) > max_bytes) {
      ::close(fd);
      return std::unexpected(fmt::format("the clipboard holds more than {} bytes", max_bytes));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

namespace {

// The text of a paste: every request for it is seen through the source's
// send events. Putting the earlier contents back is not done on Wayland yet:
// with keep_previous the text simply stays, as without it.
class WaylandPasteOffer final : public PasteOffer {
 public:
  WaylandPasteOffer(WaylandClipboard& clipboard, std::string text) : clipboard_(clipboard), text_(std::move(text)) {}

  std::expected<void, std::string> offer_on_primary() override {
    // Captures the same state as the clipboard source, so a request on either selection counts as
    // the fetch. The lambda holds the state itself, not this offer, as the source can outlive the
    // offer.
    return clipboard_.set_text(text_, Selection::Primary, [state = state_] { state->sent(); });
  }
  void expect_fetch() override { state_->arm(); }
  bool wait_for_fetch(std::chrono::milliseconds limit) override { return state_->wait(limit); }

  std::function<void()> on_send() const { return [state = state_] { state->sent(); }; }

 private:
  // Shared between the thread waiting for the paste and the send events that report requests.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool fetched = false;
    void arm() {
      std::lock_guard lock(mutex);
      armed = true;
    }
    void sent() {
      std::lock_guard lock(mutex);
      // Requests before expect_fetch() do not count, so a program that reads each new clipboard
      // text at once is not taken for the paste target.
      if (!armed) return;
      fetched = true;
      changed.notify_all();
    }
    bool wait(std::chrono::milliseconds limit) {
      std::unique_lock lock(mutex);
      // Returns at once if the fetch came before the wait began, and false when the limit passes
      // without one.
      return changed.wait_for(lock, limit, [&] { return fetched; });
    }
  };
  WaylandClipboard& clipboard_;
  std::string text_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class WaylandClipboardHandle final : public ClipboardHandle {
 public:
  explicit WaylandClipboardHandle(WaylandClipboard& clipboard) : clipboard_(clipboard) {}
  std::expected<void, std::string> set_text(std::string_view text) override { return clipboard_.set_text(text); }
  std::expected<std::unique_ptr<PasteOffer>, std::string> offer_for_paste(std::string_view text,
                                                                         const PasteOfferOptions&) override {
    // Made before the text is published, because the source needs the offer's callback from its
    // first request on.
    auto offer = std::make_unique<WaylandPasteOffer>(clipboard_, std::string(text));
    if (auto set = clipboard_.set_text(text, Selection::Clipboard, offer->on_send()); !set) {
      return std::unexpected(set.error());
    }
    return offer;
  }

 private:
  // A plain reference, as in the paste offer: the clipboard must outlive its handles and offers.
  WaylandClipboard& clipboard_;
};

}  // namespace

// Reports a connection that has already failed here, before a handle is given out.
std::expected<std::unique_ptr<ClipboardHandle>, std::string> WaylandClipboard::open() {
  if (auto broken = connection_->failure()) return std::unexpected(*broken);
  return std::make_unique<WaylandClipboardHandle>(*this);
}

}  // namespace dorvel
