#include "platform/linux/gtk_selection.hpp"

#include <gtk/gtk.h>

namespace dorvel {

namespace {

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

}  // namespace

std::expected<void, std::string> own_clipboard_text(std::string text, std::function<void()> on_lost) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected(std::string("no display is open"));
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  auto* offered = new Offered{std::move(text), std::move(on_lost)};
  gboolean owned = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide_text,
                                               release_text, offered);
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  if (!owned) {
    delete offered;
    return std::unexpected(std::string("the X server did not hand the clipboard selection to this application"));
  }
  // A clipboard manager, when the desktop runs one, keeps the text after
  // this application quits.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

}  // namespace dorvel
