#include "platform/wayland/portal/portal_clipboard.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "platform/linux/clipboard_hint.hpp"
#include "platform/wayland/pipe_transfer.hpp"
#include "platform/wayland/snapshot_budget.hpp"

namespace dorvel {

namespace {

using namespace std::chrono_literals;

// A D-Bus call of a transfer (SelectionWrite, SelectionRead) answers within
// this, or the transfer is given up.
constexpr std::chrono::milliseconds kCallLimit = 2s;
// Transfers written at once; a portal that asks for more (a flood of
// requests) is told the others failed.
constexpr int kMaxTransfers = 8;

// The FileTransfer portal's key for files on the clipboard: it names a
// transfer of that moment, not contents that could be offered again.
constexpr std::string_view kFileTransferType = "application/vnd.portal.filetransfer";

GVariant* mime_types_option(const std::vector<std::string>& types) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& type : types) g_variant_builder_add(&list, "s", type.c_str());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "mime_types", g_variant_builder_end(&list));
  return g_variant_builder_end(&options);
}

std::string take_error(GError* error) {
  if (error == nullptr) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// A method that answers with one file descriptor (SelectionWrite,
// SelectionRead). `timed_out` tells a portal that did not answer in time
// from one that refused.
std::expected<UniqueFd, std::string> call_for_fd(GDBusConnection* bus, const char* method, GVariant* arguments,
                                                 std::chrono::milliseconds limit, bool* timed_out = nullptr) {
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, portal::kBusName, portal::kObjectPath, kClipboardInterface, method, arguments, G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(std::max<std::chrono::milliseconds>(limit, 1ms).count()), nullptr,
      &fds, nullptr, &error);
  if (reply == nullptr) {
    if (timed_out != nullptr) *timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    return std::unexpected(fmt::format("{} failed: {}", method, take_error(error)));
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) return std::unexpected(fmt::format("{} failed: the desktop portal sent no file descriptor", method));
  return UniqueFd(fd);
}

}  // namespace

// What the session offers and knows of the clipboard, shared with the
// threads that write transfers. Guarded by `mutex`.
struct PortalClipboard::State {
  State(GDBusConnection* bus, std::string session) : bus(bus), session(std::move(session)) { g_object_ref(bus); }
  ~State() { g_object_unref(bus); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  GDBusConnection* const bus;
  const std::string session;
  std::mutex mutex;
  std::condition_variable fetched;
  // What we serve while the session owns the clipboard.
  ClipboardFormats served;
  bool owner = false;
  // The types of another application's copy, as the portal last announced
  // them; nullopt until it has.
  std::optional<std::vector<std::string>> others_types;
  std::shared_ptr<Paste> paste;  // the paste whose text is served
  int transfers = 0;
};

// One paste's text on the clipboard. Guarded by State::mutex.
struct PortalClipboard::Paste {
  bool keep = false;
  bool armed = false;
  bool fetched = false;
  std::optional<std::chrono::steady_clock::time_point> asked_at;  // the target's transfer
  std::optional<ClipboardFormats> previous;  // what comes back after the fetch
  std::optional<WakeTimer::Clock::time_point> restore_at;
};

namespace {

// How long the portal may take to read a paste's text before the paste goes
// on regardless (once the fixed pause before Return).
constexpr std::chrono::milliseconds kReadLimit{180};

// Fire and forget: it never waits, so the signal thread may send it.
void write_done(const PortalClipboard::State& state, std::uint32_t serial, bool success) {
  g_dbus_connection_call(state.bus, portal::kBusName, portal::kObjectPath, kClipboardInterface, "SelectionWriteDone",
                         g_variant_new("(oub)", state.session.c_str(), serial, success), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kCallLimit.count()), nullptr, nullptr, nullptr);
}

// One application's paste, on a thread of its own: the pipe from the portal,
// the bytes within the deadline, then the verdict.
// For the target of a paste (`taking`), the paste is taken once the portal
// has read the text to its end and has the verdict: it hands the text on
// from there, and the Return after the paste must not overtake it.
void transfer(std::shared_ptr<PortalClipboard::State> state, std::uint32_t serial,
              std::shared_ptr<const std::string> bytes, std::shared_ptr<PortalClipboard::Paste> taking) {
  bool written = false;
  {
    // Closed before the verdict, so the reader has seen the end first.
    auto fd = call_for_fd(state->bus, "SelectionWrite", g_variant_new("(ou)", state->session.c_str(), serial),
                          kCallLimit);
    if (fd) written = write_within(fd->get(), *bytes, clipboard_limits::kServe);
    if (written && taking) (void)wait_drained(fd->get(), kReadLimit);
  }
  write_done(*state, serial, written);
  std::lock_guard lock(state->mutex);
  --state->transfers;
  if (written && taking) {
    taking->fetched = true;
    state->fetched.notify_all();
  }
}

class PortalPasteOffer final : public PasteOffer {
 public:
  PortalPasteOffer(std::shared_ptr<PortalClipboard::State> state, std::shared_ptr<PortalClipboard::Paste> paste)
      : state_(std::move(state)), paste_(std::move(paste)) {}

  std::expected<void, std::string> offer_on_primary() override {
    return std::unexpected("the desktop portal has no primary selection");
  }
  void expect_fetch() override {
    std::lock_guard lock(state_->mutex);
    paste_->armed = true;
  }
  bool wait_for_fetch(std::chrono::milliseconds limit) override {
    std::unique_lock lock(state_->mutex);
    return state_->fetched.wait_for(lock, limit, [&] { return paste_->fetched; });
  }
  // The portal hands the text on through pipes and the keys another way:
  // nothing tells when the target has the text in place.
  bool wait_until_placed(std::chrono::milliseconds limit) override {
    std::optional<std::chrono::steady_clock::time_point> asked;
    {
      std::lock_guard lock(state_->mutex);
      asked = paste_->asked_at;
    }
    std::this_thread::sleep_until(asked.value_or(std::chrono::steady_clock::now()) + limit);
    return false;
  }

 private:
  std::shared_ptr<PortalClipboard::State> state_;
  std::shared_ptr<PortalClipboard::Paste> paste_;
};

class PortalClipboardHandle final : public ClipboardHandle {
 public:
  explicit PortalClipboardHandle(PortalClipboard& clipboard) : clipboard_(clipboard) {}
  std::expected<void, std::string> set_text(std::string_view text) override { return clipboard_.set_text(text); }
  std::expected<std::unique_ptr<PasteOffer>, std::string> offer_for_paste(std::string_view text,
                                                                         const PasteOfferOptions& options) override {
    return clipboard_.offer_for_paste(text, options);
  }

 private:
  PortalClipboard& clipboard_;
};

}  // namespace

PortalClipboard::PortalClipboard(PortalRemoteDesktop& session)
    : session_(session),
      state_(std::make_shared<State>(session.bus(), session.session_handle())),
      restorer_(std::make_unique<WakeTimer>([this] { restore_due(); })),
      signals_(session.bus()) {}

std::expected<std::unique_ptr<PortalClipboard>, std::string> PortalClipboard::create(PortalRemoteDesktop& session) {
  if (!session.clipboard_enabled()) {
    return std::unexpected(
        fmt::format("The desktop portal's clipboard is not available: {}", session.clipboard_unavailable_reason()));
  }
  std::unique_ptr<PortalClipboard> self(new PortalClipboard(session));
  // The session handle, the first argument, keeps other sessions' signals
  // out (by hand: the bus's arg0 matching does not apply to object paths).
  self->signals_.subscribe(kClipboardInterface, "SelectionTransfer", portal::kObjectPath, nullptr,
                           [raw = self.get()](GVariant* parameters) { raw->on_transfer(parameters); });
  self->signals_.subscribe(kClipboardInterface, "SelectionOwnerChanged", portal::kObjectPath, nullptr,
                           [raw = self.get()](GVariant* parameters) { raw->on_owner_changed(parameters); });
  return self;
}

PortalClipboard::~PortalClipboard() = default;

void PortalClipboard::on_transfer(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osu)"))) return;
  const char* session = nullptr;
  const char* mime_type = nullptr;
  std::uint32_t serial = 0;
  g_variant_get(parameters, "(&o&su)", &session, &mime_type, &serial);
  if (state_->session != session) return;

  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<Paste> taking;
  bool start = false;
  {
    std::lock_guard lock(state_->mutex);
    bytes = find_format(state_->served, mime_type);
    if (bytes && state_->transfers < kMaxTransfers) {
      ++state_->transfers;
      start = true;
    }
    // A clipboard manager asking whether to keep the text in its history is
    // not the target taking it.
    const auto& paste = state_->paste;
    if (bytes && paste && paste->armed && mime_type != kSecretHintType) {
      if (start) taking = paste;
      if (!paste->asked_at) paste->asked_at = std::chrono::steady_clock::now();
      if (paste->keep && paste->previous) {
        paste->restore_at = WakeTimer::Clock::now() + clipboard_limits::kRestoreQuiet;
        restorer_->wake_at(*paste->restore_at);
      }
    }
  }
  // The write waits on the reading application; the signal thread must not.
  if (start) std::thread(transfer, state_, serial, std::move(bytes), std::move(taking)).detach();
  else write_done(*state_, serial, false);
}

void PortalClipboard::on_owner_changed(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sv})"))) return;
  const char* session = nullptr;
  GVariant* options = nullptr;
  g_variant_get(parameters, "(&o@a{sv})", &session, &options);
  portal::Variant owned(options);
  if (state_->session != session) return;
  gboolean ours = FALSE;
  g_variant_lookup(options, "session_is_owner", "b", &ours);
  std::vector<std::string> types;
  if (portal::Variant list = portal::lookup(options, "mime_types", G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize count = 0;
    const gchar** names = g_variant_get_strv(list.get(), &count);
    types.assign(names, names + count);
    g_free(names);
  }
  std::lock_guard lock(state_->mutex);
  if (ours) {
    state_->owner = true;
    return;
  }
  // Another application copied: its contents are newer than anything a
  // paste would put back. What we served stays, for a request the portal
  // sent before the change.
  state_->owner = false;
  state_->others_types = std::move(types);
}

std::expected<void, std::string> PortalClipboard::offer(ClipboardFormats formats, std::shared_ptr<Paste> paste) {
  if (session_.closed()) return std::unexpected("the desktop ended the remote desktop session");
  std::vector<std::string> types = format_types(formats);
  {
    // Served before the portal hears of it: the first request may arrive
    // before the answer to SetSelection does.
    std::lock_guard lock(state_->mutex);
    state_->served = std::move(formats);
    state_->paste = paste;
    state_->owner = true;
  }
  auto set = portal::call_method(state_->bus, portal::kObjectPath, kClipboardInterface, "SetSelection",
                                 g_variant_new("(o@a{sv})", state_->session.c_str(), mime_types_option(types)));
  if (!set) {
    std::lock_guard lock(state_->mutex);
    if (state_->paste == paste) {
      state_->owner = false;
      state_->paste = nullptr;
    }
    return std::unexpected(set.error());
  }
  return {};
}

std::expected<void, std::string> PortalClipboard::set_text(std::string_view text) {
  return offer(text_formats(text, false), nullptr);
}

std::expected<ClipboardFormats, std::string> PortalClipboard::snapshot() {
  // Whatever was copied just before must have reached us (when the portal
  // does not answer in time, we go on with what we know).
  [[maybe_unused]] bool flushed = signals_.flush(kCallLimit);
  std::vector<std::string> types;
  bool announced = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->owner && !state_->served.empty()) {
      // Our own contents need no reading. A paste that has not put back its
      // earlier contents yet hands them on: they, not its text, are what
      // the user had before.
      if (state_->paste && state_->paste->previous) return *state_->paste->previous;
      return state_->paste ? without_secret_hint(state_->served) : state_->served;
    }
    if (state_->others_types) {
      announced = true;
      for (const auto& type : *state_->others_types) {
        if (type != kFileTransferType && std::find(types.begin(), types.end(), type) == types.end()) {
          types.push_back(type);
        }
      }
    }
  }
  // The portal tells of the types only when the clipboard changes while the
  // session runs. Before that, the earlier contents are looked for as text
  // alone: an image copied before the session started cannot be put back.
  if (!announced) types.assign(kTextTypes.begin(), kTextTypes.end());
  // Nor can an empty clipboard: the portal has no way to empty it again.
  if (types.empty()) return std::unexpected("the clipboard held nothing the desktop portal could offer again");
  if (types.size() > clipboard_limits::kSnapshotFormats) {
    return std::unexpected(
        fmt::format("the clipboard offers more than {} formats", clipboard_limits::kSnapshotFormats));
  }

  ClipboardFormats formats;
  SnapshotBudget budget;
  for (const auto& type : types) {
    bool timed_out = false;
    auto fd = call_for_fd(state_->bus, "SelectionRead", g_variant_new("(os)", state_->session.c_str(), type.c_str()),
                          budget.next_read(), &timed_out);
    if (!fd && timed_out) return std::unexpected(fmt::format("the desktop portal did not hand over {} in time", type));
    // A type the owner cannot give (or, looked for as text, does not have)
    // is left out, as the owner itself would fail it.
    if (!fd) continue;
    DORVEL_TRY_LET(auto bytes, budget.read(fd->get(), type));
    formats.emplace_back(type, std::make_shared<const std::string>(std::move(bytes)));
  }
  if (formats.empty()) return std::unexpected("the desktop portal gave none of the clipboard's formats");
  return formats;
}

std::expected<std::unique_ptr<PasteOffer>, std::string> PortalClipboard::offer_for_paste(
    std::string_view text, const PasteOfferOptions& options) {
  auto paste = std::make_shared<Paste>();
  paste->keep = options.keep_previous;
  if (paste->keep) {
    auto earlier = snapshot();
    if (earlier) {
      paste->previous = std::move(*earlier);
    } else {
      std::fprintf(stderr, "Keeping the clipboard: the earlier contents cannot be put back: %s\n",
                   earlier.error().c_str());
    }
  }
  DORVEL_TRY(offer(text_formats(text, paste->keep), paste));
  return std::make_unique<PortalPasteOffer>(state_, std::move(paste));
}

void PortalClipboard::restore_due() {
  ClipboardFormats formats;
  {
    std::lock_guard lock(state_->mutex);
    auto paste = state_->paste;
    if (!paste || !paste->restore_at) return;
    if (WakeTimer::Clock::now() < *paste->restore_at) {
      restorer_->wake_at(*paste->restore_at);
      return;
    }
    paste->restore_at.reset();
    // Where another application took the clipboard meanwhile, its contents
    // are the newer ones and stay.
    if (!state_->owner || !paste->previous) return;
    formats = std::move(*paste->previous);
    paste->previous.reset();
    state_->served = formats;
    state_->paste = nullptr;
  }
  // A copy that lands between the check above and this call is overwritten:
  // the portal has no way to set the selection only if the session still
  // owns it.
  auto set = portal::call_method(state_->bus, portal::kObjectPath, kClipboardInterface, "SetSelection",
                                 g_variant_new("(o@a{sv})", state_->session.c_str(),
                                               mime_types_option(format_types(formats))));
  if (!set) {
    std::fprintf(stderr, "Keeping the clipboard: the earlier contents were not put back: %s\n", set.error().c_str());
  }
}

std::expected<std::unique_ptr<ClipboardHandle>, std::string> PortalClipboard::open() {
  if (session_.closed()) return std::unexpected("the desktop ended the remote desktop session");
  return std::make_unique<PortalClipboardHandle>(*this);
}

}  // namespace dorvel
