#include "platform/wayland/portal/remote_desktop_portal.hpp"

#include <fmt/format.h>

#include "core/try.hpp"
#include "storage/data_files.hpp"

namespace dorvel {

namespace {

// Keep the consent until the user revokes it.
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Version 2 of the interface brought restore tokens and persistence.
constexpr std::uint32_t kPersistenceVersion = 2;

GVariant* no_options() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

}  // namespace

std::expected<std::unique_ptr<PortalRemoteDesktop>, std::string> PortalRemoteDesktop::start(
    GDBusConnection* bus, const std::optional<std::string>& restore_token, const std::string& parent_window,
    std::chrono::milliseconds limit) {
  auto version = portal::interface_version(bus, kRemoteDesktopInterface);
  if (!version) return std::unexpected(fmt::format("The desktop portal offers no remote desktop: {}", version.error()));
  DORVEL_TRY_LET(auto keymap, ChordKeymap::us());
  std::unique_ptr<PortalRemoteDesktop> self(new PortalRemoteDesktop(bus, std::move(keymap)));
  std::string session_token = portal::new_token();
  self->session_ = portal::session_path(g_dbus_connection_get_unique_name(bus), session_token);
  self->signals_.subscribe(portal::kSessionInterface, "Closed", self->session_, nullptr,
                           [raw = self.get()](GVariant*) { raw->closed_ = true; });

  auto fail = [&](const std::string& step, const std::string& error) {
    return std::unexpected(fmt::format("Failed to {} the remote desktop session: {}", step, error));
  };
  if (auto created = portal::create_session(bus, kRemoteDesktopInterface, session_token, limit); !created) {
    return fail("create", created.error());
  }

  auto selected = portal::call_request(
      bus, kRemoteDesktopInterface, "SelectDevices",
      [&](const std::string& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kRemoteKeyboard));
        if (*version >= kPersistenceVersion) {
          g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
          if (restore_token && !restore_token->empty()) {
            g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restore_token->c_str()));
          }
        }
        return g_variant_new("(oa{sv})", self->session_.c_str(), &options);
      },
      limit);
  if (!selected) return fail("configure", selected.error());

  // Clipboard access is asked for between configuring and starting: the
  // desktop grants it with the start (and may show it in the same dialog).
  bool clipboard_requested = false;
  if (auto clipboard = portal::interface_version(bus, kClipboardInterface); !clipboard) {
    self->clipboard_unavailable_ = fmt::format("the desktop portal offers no clipboard: {}", clipboard.error());
  } else if (auto requested = portal::call_method(bus, portal::kObjectPath, kClipboardInterface, "RequestClipboard",
                                                  g_variant_new("(o@a{sv})", self->session_.c_str(), no_options()));
             !requested) {
    self->clipboard_unavailable_ = requested.error();
  } else {
    clipboard_requested = true;
  }

  auto started = portal::call_request(
      bus, kRemoteDesktopInterface, "Start",
      [&](const std::string& token) {
        return g_variant_new("(os@a{sv})", self->session_.c_str(), parent_window.c_str(), portal::options_with_token(token));
      },
      limit);
  if (!started) return fail("start", started.error());
  portal::Variant devices = portal::lookup(started->get(), "devices", G_VARIANT_TYPE_UINT32);
  if (!devices || (g_variant_get_uint32(devices.get()) & kRemoteKeyboard) == 0) {
    return fail("start", "the desktop did not allow keyboard input");
  }
  if (portal::Variant token = portal::lookup(started->get(), "restore_token", G_VARIANT_TYPE_STRING)) {
    self->restore_token_ = g_variant_get_string(token.get(), nullptr);
  }
  if (clipboard_requested) {
    portal::Variant enabled = portal::lookup(started->get(), "clipboard_enabled", G_VARIANT_TYPE_BOOLEAN);
    self->clipboard_enabled_ = enabled && g_variant_get_boolean(enabled.get());
    if (!self->clipboard_enabled_) self->clipboard_unavailable_ = "the desktop did not enable the clipboard";
  }
  return self;
}

PortalRemoteDesktop::~PortalRemoteDesktop() {
  // A session the desktop has already ended needs no Close. The call's result is dropped because a
  // destructor has no way to report it.
  if (!closed_) {
    [[maybe_unused]] auto done =
        portal::call_method(bus_, session_.c_str(), portal::kSessionInterface, "Close", nullptr, nullptr);
  }
}

std::expected<void, std::string> PortalRemoteDesktop::key_code(std::int32_t evdev_code, bool pressed) {
  if (closed_) return std::unexpected("the desktop ended the remote desktop session");
  DORVEL_TRY(portal::call_method(bus_, portal::kObjectPath, kRemoteDesktopInterface, "NotifyKeyboardKeycode",
                                 g_variant_new("(o@a{sv}iu)", session_.c_str(), no_options(), evdev_code,
                                               pressed ? 1u : 0u)));
  return {};
}

std::expected<void, std::string> PortalRemoteDesktop::key_sym(std::int32_t keysym, bool pressed) {
  if (closed_) return std::unexpected("the desktop ended the remote desktop session");
  DORVEL_TRY(portal::call_method(bus_, portal::kObjectPath, kRemoteDesktopInterface, "NotifyKeyboardKeysym",
                                 g_variant_new("(o@a{sv}iu)", session_.c_str(), no_options(), keysym,
                                               pressed ? 1u : 0u)));
  return {};
}

std::expected<void, std::string> PortalRemoteDesktop::press(const KeyChord& chord, std::string_view label) {
  auto steps = chord_steps(keymap_, chord);
  if (!steps) return std::unexpected(fmt::format("Failed to send the {} key: {}", label, steps.error()));
  // The desktop tracks modifiers from the keys themselves.
  for (const KeyStep& step : *steps) {
    if (step.kind != KeyStep::Kind::Key) continue;
    if (auto sent = key_code(static_cast<std::int32_t>(step.value), step.pressed); !sent) {
      return std::unexpected(fmt::format("Failed to send the {} key: {}", label, sent.error()));
    }
  }
  return {};
}

std::optional<std::string> load_restore_token(const std::filesystem::path& file) {
  auto text = read_utf8_file(file);
  if (!text) return std::nullopt;
  std::string token = *text;
  while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();
  // The text "abc\n", as save_restore_token writes it, gives "abc". A file holding just spaces and
  // newlines counts as no token, like one that cannot be read.
  if (token.empty()) return std::nullopt;
  return token;
}

std::expected<void, std::string> save_restore_token(const std::filesystem::path& file, std::string_view token) {
  auto written = write_file_atomically(file, std::string(token) + "\n", 0600);
  if (!written) {
    return std::unexpected(fmt::format("Failed to save the remote desktop consent to {}: {}", file.string(),
                                       written.error()));
  }
  return {};
}

}  // namespace dorvel
