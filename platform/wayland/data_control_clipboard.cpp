#include "platform/wayland/data_control_clipboard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/system.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "platform/linux/clipboard_hint.hpp"
#include "platform/wayland/pipe_transfer.hpp"
#include "platform/wayland/snapshot_budget.hpp"
#include "protocol/wlr-data-control-client.h"

namespace dorvel {

// The part of a paste its sources share with the PasteOffer: whether the
// target has taken the text (any thread, under the mutex) and when the
// earlier contents are due back (event thread only).
struct WaylandClipboard::Paste {
  explicit Paste(bool keep) : keep(keep) {}
  const bool keep;
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool fetched = false;
  std::optional<std::chrono::steady_clock::time_point> asked_at;  // the target's request
  std::optional<WakeTimer::Clock::time_point> restore_at;

  void arm() {
    std::lock_guard lock(mutex);
    armed = true;
  }
  // Whether an application that asks for the text now counts as the
  // target; the first that does is.
  bool target_asks() {
    std::lock_guard lock(mutex);
    if (armed && !asked_at) asked_at = std::chrono::steady_clock::now();
    return armed;
  }
  // The target reads the text from a pipe and its keys from the compositor,
  // and nothing tells when it has read the pipe's end (where many a target,
  // GTK among them, inserts the text).
  bool wait_placed(std::chrono::milliseconds limit) {
    std::optional<std::chrono::steady_clock::time_point> asked;
    {
      std::lock_guard lock(mutex);
      asked = asked_at;
    }
    std::this_thread::sleep_until(asked.value_or(std::chrono::steady_clock::now()) + limit);
    return false;
  }
  // The target has been handed all of the text.
  void taken() {
    std::lock_guard lock(mutex);
    fetched = true;
    changed.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return fetched; });
  }
};

namespace {

// How long a target that asked for the text may take to read it all before
// the paste goes on regardless (once the fixed pause before Return).
constexpr std::chrono::milliseconds kReadLimit{180};

// Writes the bytes to the reader and closes the pipe, off the event thread:
// a slow or stalled reader must not hold up the compositor connection. For
// the target of a paste, the paste is taken once the target has read the
// pipe empty and its end is there to read.
void serve(std::shared_ptr<const std::string> bytes, int fd, std::shared_ptr<WaylandClipboard::Paste> taking) {
  std::thread([bytes = std::move(bytes), fd, taking = std::move(taking)] {
    bool written = write_within(fd, *bytes, clipboard_limits::kServe);
    if (written && taking) (void)wait_drained(fd, kReadLimit);
    ::close(fd);
    if (written && taking) taking->taken();
  }).detach();
}

}  // namespace

struct WaylandClipboard::Source {
  WaylandClipboard* owner = nullptr;
  zwlr_data_control_source_v1* proxy = nullptr;
  Selection selection = Selection::Clipboard;
  ClipboardFormats formats;
  std::function<void()> on_send;
  std::shared_ptr<Paste> paste;                // set on a paste's text
  std::optional<ClipboardFormats> previous;    // what that paste puts back
};

struct DataControlEvents {
  static void offer_mime(void* data, zwlr_data_control_offer_v1*, const char* mime_type) {
    static_cast<WaylandClipboard::Offer*>(data)->mime_types.emplace_back(mime_type);
  }
  static constexpr zwlr_data_control_offer_v1_listener kOffer{offer_mime};

  static void data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    auto& entry = self->offers_[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &kOffer, &entry);
  }
  static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    self->clipboard_offer_ = offer;
    ++self->changes_[WaylandClipboard::slot(Selection::Clipboard)];
    self->forget_unused_offers();
  }
  static void primary_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    self->primary_offer_ = offer;
    ++self->changes_[WaylandClipboard::slot(Selection::Primary)];
    self->forget_unused_offers();
  }
  static void finished(void* data, zwlr_data_control_device_v1*) {
    static_cast<WaylandClipboard*>(data)->device_finished_ = true;
  }
  static constexpr zwlr_data_control_device_v1_listener kDevice{data_offer, selection, finished, primary_selection};

  static void send(void* data, zwlr_data_control_source_v1*, const char* mime_type, int32_t fd) {
    auto* source = static_cast<WaylandClipboard::Source*>(data);
    auto bytes = find_format(source->formats, mime_type);
    if (!bytes) {
      ::close(fd);
      return;
    }
    // A clipboard manager asking whether to keep the text in its history is
    // not the target taking it.
    bool hint = source->paste && mime_type == kSecretHintType;
    bool target = !hint && source->paste && source->paste->target_asks();
    serve(std::move(bytes), fd, target ? source->paste : nullptr);
    if (hint) return;
    if (source->on_send) source->on_send();
    if (target && source->paste->keep) {
      auto when = WakeTimer::Clock::now() + clipboard_limits::kRestoreQuiet;
      source->paste->restore_at = when;
      source->owner->restorer_->wake_at(when);
    }
  }
  static void cancelled(void* data, zwlr_data_control_source_v1*) {
    // Something else was copied (or our own next contents were): this
    // source is no longer ours to serve, nor to replace with what it held
    // before.
    auto* source = static_cast<WaylandClipboard::Source*>(data);
    auto* owner = source->owner;
    auto& current = owner->current_[WaylandClipboard::slot(source->selection)];
    if (current == source) current = nullptr;
    std::erase(owner->sources_, source);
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
  DORVEL_TRY(connection->call([&]() -> std::expected<void, std::string> {
    if (connection->seat() == nullptr) return std::unexpected("The Wayland compositor has no seat");
    self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
        connection->bind(&zwlr_data_control_manager_v1_interface, 2, &self->version_));
    if (self->manager_ == nullptr) {
      return std::unexpected("The Wayland compositor offers no clipboard access (zwlr_data_control_manager_v1)");
    }
    self->device_ = zwlr_data_control_manager_v1_get_data_device(self->manager_, connection->seat());
    zwlr_data_control_device_v1_add_listener(self->device_, &DataControlEvents::kDevice, self.get());
    return {};
  }));
  self->restorer_ = std::make_unique<WakeTimer>([raw = self.get()] {
    raw->connection_->call([raw] { raw->restore_due(); });
  });
  // The current selections arrive right after the device is made.
  DORVEL_TRY(connection->roundtrip());
  return self;
}

WaylandClipboard::~WaylandClipboard() {
  // The sources go first, so no send asks the timer for a restore; a restore
  // that is already due then finds nothing to put back.
  connection_->call([this] {
    for (Source* source : sources_) {
      zwlr_data_control_source_v1_destroy(source->proxy);
      delete source;
    }
    sources_.clear();
    current_ = {};
    for (auto& [offer, _] : offers_) zwlr_data_control_offer_v1_destroy(offer);
    offers_.clear();
    if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
    if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
  });
  restorer_.reset();
  [[maybe_unused]] auto flushed = connection_->roundtrip();
}

std::expected<void, std::string> WaylandClipboard::offer(Selection selection, ClipboardFormats formats,
                                                         std::function<void()> on_send, std::shared_ptr<Paste> paste,
                                                         std::optional<ClipboardFormats> previous) {
  DORVEL_TRY(connection_->call([&]() -> std::expected<void, std::string> {
    if (device_finished_) return std::unexpected("the compositor withdrew clipboard access");
    if (selection == Selection::Primary && version_ < 2) {
      return std::unexpected("the compositor has no primary selection for clipboard managers");
    }
    auto* source = new Source{this,
                              zwlr_data_control_manager_v1_create_data_source(manager_),
                              selection,
                              std::move(formats),
                              std::move(on_send),
                              std::move(paste),
                              std::move(previous)};
    for (const auto& [type, bytes] : source->formats) zwlr_data_control_source_v1_offer(source->proxy, type.c_str());
    zwlr_data_control_source_v1_add_listener(source->proxy, &DataControlEvents::kSource, source);
    sources_.push_back(source);
    current_[slot(selection)] = source;
    if (selection == Selection::Primary) zwlr_data_control_device_v1_set_primary_selection(device_, source->proxy);
    else zwlr_data_control_device_v1_set_selection(device_, source->proxy);
    return {};
  }));
  return connection_->roundtrip();
}

std::expected<void, std::string> WaylandClipboard::set_text(std::string_view text, Selection selection,
                                                            std::function<void()> on_send) {
  return offer(selection, text_formats(text, false), std::move(on_send), nullptr, std::nullopt);
}

std::expected<ClipboardFormats, std::string> WaylandClipboard::snapshot(Selection selection) {
  if (connection_->on_event_thread()) return std::unexpected("the clipboard cannot be read on the Wayland thread");
  // Whatever was copied just before must have reached us.
  DORVEL_TRY(connection_->roundtrip());
  struct Plan {
    std::optional<ClipboardFormats> ours;
    std::vector<std::string> types;
    std::uint64_t changes = 0;
  };
  Plan plan = connection_->call([&] {
    Plan plan;
    if (Source* mine = current_[slot(selection)]) {
      // Our own contents need no reading. A paste that has not put back its
      // earlier contents yet hands them on: they, not its text, are what
      // the user had before.
      if (mine->previous) plan.ours = *mine->previous;
      else plan.ours = mine->paste ? without_secret_hint(mine->formats) : mine->formats;
      return plan;
    }
    plan.changes = changes_[slot(selection)];
    zwlr_data_control_offer_v1* current = selection == Selection::Primary ? primary_offer_ : clipboard_offer_;
    if (current != nullptr) {
      for (const auto& type : offers_[current].mime_types) {
        if (std::find(plan.types.begin(), plan.types.end(), type) == plan.types.end()) plan.types.push_back(type);
      }
    }
    return plan;
  });
  if (plan.ours) return std::move(*plan.ours);
  if (plan.types.size() > clipboard_limits::kSnapshotFormats) {
    return std::unexpected(
        fmt::format("the clipboard offers more than {} formats", clipboard_limits::kSnapshotFormats));
  }

  ClipboardFormats formats;
  SnapshotBudget budget;
  for (const auto& type : plan.types) {
    DORVEL_TRY_LET(int opened, connection_->call([&]() -> std::expected<int, std::string> {
      if (changes_[slot(selection)] != plan.changes) return std::unexpected("the clipboard changed while it was read");
      zwlr_data_control_offer_v1* current = selection == Selection::Primary ? primary_offer_ : clipboard_offer_;
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
      zwlr_data_control_offer_v1_receive(current, type.c_str(), fds[1]);
      ::close(fds[1]);
      return fds[0];
    }));
    UniqueFd fd(opened);
    DORVEL_TRY_LET(auto bytes, budget.read(fd.get(), type));
    formats.emplace_back(type, std::make_shared<const std::string>(std::move(bytes)));
  }
  return formats;
}

std::expected<std::optional<std::string>, std::string> WaylandClipboard::read_text(Selection selection,
                                                                                   std::chrono::milliseconds limit,
                                                                                   std::size_t max_bytes) {
  if (connection_->on_event_thread()) return std::unexpected("the clipboard cannot be read on the Wayland thread");
  // Whatever was copied just before must have reached us.
  DORVEL_TRY(connection_->roundtrip());
  DORVEL_TRY_LET(std::optional<int> opened, connection_->call([&]() -> std::expected<std::optional<int>, std::string> {
    zwlr_data_control_offer_v1* offer = selection == Selection::Primary ? primary_offer_ : clipboard_offer_;
    if (offer == nullptr) return std::optional<int>();
    const auto& types = offers_[offer].mime_types;
    const char* chosen = nullptr;
    for (const char* type : kTextTypes) {
      if (std::find(types.begin(), types.end(), type) != types.end()) {
        chosen = type;
        break;
      }
    }
    if (chosen == nullptr) return std::optional<int>();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    zwlr_data_control_offer_v1_receive(offer, chosen, fds[1]);
    ::close(fds[1]);
    return std::optional<int>(fds[0]);
  }));
  if (!opened) return std::optional<std::string>();
  UniqueFd fd(*opened);
  auto text = read_within(fd.get(), limit, max_bytes);
  if (!text) {
    switch (text.error().kind) {
      case PipeReadFailure::Kind::TimedOut:
        return std::unexpected(fmt::format("the application that owns the clipboard did not send it within {} ms",
                                           limit.count()));
      case PipeReadFailure::Kind::TooLarge:
        return std::unexpected(fmt::format("the clipboard holds more than {} bytes", max_bytes));
      case PipeReadFailure::Kind::Failed:
        return std::unexpected(text.error().error);
    }
  }
  return std::optional<std::string>(std::move(*text));
}

void WaylandClipboard::restore_due() {
  auto now = WakeTimer::Clock::now();
  std::optional<WakeTimer::Clock::time_point> later;
  std::vector<Source*> due;
  for (Source* source : sources_) {
    if (!source->paste || !source->paste->restore_at) continue;
    if (*source->paste->restore_at > now) {
      later = later ? std::min(*later, *source->paste->restore_at) : *source->paste->restore_at;
      continue;
    }
    due.push_back(source);
  }
  for (Source* source : due) {
    source->paste->restore_at.reset();
    // Where another application took the selection meanwhile, its contents
    // are the newer ones and stay (that source was cancelled and is gone).
    if (current_[slot(source->selection)] == source && source->previous) restore(source);
  }
  if (later) restorer_->wake_at(*later);
}

void WaylandClipboard::restore(Source* source) {
  ClipboardFormats previous = std::move(*source->previous);
  source->previous.reset();
  Selection selection = source->selection;
  if (previous.empty()) {
    // The selection had no owner before either.
    current_[slot(selection)] = nullptr;
    if (selection == Selection::Primary) zwlr_data_control_device_v1_set_primary_selection(device_, nullptr);
    else zwlr_data_control_device_v1_set_selection(device_, nullptr);
    return;
  }
  auto* restored = new Source{this, zwlr_data_control_manager_v1_create_data_source(manager_), selection,
                              std::move(previous), {}, nullptr, std::nullopt};
  for (const auto& [type, bytes] : restored->formats) zwlr_data_control_source_v1_offer(restored->proxy, type.c_str());
  zwlr_data_control_source_v1_add_listener(restored->proxy, &DataControlEvents::kSource, restored);
  sources_.push_back(restored);
  current_[slot(selection)] = restored;
  if (selection == Selection::Primary) zwlr_data_control_device_v1_set_primary_selection(device_, restored->proxy);
  else zwlr_data_control_device_v1_set_selection(device_, restored->proxy);
}

// The text of a paste: every request for it is seen through its sources'
// send events.
class WaylandPasteOffer final : public PasteOffer {
 public:
  WaylandPasteOffer(WaylandClipboard& clipboard, std::string text, std::shared_ptr<WaylandClipboard::Paste> paste)
      : clipboard_(clipboard), text_(std::move(text)), paste_(std::move(paste)) {}

  // Takes the selection with the text, remembering first what it held when
  // the paste keeps the clipboard.
  std::expected<void, std::string> take(Selection selection) {
    if (selection == Selection::Primary && !clipboard_.supports_primary()) {
      return std::unexpected("the compositor has no primary selection for clipboard managers");
    }
    std::optional<ClipboardFormats> previous;
    if (paste_->keep) {
      auto earlier = clipboard_.snapshot(selection);
      if (earlier) {
        previous = std::move(*earlier);
      } else {
        std::fprintf(stderr, "Keeping the clipboard: the earlier contents cannot be put back: %s\n",
                     earlier.error().c_str());
      }
    }
    return clipboard_.offer(selection, text_formats(text_, paste_->keep), {}, paste_, std::move(previous));
  }

  std::expected<void, std::string> offer_on_primary() override { return take(Selection::Primary); }
  void expect_fetch() override { paste_->arm(); }
  bool wait_for_fetch(std::chrono::milliseconds limit) override { return paste_->wait(limit); }
  bool wait_until_placed(std::chrono::milliseconds limit) override { return paste_->wait_placed(limit); }

 private:
  WaylandClipboard& clipboard_;
  std::string text_;
  std::shared_ptr<WaylandClipboard::Paste> paste_;
};

std::expected<std::unique_ptr<PasteOffer>, std::string> WaylandClipboard::offer_for_paste(
    std::string_view text, const PasteOfferOptions& options) {
  auto offer = std::make_unique<WaylandPasteOffer>(*this, std::string(text),
                                                   std::make_shared<Paste>(options.keep_previous));
  DORVEL_TRY(offer->take(Selection::Clipboard));
  return offer;
}

namespace {

class WaylandClipboardHandle final : public ClipboardHandle {
 public:
  explicit WaylandClipboardHandle(WaylandClipboard& clipboard) : clipboard_(clipboard) {}
  std::expected<void, std::string> set_text(std::string_view text) override { return clipboard_.set_text(text); }
  std::expected<std::unique_ptr<PasteOffer>, std::string> offer_for_paste(std::string_view text,
                                                                         const PasteOfferOptions& options) override {
    return clipboard_.offer_for_paste(text, options);
  }

 private:
  // A plain reference, as in the paste offer: the clipboard must outlive its handles and offers.
  WaylandClipboard& clipboard_;
};

}  // namespace

bool WaylandClipboard::serving() {
  if (connection_->failure()) return false;
  return connection_->call([&] { return !sources_.empty(); });
}

// Reports a connection that has already failed here, before a handle is given out.
std::expected<std::unique_ptr<ClipboardHandle>, std::string> WaylandClipboard::open() {
  if (auto broken = connection_->failure()) return std::unexpected(*broken);
  return std::make_unique<WaylandClipboardHandle>(*this);
}

}  // namespace dorvel
