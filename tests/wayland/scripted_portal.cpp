// A desktop portal of our own for the tests: it owns
// org.freedesktop.portal.Desktop on the (private) session bus and serves the
// GlobalShortcuts, RemoteDesktop and Clipboard interfaces with their Request
// and Session objects, as xdg-desktop-portal documents them. Method
// signatures are checked against the interface descriptions Debian installs
// (for Clipboard, which Debian 12's portal predates, against our statement of
// its documented signatures), so a client that calls with the wrong
// arguments gets the bus's error, as from a real portal. Every call is
// appended to a journal (one JSON object a line); a control interface lets a
// test answer as a user would (cancel a dialog, grant fewer devices, refuse
// the clipboard), press and release shortcuts, close sessions, play an
// application that pastes (the portal asks the session for a format and
// reads what it writes) and one that copies.
//
//   scripted_portal --journal FILE [--without GlobalShortcuts|RemoteDesktop|Clipboard]
//                   [--remote-desktop-version N]
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Plays the desktop portal in a single-threaded GLib main loop. Startup loads the interface
// descriptions, exports one handler per interface and claims the bus name, after which calls are
// dispatched one at a time. The handlers share one global state: the journal, the open sessions,
// the scripted answers and the restore tokens. A client creates a session, then names its path in
// later calls, which are refused to anyone but the session's owner. Request-style calls return a
// handle at once and deliver their results in a Response signal from an idle callback, while
// control calls change the state or emit signals directly.
constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
// load_packaged_interface reads one file per interface here, named after it. A file that can't be
// read ends the program at startup.
constexpr const char* kInterfaceDir = "/usr/share/dbus-1/interfaces";
constexpr const char* kControlPath = "/app/dorvel/ScriptedPortal";

// Not in the portal's descriptions of Debian 12 (they came with
// xdg-desktop-portal 1.18): the host application registry and the Clipboard
// interface (version 1), stated here from their published documentation; the
// packaged description of Clipboard is used instead where one is installed.
// Then our control interface.
constexpr const char* kOwnInterfaces = R"xml(<node>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Clipboard">
    <method name="RequestClipboard">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <method name="SetSelection">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <method name="SelectionWrite">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="serial" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <method name="SelectionWriteDone">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="serial" direction="in"/>
      <arg type="b" name="success" direction="in"/>
    </method>
    <method name="SelectionRead">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="mime_type" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <signal name="SelectionOwnerChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="SelectionTransfer">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="mime_type"/>
      <arg type="u" name="serial"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="app.dorvel.ScriptedPortal">
    <method name="Activate"><arg type="o" name="session" direction="in"/><arg type="s" name="id" direction="in"/></method>
    <method name="Deactivate"><arg type="o" name="session" direction="in"/><arg type="s" name="id" direction="in"/></method>
    <method name="CloseSession"><arg type="o" name="session" direction="in"/></method>
    <method name="SetResponse"><arg type="s" name="method" direction="in"/><arg type="u" name="code" direction="in"/></method>
    <method name="SetGrantedDevices"><arg type="u" name="devices" direction="in"/></method>
    <method name="SetClipboardGranted"><arg type="b" name="granted" direction="in"/></method>
    <method name="Paste">
      <arg type="o" name="session" direction="in"/><arg type="s" name="mime_type" direction="in"/>
      <arg type="u" name="stall_ms" direction="in"/>
      <arg type="ay" name="data" direction="out"/><arg type="b" name="success" direction="out"/>
    </method>
    <method name="OtherCopied">
      <arg type="a(say)" name="formats" direction="in"/><arg type="b" name="announce" direction="in"/>
    </method>
  </interface>
</node>)xml";

// Converts recursively: variants are unwrapped, a{sv} becomes an object and other containers
// become arrays. A BindShortcuts call turns into [session, [["dictation", {...}]], parent, {...}],
// which is the shape the tests index into. The variant and a{sv} checks must stay ahead of the
// general container check, since both are containers too.
Json to_json(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    Json json = to_json(inner);
    g_variant_unref(inner);
    return json;
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value, nullptr);
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) return g_variant_get_uint64(value);
  // gboolean is an int, so without the cast the journal would say 1 instead of true.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARDICT)) {
    Json object = Json::object();
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const char* key = nullptr;
    GVariant* entry = nullptr;
    // The key is borrowed from the value, but each entry is a new reference that must be released
    // on every turn.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &entry)) {
      object[key] = to_json(entry);
      g_variant_unref(entry);
    }
    return object;
  }
  // Tuples, arrays and dictionary entries all end up here. An empty one gives [].
  if (g_variant_is_container(value)) {
    Json array = Json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    while (GVariant* child = g_variant_iter_next_value(&iter)) {
      array.push_back(to_json(child));
      g_variant_unref(child);
    }
    return array;
  }
  // Types without a JSON branch above, such as doubles, are kept as GVariant text, so the journal
  // still shows them.
  gchar* printed = g_variant_print(value, TRUE);
  Json text = printed;
  g_free(printed);
  return text;
}

// Turns a unique name into an object path element, where dots are not allowed: ":1.42" becomes
// "1_42".
std::string sender_element(const char* sender) {
  std::string element(sender[0] == ':' ? sender + 1 : sender);
  for (char& c : element) {
    if (c == '.') c = '_';
  }
  return element;
}

// Null options, a missing key and a value of another type all give an empty string, so callers
// can't tell these from an empty value.
std::string option_string(GVariant* options, const char* key) {
  const char* value = nullptr;
  if (options != nullptr && g_variant_lookup(options, key, "&s", &value)) return value;
  return {};
}

// Unlike option_string, this keeps absence apart from zero: a missing "types" can take a default
// while an explicit 0 stays 0.
std::optional<std::uint32_t> option_uint(GVariant* options, const char* key) {
  std::uint32_t value = 0;
  if (options != nullptr && g_variant_lookup(options, key, "u", &value)) return value;
  return std::nullopt;
}

struct Session {
  std::string owner;       // the unique bus name that created it
  std::string interface;   // GlobalShortcuts or RemoteDesktop
  guint registration = 0;
  // RemoteDesktop
  std::uint32_t device_types = 7;
  std::uint32_t persist_mode = 0;
  bool restored = false;
  bool started = false;
  std::uint32_t granted = 0;
  bool clipboard_requested = false;
  bool clipboard_enabled = false;
  // GlobalShortcuts
  bool bound = false;
  // Objects holding each shortcut's options plus its "id", in the order they were requested.
  Json shortcuts = Json::array();
};

struct Portal {
  GDBusConnection* bus = nullptr;
  FILE* journal = nullptr;
  std::set<std::string> without;
  std::uint32_t remote_desktop_version = 2;
  std::map<std::string, GDBusInterfaceInfo*> interfaces;
  std::map<std::string, Session> sessions;
  std::map<std::string, std::uint32_t> scripted_responses;  // method -> response code, used once
  std::uint32_t granted_devices = 7;
  std::set<std::string> valid_tokens;
  std::mt19937_64 random{std::random_device{}()};
  bool clipboard_granted = true;
  // As the portal's host registry has it: a connection is told who it is
  // once, before its first other call; later attempts are refused.
  std::set<std::string> registered_senders;
  std::set<std::string> spoken_senders;

  // The clipboard: a session's offer (its types; the bytes are the
  // session's to write), or another application's copy (types and bytes).
  struct {
    std::string owner_session;  // empty: another application, or nobody
    std::vector<std::string> session_types;
    std::vector<std::pair<std::string, std::string>> formats;
  } selection;
  // An application's paste in progress, by serial: what the session wrote
  // so far, and the test's control call waiting for the outcome.
  struct Transfer {
    std::string session;
    GDBusMethodInvocation* asker = nullptr;
    unsigned stall_ms = 0;
    int fd = -1;
    guint watch = 0;
    guint timeout = 0;
    std::string bytes;
    bool ended = false;
    std::optional<bool> success;
  };
  std::map<std::uint32_t, Transfer> transfers;
  std::uint32_t next_serial = 1;

  void record(Json entry) {
    // dump() writes no line breaks of its own, since it escapes those inside strings, so an entry
    // stays on one line. The flush makes the line visible to a test at once, and saves it when the
    // test kills this process.
    std::fprintf(journal, "%s\n", entry.dump().c_str());
    std::fflush(journal);
  }
};

Portal g_portal;

// Copies the strings and holds a reference to the results, because the signal goes out after the
// calling handler has returned.
void emit_response(const std::string& destination, const std::string& request, std::uint32_t code, GVariant* results) {
  // After the method's reply, as a portal does once the user has answered.
  struct Pending {
    std::string destination, request;
    std::uint32_t code;
    GVariant* results;
  };
  // Sinking the floating reference makes the results ours until the callback releases them.
  // Without it nothing would own them in between.
  auto* pending = new Pending{destination, request, code, g_variant_ref_sink(results)};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        // The "@a{sv}" format takes a reference of its own here, because the value is no longer
        // floating. That is why our reference is still dropped below.
        g_dbus_connection_emit_signal(g_portal.bus, p->destination.c_str(), p->request.c_str(),
                                      "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", p->code, p->results), nullptr);
        g_variant_unref(p->results);
        delete p;
        // The callback has freed its data, so it must not run a second time.
        return G_SOURCE_REMOVE;
      },
      pending);
}

void session_method(GDBusConnection*, const char* sender, const char* path, const char*, const char* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  g_portal.spoken_senders.insert(sender);
  g_portal.record({{"interface", "org.freedesktop.portal.Session"}, {"method", method}, {"session", path}});
  auto found = g_portal.sessions.find(path);
  if (found != g_portal.sessions.end() && found->second.owner == sender) {
    g_dbus_connection_unregister_object(g_portal.bus, found->second.registration);
    g_portal.sessions.erase(found);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kSessionVTable{session_method, nullptr, nullptr, {}};

// Exports a session object and files it under its path. Sender ":1.5" with token "abc" gives
// /org/freedesktop/portal/desktop/session/1_5/abc. Without a token, a random number preceded by
// "s" takes its place.
std::string create_session(const char* sender, const char* interface, GVariant* options) {
  std::string token = option_string(options, "session_handle_token");
  if (token.empty()) token = fmt::format("s{}", g_portal.random());
  std::string path = fmt::format("/org/freedesktop/portal/desktop/session/{}/{}", sender_element(sender), token);
  Session session;
  session.owner = sender;
  session.interface = interface;
  // The object must be on the bus for the client to be able to call Close on this path.
  session.registration = g_dbus_connection_register_object(g_portal.bus, path.c_str(),
                                                           g_portal.interfaces["org.freedesktop.portal.Session"],
                                                           &kSessionVTable, nullptr, nullptr, nullptr);
  g_portal.sessions[path] = session;
  return path;
}

// The session the caller names, when the caller owns it.
Session* owned_session(const char* sender, const char* path, GDBusMethodInvocation* invocation) {
  auto found = g_portal.sessions.find(path);
  // An unknown session and someone else's get the same error. It completes the invocation, so a
  // caller that receives nullptr must return without answering again.
  if (found == g_portal.sessions.end() || found->second.owner != sender) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "Invalid session");
    return nullptr;
  }
  return &found->second;
}

// Takes the scripted code out as it reads it. After SetResponse("Start", 1) the next Start is
// answered with 1 and the one after with 0, which means success.
std::uint32_t scripted_response(const char* method) {
  auto found = g_portal.scripted_responses.find(method);
  if (found == g_portal.scripted_responses.end()) return 0;
  std::uint32_t code = found->second;
  g_portal.scripted_responses.erase(found);
  return code;
}

// Answers a request-style method: the request handle now, the Response next.
void answer_request(GDBusMethodInvocation* invocation, const char* sender, GVariant* options, const char* method,
                    GVariant* results) {
  // The path is made from the caller's name and token, so a client that sends a token can work it
  // out and subscribe to the Response before it calls.
  std::string token = option_string(options, "handle_token");
  if (token.empty()) token = fmt::format("r{}", g_portal.random());
  std::string request = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender_element(sender), token);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  std::uint32_t code = scripted_response(method);
  // A refused request carries no results. The floating value is sunk and released to free it, and
  // an empty a{sv} goes out in its place.
  if (code != 0) {
    g_variant_unref(g_variant_ref_sink(results));
    results = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  }
  emit_response(sender, request, code, results);
}

// The builder takes over the floating values, and the returned value is floating too, so it can be
// passed straight into another GVariant call without an unref. An empty list gives a valid empty
// a{sv}.
GVariant* vardict(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key, value);
  return g_variant_builder_end(&builder);
}

void answer_create_session(GDBusMethodInvocation* invocation, const char* sender, const char* interface,
                           GVariant* parameters) {
  // A new reference, released only after both calls below have read their tokens from it: one
  // names the session, the other the request.
  GVariant* options = g_variant_get_child_value(parameters, 0);
  std::string session = create_session(sender, interface, options);
  answer_request(invocation, sender, options, "CreateSession",
                 vardict({{"session_handle", g_variant_new_string(session.c_str())}}));
  g_variant_unref(options);
}

// Builds the a(sa{sv}) list that both binding and listing return. A trigger "CTRL+space" is
// described as "Press CTRL+space", and a shortcut without one gets an empty description.
GVariant* bound_list(const Json& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& shortcut : shortcuts) {
    std::string trigger = shortcut.value("preferred_trigger", std::string());
    // The temporary strings live to the end of this statement, and GVariant copies them before
    // that.
    g_variant_builder_add(
        &list, "(s@a{sv})", shortcut["id"].get<std::string>().c_str(),
        vardict({{"description", g_variant_new_string(shortcut.value("description", std::string()).c_str())},
                 {"trigger_description",
                  g_variant_new_string(trigger.empty() ? "" : fmt::format("Press {}", trigger).c_str())}}));
  }
  return g_variant_builder_end(&list);
}

void global_shortcuts_method(GDBusConnection*, const char* sender, const char*, const char* interface,
                             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  g_portal.spoken_senders.insert(sender);
  Json entry = {{"interface", interface}, {"method", method}, {"arguments", to_json(parameters)}};
  g_portal.record(entry);
  if (std::strcmp(method, "CreateSession") == 0) {
    answer_create_session(invocation, sender, interface, parameters);
    return;
  }
  const char* path = nullptr;
  g_variant_get_child(parameters, 0, "&o", &path);
  Session* session = owned_session(sender, path, invocation);
  if (session == nullptr) return;
  GVariant* options = g_variant_get_child_value(parameters, std::strcmp(method, "BindShortcuts") == 0 ? 3 : 1);
  if (std::strcmp(method, "BindShortcuts") == 0) {
    if (session->bound) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                 "Shortcuts were already bound");
      g_variant_unref(options);
      return;
    }
    session->bound = true;
    Json requested = entry["arguments"][1];
    session->shortcuts = Json::array();
    for (const auto& item : requested) {
      Json shortcut = item[1];
      shortcut["id"] = item[0];
      session->shortcuts.push_back(shortcut);
    }
  }
  answer_request(invocation, sender, options, method, vardict({{"shortcuts", bound_list(session->shortcuts)}}));
  g_variant_unref(options);
}

void remote_desktop_method(GDBusConnection*, const char* sender, const char*, const char* interface,
                           const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  g_portal.spoken_senders.insert(sender);
  Json entry = {{"interface", interface}, {"method", method}, {"arguments", to_json(parameters)}};
  if (std::strcmp(method, "CreateSession") == 0) {
    g_portal.record(entry);
    answer_create_session(invocation, sender, interface, parameters);
    return;
  }
  const char* path = nullptr;
  g_variant_get_child(parameters, 0, "&o", &path);
  Session* session = owned_session(sender, path, invocation);
  if (session == nullptr) {
    g_portal.record(entry);
    return;
  }
  if (std::strcmp(method, "SelectDevices") == 0) {
    g_portal.record(entry);
    GVariant* options = g_variant_get_child_value(parameters, 1);
    session->device_types = option_uint(options, "types").value_or(7);
    if (g_portal.remote_desktop_version >= 2) {
      session->persist_mode = option_uint(options, "persist_mode").value_or(0);
      std::string token = option_string(options, "restore_token");
      // A token restores once; the next start hands out a new one.
      if (!token.empty() && g_portal.valid_tokens.erase(token) > 0) session->restored = true;
    }
    answer_request(invocation, sender, options, method, vardict({}));
    g_variant_unref(options);
    return;
  }
  if (std::strcmp(method, "Start") == 0) {
    GVariant* options = g_variant_get_child_value(parameters, 2);
    // A restored session starts without the consent dialog.
    entry["consent_dialog"] = !session->restored;
    g_portal.record(entry);
    session->started = true;
    session->granted = session->device_types & g_portal.granted_devices;
    std::vector<std::pair<const char*, GVariant*>> results = {{"devices", g_variant_new_uint32(session->granted)}};
    if (session->clipboard_requested) {
      session->clipboard_enabled = g_portal.clipboard_granted;
      results.emplace_back("clipboard_enabled", g_variant_new_boolean(session->clipboard_enabled));
    }
    std::string token;
    if (g_portal.remote_desktop_version >= 2 && session->persist_mode != 0) {
      token = fmt::format("restore-{:016x}", g_portal.random());
      g_portal.valid_tokens.insert(token);
      results.emplace_back("restore_token", g_variant_new_string(token.c_str()));
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (auto& [key, value] : results) g_variant_builder_add(&builder, "{sv}", key, value);
    answer_request(invocation, sender, options, method, g_variant_builder_end(&builder));
    g_variant_unref(options);
    return;
  }
  // Notify*: only on a started session that was granted a keyboard.
  g_portal.record(entry);
  bool keyboard = std::strncmp(method, "NotifyKeyboard", 14) == 0;
  if (!session->started || (keyboard && (session->granted & 1) == 0)) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "Session is not allowed to send these events");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* version_property(GDBusConnection*, const char* sender, const char*, const char* interface, const char*,
                           GError**, gpointer) {
  g_portal.spoken_senders.insert(sender);
  if (std::strcmp(interface, "org.freedesktop.portal.RemoteDesktop") == 0) {
    return g_variant_new_uint32(g_portal.remote_desktop_version);
  }
  return g_variant_new_uint32(1);
}

void registry_method(GDBusConnection*, const char* sender, const char*, const char* interface, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  g_portal.record({{"interface", interface}, {"method", method}, {"sender", sender}, {"arguments", to_json(parameters)}});
  if (g_portal.registered_senders.contains(sender)) {
    return g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                         "Connection already associated with an application ID");
  }
  if (g_portal.spoken_senders.contains(sender)) {
    return g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                         "Connection already used before registering");
  }
  g_portal.registered_senders.insert(sender);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void emit_shortcut(const char* signal, const std::string& session, const char* id) {
  auto found = g_portal.sessions.find(session);
  // A signal for a session nobody holds goes to every listener, which must
  // ignore it.
  const char* destination = found != g_portal.sessions.end() ? found->second.owner.c_str() : nullptr;
  g_dbus_connection_emit_signal(g_portal.bus, destination, kObjectPath, "org.freedesktop.portal.GlobalShortcuts",
                                signal,
                                g_variant_new("(ost@a{sv})", session.c_str(), id,
                                              static_cast<guint64>(g_get_real_time()), vardict({})),
                                nullptr);
}


// ---- the clipboard ----

void emit_owner_changed(const std::string& session, const std::vector<std::string>& types, bool session_is_owner) {
  auto found = g_portal.sessions.find(session);
  if (found == g_portal.sessions.end()) return;
  std::vector<const char*> names;
  for (const auto& type : types) names.push_back(type.c_str());
  g_dbus_connection_emit_signal(
      g_portal.bus, found->second.owner.c_str(), kObjectPath, "org.freedesktop.portal.Clipboard",
      "SelectionOwnerChanged",
      g_variant_new("(o@a{sv})", session.c_str(),
                    vardict({{"mime_types", g_variant_new_strv(names.data(), static_cast<gssize>(names.size()))},
                             {"session_is_owner", g_variant_new_boolean(session_is_owner)}})),
      nullptr);
}

// The test's Paste call gets what the session wrote and its verdict once
// both are in: the end of the pipe and SelectionWriteDone (a failure needs
// no end).
void finish_transfer(std::uint32_t serial, bool force = false) {
  auto found = g_portal.transfers.find(serial);
  if (found == g_portal.transfers.end()) return;
  auto& transfer = found->second;
  if (!force && (!transfer.success || (*transfer.success && !transfer.ended))) return;
  if (transfer.watch != 0) g_source_remove(transfer.watch);
  if (transfer.timeout != 0) g_source_remove(transfer.timeout);
  if (transfer.fd >= 0) ::close(transfer.fd);
  if (transfer.success) {
    g_dbus_method_invocation_return_value(
        transfer.asker, g_variant_new("(@ayb)",
                                      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, transfer.bytes.data(),
                                                                transfer.bytes.size(), 1),
                                      *transfer.success));
  } else {
    g_dbus_method_invocation_return_dbus_error(transfer.asker, "org.freedesktop.portal.Error.Failed",
                                               "The session did not answer the transfer");
  }
  g_portal.transfers.erase(found);
}

gboolean read_transfer(gint fd, GIOCondition, gpointer data) {
  auto serial = static_cast<std::uint32_t>(GPOINTER_TO_UINT(data));
  auto found = g_portal.transfers.find(serial);
  if (found == g_portal.transfers.end()) return G_SOURCE_REMOVE;
  auto& transfer = found->second;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      if (transfer.bytes.size() + static_cast<std::size_t>(got) > (256u << 20)) break;
      transfer.bytes.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
    break;
  }
  transfer.watch = 0;
  transfer.ended = true;
  finish_transfer(serial);
  return G_SOURCE_REMOVE;
}

// A stalled reader starts reading late.
gboolean start_reading(gpointer data) {
  auto serial = static_cast<std::uint32_t>(GPOINTER_TO_UINT(data));
  auto found = g_portal.transfers.find(serial);
  if (found != g_portal.transfers.end() && found->second.fd >= 0 && found->second.watch == 0) {
    found->second.watch = g_unix_fd_add(found->second.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                        read_transfer, data);
  }
  return G_SOURCE_REMOVE;
}

void clipboard_method(GDBusConnection*, const char* sender, const char*, const char* interface, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  g_portal.spoken_senders.insert(sender);
  g_portal.record({{"interface", interface}, {"method", method}, {"arguments", to_json(parameters)}});
  const char* path = nullptr;
  g_variant_get_child(parameters, 0, "&o", &path);
  Session* session = owned_session(sender, path, invocation);
  if (session == nullptr) return;
  if (std::strcmp(method, "RequestClipboard") == 0) {
    if (session->interface != "org.freedesktop.portal.RemoteDesktop" || session->started) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.portal.Error.Failed",
          "Clipboard can only be requested before a remote desktop session starts");
      return;
    }
    session->clipboard_requested = true;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (!session->clipboard_enabled) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "Clipboard access was not granted to this session");
    return;
  }
  if (std::strcmp(method, "SetSelection") == 0) {
    GVariant* options = g_variant_get_child_value(parameters, 1);
    std::vector<std::string> types;
    const gchar** names = nullptr;
    if (g_variant_lookup(options, "mime_types", "^a&s", &names)) {
      for (const gchar** name = names; *name != nullptr; ++name) types.emplace_back(*name);
      g_free(names);
    }
    g_variant_unref(options);
    g_portal.selection.owner_session = path;
    g_portal.selection.session_types = types;
    g_portal.selection.formats.clear();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    emit_owner_changed(path, types, true);
    return;
  }
  if (std::strcmp(method, "SelectionWrite") == 0) {
    std::uint32_t serial = 0;
    g_variant_get_child(parameters, 1, "u", &serial);
    auto found = g_portal.transfers.find(serial);
    if (found == g_portal.transfers.end() || found->second.session != path || found->second.fd >= 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                 "No such transfer");
      return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed", "No pipe");
      return;
    }
    GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the write end
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
    g_object_unref(list);
    found->second.fd = fds[0];
    g_timeout_add(found->second.stall_ms, start_reading, GUINT_TO_POINTER(serial));
    return;
  }
  if (std::strcmp(method, "SelectionWriteDone") == 0) {
    std::uint32_t serial = 0;
    gboolean success = FALSE;
    g_variant_get(parameters, "(&oub)", nullptr, &serial, &success);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    auto found = g_portal.transfers.find(serial);
    if (found != g_portal.transfers.end() && found->second.session == path) {
      found->second.success = success != FALSE;
      finish_transfer(serial);
    }
    return;
  }
  // SelectionRead: another application's copy, written by the portal.
  const char* mime_type = nullptr;
  g_variant_get_child(parameters, 1, "&s", &mime_type);
  const std::string* bytes = nullptr;
  for (const auto& [type, data] : g_portal.selection.formats) {
    if (type == mime_type) bytes = &data;
  }
  if (!g_portal.selection.owner_session.empty() || bytes == nullptr) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                               "The clipboard holds no such format");
    return;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed", "No pipe");
    return;
  }
  std::thread([data = *bytes, fd = fds[1]] {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t written = ::write(fd, data.data() + done, data.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    ::close(fd);
  }).detach();
  GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[0], 1);  // takes the read end
  g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
  g_object_unref(list);
}

// "An application pastes": the session that owns the clipboard is asked
// for the format, and the control call answers with what it wrote.
void control_paste(GVariant* parameters, GDBusMethodInvocation* invocation) {
  const char* session = nullptr;
  const char* mime_type = nullptr;
  std::uint32_t stall_ms = 0;
  g_variant_get(parameters, "(&o&su)", &session, &mime_type, &stall_ms);
  auto found = g_portal.sessions.find(session);
  if (found == g_portal.sessions.end() || g_portal.selection.owner_session != session) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                               "The session does not own the clipboard");
    return;
  }
  std::uint32_t serial = g_portal.next_serial++;
  auto& transfer = g_portal.transfers[serial];
  transfer.session = session;
  transfer.asker = invocation;
  transfer.stall_ms = stall_ms;
  transfer.timeout = g_timeout_add_seconds(
      20,
      [](gpointer data) -> gboolean {
        auto serial = static_cast<std::uint32_t>(GPOINTER_TO_UINT(data));
        auto found = g_portal.transfers.find(serial);
        if (found != g_portal.transfers.end()) found->second.timeout = 0;
        finish_transfer(serial, true);
        return G_SOURCE_REMOVE;
      },
      GUINT_TO_POINTER(serial));
  g_dbus_connection_emit_signal(g_portal.bus, found->second.owner.c_str(), kObjectPath,
                                "org.freedesktop.portal.Clipboard", "SelectionTransfer",
                                g_variant_new("(osu)", session, mime_type, serial), nullptr);
}

// "Another application copied": its formats become the clipboard, and with
// `announce` every session with clipboard access is told.
void control_other_copied(GVariant* parameters) {
  GVariantIter* formats = nullptr;
  gboolean announce = FALSE;
  g_variant_get(parameters, "(a(say)b)", &formats, &announce);
  g_portal.selection.owner_session.clear();
  g_portal.selection.session_types.clear();
  g_portal.selection.formats.clear();
  std::vector<std::string> types;
  const char* type = nullptr;
  GVariant* bytes = nullptr;
  while (g_variant_iter_next(formats, "(&s@ay)", &type, &bytes)) {
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(bytes, &size, 1);
    g_portal.selection.formats.emplace_back(type, std::string(static_cast<const char*>(data), size));
    types.emplace_back(type);
    g_variant_unref(bytes);
  }
  g_variant_iter_free(formats);
  if (!announce) return;
  for (const auto& [path, session] : g_portal.sessions) {
    if (session.clipboard_enabled) emit_owner_changed(path, types, false);
  }
}

void control_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "Activate") == 0 || std::strcmp(method, "Deactivate") == 0) {
    const char* session = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&s)", &session, &id);
    emit_shortcut(std::strcmp(method, "Activate") == 0 ? "Activated" : "Deactivated", session, id);
  } else if (std::strcmp(method, "CloseSession") == 0) {
    const char* path = nullptr;
    g_variant_get(parameters, "(&o)", &path);
    auto found = g_portal.sessions.find(path);
    if (found != g_portal.sessions.end()) {
      g_dbus_connection_emit_signal(g_portal.bus, found->second.owner.c_str(), path, "org.freedesktop.portal.Session",
                                    "Closed", g_variant_new("(@a{sv})", vardict({})), nullptr);
      g_dbus_connection_unregister_object(g_portal.bus, found->second.registration);
      g_portal.sessions.erase(found);
    }
  } else if (std::strcmp(method, "SetResponse") == 0) {
    const char* name = nullptr;
    std::uint32_t code = 0;
    g_variant_get(parameters, "(&su)", &name, &code);
    g_portal.scripted_responses[name] = code;
  } else if (std::strcmp(method, "SetGrantedDevices") == 0) {
    g_variant_get(parameters, "(u)", &g_portal.granted_devices);
  } else if (std::strcmp(method, "SetClipboardGranted") == 0) {
    gboolean granted = TRUE;
    g_variant_get(parameters, "(b)", &granted);
    g_portal.clipboard_granted = granted != FALSE;
  } else if (std::strcmp(method, "Paste") == 0) {
    control_paste(parameters, invocation);  // answered once the session has written
    return;
  } else if (std::strcmp(method, "OtherCopied") == 0) {
    control_other_copied(parameters);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kGlobalShortcutsVTable{global_shortcuts_method, version_property, nullptr, {}};
const GDBusInterfaceVTable kRemoteDesktopVTable{remote_desktop_method, version_property, nullptr, {}};
const GDBusInterfaceVTable kRegistryVTable{registry_method, version_property, nullptr, {}};
const GDBusInterfaceVTable kClipboardVTable{clipboard_method, version_property, nullptr, {}};
const GDBusInterfaceVTable kControlVTable{control_method, nullptr, nullptr, {}};

// Returns false when the node does not describe the interface.
bool load_interface(const std::string& name, GDBusNodeInfo* node) {
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, name.c_str());
  if (info == nullptr) return false;
  // The lookup only lends the description. Our own reference keeps it alive after the caller
  // releases the node.
  g_portal.interfaces[name] = g_dbus_interface_info_ref(info);
  return true;
}

std::string packaged_interface_file(const std::string& name) { return fmt::format("{}/{}.xml", kInterfaceDir, name); }

bool load_packaged_interface(const std::string& name) {
  std::string file = packaged_interface_file(name);
  gchar* xml = nullptr;
  GError* error = nullptr;
  if (!g_file_get_contents(file.c_str(), &xml, nullptr, &error)) {
    std::fprintf(stderr, "scripted_portal: %s\n", error->message);
    return false;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
  g_free(xml);
  if (node == nullptr) {
    std::fprintf(stderr, "scripted_portal: %s: %s\n", file.c_str(), error->message);
    return false;
  }
  bool found = load_interface(name, node);
  g_dbus_node_info_unref(node);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const char* journal = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--journal" && i + 1 < argc) journal = argv[++i];
    else if (arg == "--without" && i + 1 < argc) g_portal.without.insert(argv[++i]);
    else if (arg == "--remote-desktop-version" && i + 1 < argc) g_portal.remote_desktop_version = std::stoul(argv[++i]);
    else {
      std::fprintf(stderr, "usage: scripted_portal --journal FILE [--without NAME] [--remote-desktop-version N]\n");
      return 2;
    }
  }
  if (journal == nullptr) return 2;
  g_portal.journal = std::fopen(journal, "a");
  if (g_portal.journal == nullptr) return 1;

  for (const char* name : {"org.freedesktop.portal.GlobalShortcuts", "org.freedesktop.portal.RemoteDesktop",
                           "org.freedesktop.portal.Request", "org.freedesktop.portal.Session"}) {
    if (!load_packaged_interface(name)) return 1;
  }
  GDBusNodeInfo* own = g_dbus_node_info_new_for_xml(kOwnInterfaces, nullptr);
  load_interface("org.freedesktop.host.portal.Registry", own);
  load_interface("app.dorvel.ScriptedPortal", own);
  const std::string clipboard = "org.freedesktop.portal.Clipboard";
  if (g_file_test(packaged_interface_file(clipboard).c_str(), G_FILE_TEST_EXISTS)) {
    if (!load_packaged_interface(clipboard)) return 1;
  } else {
    load_interface(clipboard, own);
  }

  GError* error = nullptr;
  g_portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (g_portal.bus == nullptr) {
    std::fprintf(stderr, "scripted_portal: %s\n", error->message);
    return 1;
  }
  auto export_interface = [&](const char* path, const char* name, const GDBusInterfaceVTable* table) {
    if (g_portal.without.contains(std::strrchr(name, '.') + 1)) return;
    g_dbus_connection_register_object(g_portal.bus, path, g_portal.interfaces[name], table, nullptr, nullptr, nullptr);
  };
  export_interface(kObjectPath, "org.freedesktop.portal.GlobalShortcuts", &kGlobalShortcutsVTable);
  export_interface(kObjectPath, "org.freedesktop.portal.RemoteDesktop", &kRemoteDesktopVTable);
  export_interface(kObjectPath, "org.freedesktop.host.portal.Registry", &kRegistryVTable);
  export_interface(kObjectPath, "org.freedesktop.portal.Clipboard", &kClipboardVTable);
  export_interface(kControlPath, "app.dorvel.ScriptedPortal", &kControlVTable);

  // The name last: once a client sees it, every object is there.
  GVariant* owned = g_dbus_connection_call_sync(
      g_portal.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kBusName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (owned == nullptr) {
    std::fprintf(stderr, "scripted_portal: %s\n", error->message);
    return 1;
  }
  g_variant_unref(owned);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
