#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dorvel::portal {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The path element a portal derives from a caller's unique bus name:
// ":1.42" gives "1_42".
std::string sender_element(std::string_view unique_name);
std::string request_path(std::string_view unique_name, std::string_view token);
std::string session_path(std::string_view unique_name, std::string_view token);
// A fresh handle token: unique, not guessable, valid as a path element.
std::string new_token();

// Calls a portal method that answers through a Request object and waits for
// its Response (the user may be answering a dialog meanwhile). The Response
// is subscribed to before the call, so it cannot be missed. `arguments`
// builds the call's arguments around the handle token it must carry. Returns
// the Response's results (a{sv}) when the request was carried out; a
// cancelled, ended or unanswered request is an error naming `method`.
std::expected<Variant, std::string> call_request(GDBusConnection* bus, const char* interface, const char* method,
                                                 const std::function<GVariant*(const std::string& token)>& arguments,
                                                 std::chrono::milliseconds limit);

// A plain method call on the portal object; the error names `method`.
std::expected<Variant, std::string> call_method(GDBusConnection* bus, const char* path, const char* interface,
                                                const char* method, GVariant* arguments,
                                                const GVariantType* reply_type = nullptr);

// The version the portal offers of an interface; an error when it does not
// offer it at all (no backend of this desktop implements it).
std::expected<std::uint32_t, std::string> interface_version(GDBusConnection* bus, const char* interface);

// Tells the portal which application this unsandboxed process is (its
// desktop-file id), which portals that identify host applications this way
// need before any other call. Portals too old for that have nothing to tell
// and are not an error.
std::expected<void, std::string> register_host_application(GDBusConnection* bus, std::string_view app_id);

// A value of a results dictionary; a string value, empty when missing.
Variant lookup(GVariant* dictionary, const char* key, const GVariantType* type);
std::string lookup_string(GVariant* dictionary, const char* key);

// Options (a{sv}) carrying only the request's handle token.
GVariant* options_with_token(const std::string& token);

// Creates a session of `interface` (CreateSession) whose handle is
// session_path(our unique name, `session_token`), and checks the portal
// answered that handle, on which the caller has already subscribed.
std::expected<void, std::string> create_session(GDBusConnection* bus, const char* interface,
                                                const std::string& session_token, std::chrono::milliseconds limit);

// A thread of its own where a portal session's signals arrive, so they do
// not depend on anyone running the default main loop. Handlers run on that
// thread; subscriptions end when this ends.
class SignalThread {
 public:
  using Handler = std::function<void(GVariant* parameters)>;
  explicit SignalThread(GDBusConnection* bus);
  ~SignalThread();
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  // Signals from the portal's bus name only; `arg0` filters on the first
  // argument when given and a string (not an object path).
  void subscribe(const char* interface, const char* member, const std::string& path, const char* arg0,
                 Handler handler);

  // Waits until the signals the portal sent before this call have been
  // handled: a round trip to the portal (one sender's messages arrive in
  // order), then one through this thread's queue. False when either took
  // longer than `limit`.
  bool flush(std::chrono::milliseconds limit);

 private:
  GDBusConnection* bus_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::vector<guint> subscriptions_;
};

}  // namespace dorvel::portal
