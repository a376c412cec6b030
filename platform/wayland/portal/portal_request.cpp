#include "platform/wayland/portal/portal_request.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "core/try.hpp"

namespace dorvel::portal {

namespace {

// Takes ownership of the error and frees it, so callers must not touch it afterwards. Stripping
// removes the "GDBus.Error:" prefix with the remote error's name.
std::string error_text(GError* error) {
  if (error == nullptr) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// Shared by call_request() and the signal callback. Either `answered` or `timed_out` ends the
// wait.
struct ResponseWait {
  bool answered = false;
  bool timed_out = false;
  std::uint32_t code = 2;
  Variant results;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                 gpointer data) {
  auto* wait = static_cast<std::shared_ptr<ResponseWait>*>(data);
  // A Response of another shape is ignored, so the wait goes on until the limit.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  // `@a{sv}` yields a new reference, which `results` then owns.
  g_variant_get(parameters, "(u@a{sv})", &(*wait)->code, &results);
  (*wait)->results.reset(results);
  (*wait)->answered = true;
}

// GLib calls this some time after the unsubscribe, perhaps when call_request() has already
// returned. That is why each subscription holds its own shared_ptr to the state.
void free_wait(gpointer data) { delete static_cast<std::shared_ptr<ResponseWait>*>(data); }

// Must be called with the context that will be iterated pushed as the thread's default. The path
// is the filter that ties the callback to one request.
guint subscribe_response(GDBusConnection* bus, const std::string& path, const std::shared_ptr<ResponseWait>& wait) {
  return g_dbus_connection_signal_subscribe(bus, kBusName, kRequestInterface, "Response", path.c_str(), nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                            new std::shared_ptr<ResponseWait>(wait), free_wait);
}

}  // namespace

// Makes a bus name fit for an object path, which allows neither ':' nor '.': ":1.42" becomes
// "1_42".
std::string sender_element(std::string_view unique_name) {
  std::string element(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
  for (char& c : element) {
    if (c == '.') c = '_';
  }
  return element;
}

// Must give the same path the portal builds for this sender and token: ":1.42" and "abc" end in
// "request/1_42/abc".
std::string request_path(std::string_view unique_name, std::string_view token) {
  return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender_element(unique_name), token);
}

std::string session_path(std::string_view unique_name, std::string_view token) {
  return fmt::format("/org/freedesktop/portal/desktop/session/{}/{}", sender_element(unique_name), token);
}

std::string new_token() {
  std::random_device random;
  // Joins two 32-bit draws into 64 bits. The padding keeps the length fixed: a value of 255 ends
  // in "00000000000000ff". Letters, digits and '_' are all valid in an object path.
  std::uint64_t value = (static_cast<std::uint64_t>(random()) << 32) | random();
  return fmt::format("dorvel_{:016x}", value);
}

// A null dictionary, a missing key and a value of another type all give an empty Variant, so
// callers need one check only.
Variant lookup(GVariant* dictionary, const char* key, const GVariantType* type) {
  if (dictionary == nullptr) return nullptr;
  return Variant(g_variant_lookup_value(dictionary, key, type));
}

std::string lookup_string(GVariant* dictionary, const char* key) {
  // Portals answer handles as strings or as object paths.
  for (const GVariantType* type : {G_VARIANT_TYPE_STRING, G_VARIANT_TYPE_OBJECT_PATH}) {
    if (Variant value = lookup(dictionary, key, type)) return g_variant_get_string(value.get(), nullptr);
  }
  // An absent key looks the same as an empty string to the caller.
  return {};
}

// Returns a floating reference, which the message tuple it is put into takes over.
GVariant* options_with_token(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

// Blocks for up to 25 s (25000 ms) for the method's own reply; waiting for the user's answer is
// left to call_request(). With a `reply_type`, a reply of another type is an error too; null
// accepts any.
std::expected<Variant, std::string> call_method(GDBusConnection* bus, const char* path, const char* interface,
                                                const char* method, GVariant* arguments,
                                                const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, path, interface, method, arguments, reply_type,
                                                G_DBUS_CALL_FLAGS_NONE, 25000, nullptr, &error);
  if (reply == nullptr) return std::unexpected(fmt::format("{} failed: {}", method, error_text(error)));
  return Variant(reply);
}

// `arguments` must put the token it receives into the "handle_token" option, or the portal cannot
// use the expected path. `limit` starts only after the method call has returned, so the whole can
// take longer than `limit`.
std::expected<Variant, std::string> call_request(GDBusConnection* bus, const char* interface, const char* method,
                                                 const std::function<GVariant*(const std::string& token)>& arguments,
                                                 std::chrono::milliseconds limit) {
  const char* unique_name = g_dbus_connection_get_unique_name(bus);
  if (unique_name == nullptr) return std::unexpected(fmt::format("{} failed: not connected to a message bus", method));
  std::string token = new_token();
  std::string expected_path = request_path(unique_name, token);

  // The Response is delivered to a context of this call alone, which this
  // thread iterates until it arrives.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto wait = std::make_shared<ResponseWait>();
  // Made before the call, since the portal may answer before the call returns. Such a Response
  // waits in the context until the loop below iterates it.
  guint subscription = subscribe_response(bus, expected_path, wait);

  // Every return from here on must run this once, or the thread keeps the private context as its
  // default. It captures `subscription` by reference, so it removes the newer one if the path
  // changes.
  auto finish = [&]() {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  };

  auto reply = call_method(bus, kObjectPath, interface, method, arguments(token), G_VARIANT_TYPE("(o)"));
  if (!reply) {
    finish();
    return std::unexpected(reply.error());
  }
  const char* handle = nullptr;
  g_variant_get(reply->get(), "(&o)", &handle);
  std::string request_handle = handle;
  if (request_handle != expected_path) {
    // Portals before 0.9 chose the path themselves.
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    // Uses the same wait state, so the loop below works alike for either path.
    subscription = subscribe_response(bus, request_handle, wait);
  }

  // The limit is in milliseconds: 30 s becomes 30000.
  GSource* timeout = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timeout,
      [](gpointer data) -> gboolean {
        static_cast<ResponseWait*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      wait.get(), nullptr);
  // Attached to the private context, because a timer on the default context would not wake the
  // loop below.
  g_source_attach(timeout, context);
  while (!wait->answered && !wait->timed_out) g_main_context_iteration(context, TRUE);
  // Also fine after the timer has fired, as destroying a removed source does nothing. It must
  // happen before the wait state goes, because the timer holds a raw pointer to it.
  g_source_destroy(timeout);
  g_source_unref(timeout);

  // Tests the answer rather than the timer, so a Response that arrives together with the timeout
  // still counts.
  if (!wait->answered) {
    // Ends the dialog the portal may still show.
    [[maybe_unused]] auto closed =
        call_method(bus, request_handle.c_str(), kRequestInterface, "Close", nullptr, nullptr);
    finish();
    return std::unexpected(
        fmt::format("{} failed: the desktop portal did not answer within {} s", method, limit.count() / 1000));
  }
  std::uint32_t code = wait->code;
  Variant results = std::move(wait->results);
  finish();
  // The portal's codes: 0 is success, 1 a cancellation by the user, and anything else an end for
  // another reason.
  switch (code) {
    case 0:
      return results;
    case 1:
      return std::unexpected(fmt::format("{} failed: the request was cancelled", method));
    default:
      return std::unexpected(fmt::format("{} failed: the desktop portal ended the request", method));
  }
}

std::expected<void, std::string> create_session(GDBusConnection* bus, const char* interface,
                                                const std::string& session_token, std::chrono::milliseconds limit) {
  auto created = call_request(
      bus, interface, "CreateSession",
      [&](const std::string& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        // The two tokens name different objects: "handle_token" the short-lived request,
        // "session_handle_token" the session that remains.
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
        return g_variant_new("(a{sv})", &options);
      },
      limit);
  if (!created) return std::unexpected(created.error());
  std::string handle = lookup_string(created->get(), "session_handle");
  // The caller may already have subscribed on the predicted path, so a session anywhere else would
  // go unheard. A missing handle reads as an empty string and fails here as well.
  if (handle != session_path(g_dbus_connection_get_unique_name(bus), session_token)) {
    return std::unexpected(fmt::format("CreateSession failed: the portal answered session \"{}\"", handle));
  }
  return {};
}

std::expected<std::uint32_t, std::string> interface_version(GDBusConnection* bus, const char* interface) {
  DORVEL_TRY_LET(auto reply, call_method(bus, kObjectPath, "org.freedesktop.DBus.Properties", "Get",
                                          g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)")));
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  Variant value(boxed);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
    return std::unexpected(fmt::format("the portal's {} version is not a number", interface));
  }
  return g_variant_get_uint32(value.get());
}

namespace {

std::expected<void, std::string> register_once(GDBusConnection* bus, std::string_view app_id) {
  GError* error = nullptr;
  std::string id(app_id);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kObjectPath, "org.freedesktop.host.portal.Registry", "Register",
      g_variant_new("(s@a{sv})", id.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 25000, nullptr, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return {};
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE)) {
    g_error_free(error);
    return {};
  }
  return std::unexpected(fmt::format("Register failed: {}", error_text(error)));
}

}  // namespace

std::expected<void, std::string> register_host_application(GDBusConnection* bus, std::string_view app_id) {
  // A connection is registered once: the portal refuses a second Register,
  // and so does it any Register after the connection's first portal call.
  // Every part of the application (keys, shortcuts) shares the session bus
  // connection, so the first part to speak to the portal registers it and
  // the others get that outcome.
  // The outcome lives on the connection object and goes with it.
  using Outcome = std::expected<void, std::string>;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  constexpr const char* kKey = "dorvel-host-registration";
  if (auto* known = static_cast<Outcome*>(g_object_get_data(G_OBJECT(bus), kKey))) return *known;
  auto* outcome = new Outcome(register_once(bus, app_id));
  g_object_set_data_full(G_OBJECT(bus), kKey, outcome, [](gpointer data) { delete static_cast<Outcome*>(data); });
  return *outcome;
}


namespace {

// Gives the std::function a heap address that fits GLib's user data pointer.
struct Subscriber {
  SignalThread::Handler handler;
};

// Runs on the SignalThread's thread. The parameters are borrowed, so a handler that keeps them
// needs its own reference.
void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer data) {
  static_cast<Subscriber*>(data)->handler(parameters);
}

}  // namespace

SignalThread::SignalThread(GDBusConnection* bus)
    : bus_(bus), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  // Keeps the bus alive for the unsubscribing in the destructor.
  g_object_ref(bus_);
  thread_ = std::thread([this] {
    // subscribe() relies on this: subscriptions made on this thread deliver to this context.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

// Unsubscribes, stops the loop, joins, and only then releases what the thread was using. It must
// not run from a handler, since the thread would have to join itself.
SignalThread::~SignalThread() {
  for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
  // Quit from inside the loop, so a quit that comes before the loop runs is
  // not lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  g_object_unref(bus_);
}

// Blocks until the subscription exists, so a signal sent after it returns is not missed. Called
// before the thread has reached its loop, it waits for the loop to start.
void SignalThread::subscribe(const char* interface, const char* member, const std::string& path, const char* arg0,
                             Handler handler) {
  // A subscription delivers to the thread-default context of the thread
  // that makes it, so it is made on this object's thread.
  struct Job {
    SignalThread* self;
    const char* interface;
    const char* member;
    const std::string* path;
    const char* arg0;
    Handler handler;
    // Carries the subscription id back to the calling thread.
    std::promise<guint> done;
  } job{this, interface, member, &path, arg0, std::move(handler), {}};
  auto done = job.done.get_future();
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        // The handler moves into a Subscriber that GLib owns and deletes through the last argument
        // once the subscription is gone.
        guint id = g_dbus_connection_signal_subscribe(
            job->self->bus_, kBusName, job->interface, job->member, job->path->c_str(), job->arg0,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, new Subscriber{std::move(job->handler)},
            [](gpointer subscriber) { delete static_cast<Subscriber*>(subscriber); });
        job->done.set_value(id);
        return G_SOURCE_REMOVE;
      },
      &job);
  // get() also keeps this stack frame in place while the other thread uses `job`, which points to
  // the caller's strings.
  subscriptions_.push_back(done.get());
}

bool SignalThread::flush(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  GVariant* pong = g_dbus_connection_call_sync(bus_, kBusName, kObjectPath, "org.freedesktop.DBus.Peer", "Ping",
                                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                               static_cast<int>(std::max<std::int64_t>(limit.count(), 1)), nullptr,
                                               nullptr);
  if (pong == nullptr) return false;
  g_variant_unref(pong);
  auto done = std::make_shared<std::promise<void>>();
  auto handled = done->get_future();
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<std::promise<void>>*>(data))->set_value();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<std::promise<void>>(done),
      [](gpointer data) { delete static_cast<std::shared_ptr<std::promise<void>>*>(data); });
  return handled.wait_until(deadline) == std::future_status::ready;
}

}  // namespace dorvel::portal
