/*
 * Opens a session with the portal's global shortcuts, binds or lists shortcuts in it, and forwards
 * its presses and releases to the handler. open() predicts the session's path from a fresh token,
 * subscribes to the signals and only then creates the session. bind() and list() block the caller
 * on a portal request that carries this path, and share one parser for the answer. Signals arrive
 * meanwhile on the SignalThread.
 */
#include "platform/wayland/portal/global_shortcuts_portal.hpp"

#include <fmt/format.h>

namespace dorvel {

namespace {

// An answer without "shortcuts", or with another type under that key, gives an empty list rather
// than an error.
std::vector<BoundShortcut> bound_shortcuts(GVariant* results) {
  std::vector<BoundShortcut> shortcuts;
  portal::Variant list = portal::lookup(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!list) return shortcuts;
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const char* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    // The iterator hands out a new reference to the properties on each pass, and this releases it.
    // `id` is only borrowed from the list, so it is copied into the result.
    portal::Variant owned(properties);
    shortcuts.push_back({id, portal::lookup_string(properties, "description"),
                         portal::lookup_string(properties, "trigger_description")});
  }
  return shortcuts;
}

}  // namespace

std::expected<std::unique_ptr<PortalGlobalShortcuts>, std::string> PortalGlobalShortcuts::open(
    GDBusConnection* bus, Handler handler, std::chrono::milliseconds limit) {
  // Only a probe: the version number itself is not used.
  if (auto version = portal::interface_version(bus, kGlobalShortcutsInterface); !version) {
    return std::unexpected(fmt::format("The desktop portal offers no global shortcuts: {}", version.error()));
  }
  std::unique_ptr<PortalGlobalShortcuts> self(new PortalGlobalShortcuts(bus));
  std::string session_token = portal::new_token();
  // A connection named ":1.42" gives a path ending in "session/1_42/" and the token.
  // create_session() later fails if the portal answers with a different path.
  self->session_ = portal::session_path(g_dbus_connection_get_unique_name(bus), session_token);

  // Subscribed before the session exists, so no press is missed. The
  // session handle, the first argument, keeps other sessions' presses out
  // (by hand: the bus's arg0 matching does not apply to object paths).
  auto forward = [handler, session = self->session_](ShortcutEvent event) {
    // Captures copies, so the callback does not reach into the PortalGlobalShortcuts object.
    return [handler, session, event](GVariant* parameters) {
      // g_variant_get() needs a value that matches its format, so a signal of another shape is
      // dropped first.
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
      const char* from = nullptr;
      const char* id = nullptr;
      // The two nulls skip the timestamp and the options.
      g_variant_get(parameters, "(&o&st@a{sv})", &from, &id, nullptr, nullptr);
      if (session == from) handler(id, event);
    };
  };
  self->signals_.subscribe(kGlobalShortcutsInterface, "Activated", portal::kObjectPath, nullptr,
                           forward(ShortcutEvent::Pressed));
  self->signals_.subscribe(kGlobalShortcutsInterface, "Deactivated", portal::kObjectPath, nullptr,
                           forward(ShortcutEvent::Released));
  // Filtered by the session's own object path, so another session's end does not set the flag. The
  // flag is atomic because this runs on the signal thread.
  self->signals_.subscribe(portal::kSessionInterface, "Closed", self->session_, nullptr,
                           [raw = self.get()](GVariant*) { raw->closed_ = true; });

  if (auto created = portal::create_session(bus, kGlobalShortcutsInterface, session_token, limit); !created) {
    return std::unexpected(fmt::format("Failed to open a global shortcuts session: {}", created.error()));
  }
  return self;
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
  // A session the desktop has already closed needs no Close. Otherwise the call is made while
  // signals_ still exists, and its failure is ignored.
  if (!closed_) {
    [[maybe_unused]] auto done =
        portal::call_method(bus_, session_.c_str(), portal::kSessionInterface, "Close", nullptr, nullptr);
  }
}

std::expected<std::vector<BoundShortcut>, std::string> PortalGlobalShortcuts::bind(
    const std::vector<ShortcutRequest>& shortcuts, const std::string& parent_window, std::chrono::milliseconds limit) {
  auto bound = portal::call_request(
      bus_, kGlobalShortcutsInterface, "BindShortcuts",
      [&](const std::string& token) {
        // Runs inside call_request(), once the request token is known. The token must go into the
        // options, since the Response is awaited on a path derived from it.
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& shortcut : shortcuts) {
          GVariantBuilder properties;
          g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
          if (!shortcut.preferred_trigger.empty()) {
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                  g_variant_new_string(shortcut.preferred_trigger.c_str()));
          }
          // Adding the builder by pointer ends and clears it, so each shortcut starts a new one
          // and none needs freeing.
          g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &properties);
        }
        return g_variant_new("(oa(sa{sv})s@a{sv})", session_.c_str(), &list, parent_window.c_str(),
                             portal::options_with_token(token));
      },
      limit);
  if (!bound) return std::unexpected(fmt::format("Failed to bind the global shortcuts: {}", bound.error()));
  // Reports what the portal answered, not what was asked for.
  return bound_shortcuts(bound->get());
}

std::expected<std::vector<BoundShortcut>, std::string> PortalGlobalShortcuts::list(std::chrono::milliseconds limit) {
  auto listed = portal::call_request(
      bus_, kGlobalShortcutsInterface, "ListShortcuts",
      [&](const std::string& token) { return g_variant_new("(o@a{sv})", session_.c_str(), portal::options_with_token(token)); },
      limit);
  if (!listed) return std::unexpected(fmt::format("Failed to list the global shortcuts: {}", listed.error()));
  return bound_shortcuts(listed->get());
}

}  // namespace dorvel
