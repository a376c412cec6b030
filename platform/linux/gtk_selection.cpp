#include "platform/linux/gtk_selection.hpp"

#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/clipboard_hint.hpp"

namespace dorvel {

namespace {

// ---- plain text, for copying ----

struct Offered {
  std::string text;
  std::function<void()> on_lost;
};

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* offered = static_cast<const Offered*>(data);
  gtk_selection_data_set_text(selection, offered->text.data(), static_cast<gint>(offered->text.size()));
}

// GTK calls this when the selection passes to another owner, or when this
// process sets new contents (whose callers pass no `on_lost`).
void release_text(GtkClipboard*, gpointer data) {
  auto* offered = static_cast<Offered*>(data);
  auto on_lost = std::move(offered->on_lost);
  delete offered;
  if (on_lost) on_lost();
}

// GTK's text targets (UTF8_STRING, STRING, text/plain...), plus `extra`.
struct TargetTable {
  explicit TargetTable(bool with_secret_hint) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kText);
    if (with_secret_hint) gtk_target_list_add(list, gdk_atom_intern_static_string(kSecretHintType.data()), 0, kHint);
    entries = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
  }
  ~TargetTable() { gtk_target_table_free(entries, count); }
  TargetTable(const TargetTable&) = delete;
  TargetTable& operator=(const TargetTable&) = delete;

  static constexpr guint kText = 0;
  static constexpr guint kHint = 1;
  GtkTargetEntry* entries = nullptr;
  gint count = 0;
};

// ---- what a selection held before a paste ----

struct Snapshot {
  struct Format {
    GdkAtom target;
    GdkAtom type;
    gint format;
    std::string data;
  };
  std::vector<Format> formats;  // empty: the selection had no owner
};

// Bounds on reading the earlier contents: the paste waits for it, and an
// image or a huge text must not hold memory without limit.
constexpr guint kSnapshotTimeMs = 400;
constexpr std::size_t kSnapshotBytes = 64u << 20;

// Targets that describe the conversation rather than the contents; GTK
// answers them itself for whatever is offered.
bool is_meta_target(GdkAtom target) {
  static constexpr std::array<std::string_view, 8> kMeta = {
      "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY",
      "GTK_TEXT_BUFFER_CONTENTS"};
  gchar* name = gdk_atom_name(target);
  bool meta = false;
  for (auto candidate : kMeta) meta = meta || (name != nullptr && candidate == name);
  g_free(name);
  return meta;
}

class SnapshotReader : public std::enable_shared_from_this<SnapshotReader> {
 public:
  using Done = std::function<void(std::optional<Snapshot>, std::string)>;

  static void read(GtkClipboard* clipboard, Done done) {
    auto reader = std::make_shared<SnapshotReader>(clipboard, std::move(done));
    reader->timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kSnapshotTimeMs, on_timeout,
                                        new std::weak_ptr<SnapshotReader>(reader), drop_weak);
    gtk_clipboard_request_targets(clipboard, on_targets, new std::shared_ptr<SnapshotReader>(reader));
  }

  SnapshotReader(GtkClipboard* clipboard, Done done) : clipboard_(clipboard), done_(std::move(done)) {}

 private:
  static std::shared_ptr<SnapshotReader> take(gpointer data) {
    auto* holder = static_cast<std::shared_ptr<SnapshotReader>*>(data);
    auto reader = std::move(*holder);
    delete holder;
    return reader;
  }

  static void drop_weak(gpointer data) { delete static_cast<std::weak_ptr<SnapshotReader>*>(data); }

  static gboolean on_timeout(gpointer data) {
    if (auto reader = static_cast<std::weak_ptr<SnapshotReader>*>(data)->lock()) {
      reader->timer_ = 0;
      reader->finish(std::nullopt, "the clipboard's owner did not hand over its contents in time");
    }
    return G_SOURCE_REMOVE;
  }

  static void on_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
    auto reader = take(data);
    if (reader->finished_) return;
    for (gint i = 0; atoms != nullptr && i < count; ++i) {
      if (!is_meta_target(atoms[i])) reader->pending_.push_back(atoms[i]);
    }
    reader->next();
  }

  static void on_contents(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
    auto reader = take(data);
    if (reader->finished_) return;
    gint length = gtk_selection_data_get_length(selection);
    // A format the owner lists but cannot convert is left out, as the
    // owner itself would fail it.
    if (length >= 0) {
      reader->bytes_ += static_cast<std::size_t>(length);
      if (reader->bytes_ > kSnapshotBytes) {
        reader->finish(std::nullopt, "the clipboard holds more than 64 MiB");
        return;
      }
      const guchar* bytes = gtk_selection_data_get_data(selection);
      reader->snapshot_.formats.push_back(Snapshot::Format{
          gtk_selection_data_get_target(selection), gtk_selection_data_get_data_type(selection),
          gtk_selection_data_get_format(selection),
          std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))});
    }
    reader->next();
  }

  void next() {
    if (pending_.empty()) {
      finish(std::move(snapshot_), {});
      return;
    }
    GdkAtom target = pending_.front();
    pending_.erase(pending_.begin());
    gtk_clipboard_request_contents(clipboard_, target, on_contents, new std::shared_ptr<SnapshotReader>(shared_from_this()));
  }

  void finish(std::optional<Snapshot> snapshot, std::string why) {
    if (finished_) return;
    finished_ = true;
    if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
    auto done = std::move(done_);
    done(std::move(snapshot), std::move(why));
  }

  GtkClipboard* clipboard_;
  Done done_;
  std::vector<GdkAtom> pending_;
  Snapshot snapshot_;
  std::size_t bytes_ = 0;
  bool finished_ = false;
  guint timer_ = 0;
};

// ---- a paste ----

// How long the target may go on asking for more formats of the text before
// the earlier contents come back: one paste is a few requests in a row.
constexpr guint kRestoreQuietMs = 300;

class Paste;

// One selection's part of a paste, handed to GTK as the owner data.
struct Slot {
  std::shared_ptr<Paste> paste;
  GdkAtom selection;
  bool restored;  // serving the earlier contents rather than the text
  bool replaced_by_us = false;
};

class Paste final : public SelectionPaste, public std::enable_shared_from_this<Paste> {
 public:
  Paste(std::string text, bool keep, Events events)
      : text_(std::move(text)), keep_(keep), events_(std::move(events)), targets_(keep) {}

  void begin(Started started) {
    // A paste that has not put back the earlier contents yet hands them on:
    // they, not its dictated text, are what this paste must keep.
    if (auto earlier = last_.lock(); keep_ && earlier) {
      for (GdkAtom selection : {GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY}) {
        const Held& theirs = earlier->held(selection);
        if (theirs.text && theirs.previous) inherited(selection) = theirs.previous;
      }
    }
    last_ = weak_from_this();
    take(GDK_SELECTION_CLIPBOARD, [self = shared_from_this(), started = std::move(started)](auto result) {
      if (!result) {
        started(std::unexpected(result.error()));
        return;
      }
      started(std::shared_ptr<SelectionPaste>(self));
    });
  }

  void offer_on_primary(Done done) override { take(GDK_SELECTION_PRIMARY, std::move(done)); }

  void expect_fetch() override { armed_ = true; }

  // ---- GTK callbacks ----

  static void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    auto* slot = static_cast<Slot*>(data);
    slot->paste->serve(*slot, selection, info);
  }

  static void clear(GtkClipboard*, gpointer data) {
    auto* slot = static_cast<Slot*>(data);
    std::shared_ptr<Paste> paste = std::move(slot->paste);
    paste->forget(*slot);
    delete slot;
  }

 private:
  struct Held {
    bool text = false;      // the selection holds our text
    bool restored = false;  // it holds the earlier contents, put back
    std::optional<Snapshot> previous;
    Slot* slot = nullptr;
  };

  Held& held(GdkAtom selection) { return selection == GDK_SELECTION_PRIMARY ? primary_ : clipboard_; }
  std::optional<Snapshot>& inherited(GdkAtom selection) {
    return selection == GDK_SELECTION_PRIMARY ? inherited_primary_ : inherited_clipboard_;
  }

  void take(GdkAtom selection, Done done) {
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), selection);
    if (!keep_) {
      done(own(selection, clipboard));
      return;
    }
    if (auto& handed_on = inherited(selection)) {
      held(selection).previous = std::move(handed_on);
      handed_on.reset();
      done(own(selection, clipboard));
      return;
    }
    SnapshotReader::read(clipboard, [self = shared_from_this(), selection, clipboard, done = std::move(done)](
                                        std::optional<Snapshot> snapshot, std::string why) {
      if (snapshot) {
        self->held(selection).previous = std::move(snapshot);
      } else {
        std::fprintf(stderr, "Keeping the clipboard: the earlier contents cannot be put back: %s\n", why.c_str());
      }
      done(self->own(selection, clipboard));
    });
  }

  std::expected<void, std::string> own(GdkAtom selection, GtkClipboard* clipboard) {
    auto* slot = new Slot{shared_from_this(), selection, false};
    if (!gtk_clipboard_set_with_data(clipboard, targets_.entries, static_cast<guint>(targets_.count), provide, clear,
                                     slot)) {
      delete slot;
      held(selection).previous.reset();
      return std::unexpected(std::string("the X server did not hand the selection to this application"));
    }
    Held& h = held(selection);
    h.text = true;
    h.slot = slot;
    ++slots_;
    // Without the option the text stays the user's clipboard, which a
    // clipboard manager may keep after this application quits.
    if (!keep_ && selection == GDK_SELECTION_CLIPBOARD) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
  }

  void serve(const Slot& slot, GtkSelectionData* selection, guint info) {
    if (slot.restored) {
      GdkAtom target = gtk_selection_data_get_target(selection);
      for (const auto& format : held(slot.selection).previous->formats) {
        if (format.target == target) {
          gtk_selection_data_set(selection, format.type, format.format,
                                 reinterpret_cast<const guchar*>(format.data.data()),
                                 static_cast<gint>(format.data.size()));
          return;
        }
      }
      return;
    }
    if (info == TargetTable::kHint) {
      gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                             reinterpret_cast<const guchar*>(kSecretHintValue.data()),
                             static_cast<gint>(kSecretHintValue.size()));
      return;
    }
    gtk_selection_data_set_text(selection, text_.data(), static_cast<gint>(text_.size()));
    if (!armed_) return;
    if (!fetched_) {
      fetched_ = true;
      // GTK writes the text to the requestor and notifies it once this
      // handler returns (in one piece: dictated text is far below the size
      // that GTK sends in increments); when the X server has answered a
      // round trip after that, the target has the text, ahead of any key
      // this process presses later.
      if (events_.fetched) {
        g_idle_add_full(G_PRIORITY_DEFAULT, on_handed_over, new std::function<void()>(events_.fetched), drop_callback);
      }
    }
    if (keep_) schedule_restore();
  }

  static gboolean on_handed_over(gpointer data) {
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  }
  static void drop_callback(gpointer data) { delete static_cast<std::function<void()>*>(data); }

  void schedule_restore() {
    if (restore_timer_ != 0) g_source_remove(restore_timer_);
    restore_timer_ = g_timeout_add(kRestoreQuietMs, on_restore, new std::weak_ptr<Paste>(weak_from_this()));
  }

  static gboolean on_restore(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<Paste>*>(data);
    auto paste = weak->lock();
    delete weak;
    if (paste) {
      paste->restore_timer_ = 0;
      paste->restore();
    }
    return G_SOURCE_REMOVE;
  }

  // Puts back what each selection held, where the text is still ours:
  // where another owner took it meanwhile, that owner's contents are the
  // newer ones and stay.
  void restore() {
    for (GdkAtom selection : {GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY}) {
      Held& h = held(selection);
      if (!h.text || !h.previous) continue;
      GtkClipboard* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), selection);
      h.slot->replaced_by_us = true;
      if (h.previous->formats.empty()) {
        gtk_clipboard_clear(clipboard);  // it had no owner before either
        continue;
      }
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      for (const auto& format : h.previous->formats) gtk_target_list_add(list, format.target, 0, 0);
      gint count = 0;
      GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &count);
      gtk_target_list_unref(list);
      auto* slot = new Slot{shared_from_this(), selection, true};
      // Replacing our own text calls clear() for its slot first; counting
      // the new slot before keeps that from looking like the end.
      ++slots_;
      if (gtk_clipboard_set_with_data(clipboard, entries, static_cast<guint>(count), provide, clear, slot)) {
        h.restored = true;
        h.slot = slot;
      } else {
        --slots_;
        delete slot;
      }
      gtk_target_table_free(entries, count);
    }
  }

  void forget(const Slot& slot) {
    Held& h = held(slot.selection);
    if (h.slot == &slot) {
      h.slot = nullptr;
      h.text = false;
      h.restored = false;
      // Lost to another owner (or to a copy in this process): its contents
      // are newer than ours and are never overwritten by a late restore.
      if (!slot.replaced_by_us) h.previous.reset();
    }
    if (--slots_ == 0) {
      if (restore_timer_ != 0) {
        g_source_remove(restore_timer_);
        restore_timer_ = 0;
      }
      if (events_.released) events_.released();
    }
  }

  std::string text_;
  bool keep_;
  Events events_;
  TargetTable targets_;
  Held clipboard_;
  Held primary_;
  std::optional<Snapshot> inherited_clipboard_;
  std::optional<Snapshot> inherited_primary_;
  int slots_ = 0;
  std::atomic<bool> armed_{false};
  bool fetched_ = false;
  guint restore_timer_ = 0;
  static inline std::weak_ptr<Paste> last_;
};

}  // namespace

std::expected<void, std::string> own_clipboard_text(std::string text, std::function<void()> on_lost) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected(std::string("no display is open"));
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  TargetTable targets(false);
  auto* offered = new Offered{std::move(text), std::move(on_lost)};
  gboolean owned = gtk_clipboard_set_with_data(clipboard, targets.entries, static_cast<guint>(targets.count),
                                               provide_text, release_text, offered);
  if (!owned) {
    delete offered;
    return std::unexpected(std::string("the X server did not hand the clipboard selection to this application"));
  }
  // A clipboard manager, when the desktop runs one, keeps the text after
  // this application quits.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

void SelectionPaste::start(std::string text, bool keep_previous, Events events, Started started) {
  if (gdk_display_get_default() == nullptr) {
    started(std::unexpected(std::string("no display is open")));
    return;
  }
  auto paste = std::make_shared<Paste>(std::move(text), keep_previous, std::move(events));
  paste->begin(std::move(started));
}

}  // namespace dorvel
