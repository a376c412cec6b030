#include "shell/bridge_router.hpp"

#include <exception>
#include <variant>

#include <fmt/format.h>

#include "core/app_info.hpp"
#include "core/try.hpp"
#include "core/window_ops.hpp"
#include "core/windows.hpp"
#include "updates/updater.hpp"

namespace dorvel {

// ---- events ----

void ShellEventSink::attach(std::weak_ptr<ShellHost> host) {
  std::lock_guard lock(mutex_);
  host_ = std::move(host);
}

void ShellEventSink::emit(std::string_view event, const Json& payload) {
  send(std::nullopt, bridge_event(event, payload));
}

void ShellEventSink::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  send(std::string(label), bridge_event(event, payload));
}

namespace {

// UI thread.
void deliver_to(ShellHost& host, const std::optional<std::string>& label, const Json& message) {
  if (label) {
    host.deliver(*label, message);
    return;
  }
  for (const auto& each : host.window_labels()) host.deliver(each, message);
}

// Any thread: the message reaches the page on the UI thread, or nowhere when
// the windows are gone.
void deliver_later(const std::weak_ptr<ShellHost>& target, std::optional<std::string> label, Json message) {
  auto host = target.lock();
  if (!host) return;
  host->post([target, label = std::move(label), message = std::move(message)] {
    if (auto host = target.lock()) deliver_to(*host, label, message);
  });
}

}  // namespace

void ShellEventSink::send(std::optional<std::string> label, Json message) {
  std::weak_ptr<ShellHost> target;
  {
    std::lock_guard lock(mutex_);
    target = host_;
  }
  deliver_later(target, std::move(label), std::move(message));
}

// ---- the router ----

BridgeRouter::BridgeRouter(AppHandle app, std::shared_ptr<const Dispatcher> dispatcher, std::weak_ptr<ShellHost> host,
                           ShellFacilities facilities)
    : app_(std::move(app)),
      dispatcher_(std::move(dispatcher)),
      host_(std::move(host)),
      facilities_(std::move(facilities)) {}

BridgeRouter::~BridgeRouter() { stop(std::chrono::milliseconds(0)); }

void BridgeRouter::stop(std::chrono::milliseconds patience) {
  if (updater_) updater_->cancel();
  if (update_worker_.joinable()) update_worker_.join();
  commands_.stop(patience);
}

void BridgeRouter::set_global_shortcuts(std::shared_ptr<GlobalShortcuts> shortcuts) {
  shortcuts_ = std::move(shortcuts);
}

void BridgeRouter::set_updater(std::shared_ptr<Updater> updater) { updater_ = std::move(updater); }

GlobalShortcuts::Listener BridgeRouter::shortcut_listener() const {
  return [host = host_](const std::string& label, const std::string& accelerator, bool pressed) {
    deliver_later(host, label, bridge_shortcut(accelerator, pressed));
  };
}

void BridgeRouter::reply(const std::string& label, std::int64_t id, const std::expected<Json, std::string>& result) {
  if (auto host = host_.lock()) host->deliver(label, bridge_reply(id, result));
}

void BridgeRouter::on_message(const std::string& label, std::string_view page_token, std::string_view text) {
  auto parsed = parse_bridge_message(text, page_token);
  if (!parsed) {
    if (parsed.error().id) reply(label, *parsed.error().id, std::unexpected(parsed.error().error));
    return;
  }
  // This runs on the UI thread: whatever a request throws (memory exhausted,
  // say) becomes its reply rather than the end of the application, and the
  // page's promise is settled either way.
  try {
    handle(label, *parsed);
  } catch (const std::exception& error) {
    reply(label, parsed->id, std::unexpected(fmt::format("Bridge request failed: {}", error.what())));
  }
}

namespace {
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// clang 16 does not deduce an aggregate's arguments by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

void BridgeRouter::handle(const std::string& label, const BridgeRequest& request) {
  const std::int64_t id = request.id;
  std::visit(Overloaded{
                 [&](const InvokeCall& call) { invoke(label, id, call); },
                 [&](const EmitCall& call) { emit(label, id, call); },
                 [&](const WindowCall& call) { reply(label, id, window(label, call)); },
                 [&](const MonitorsCall& call) { reply(label, id, monitors(call)); },
                 [&](const AppCall& call) { reply(label, id, Json(app_answer(call.op))); },
                 [&](const ShortcutCall& call) { shortcut(label, id, call); },
                 [&](const UpdaterCall& call) { update(label, id, call); },
                 [&](const RestartCall&) { reply(label, id, restart()); },
             },
             request.call);
}

std::string BridgeRouter::app_answer(AppOp op) {
  switch (op) {
    case AppOp::Name:
      return app_info::kProductName;
    case AppOp::Version:
      return std::string(app_info::version());
    case AppOp::Identifier:
      return app_info::kIdentifier;
  }
  return {};
}

// Commands run on the command thread, one at a time in arrival order; the
// reply is handed back to the UI thread for the page that asked.
void BridgeRouter::invoke(const std::string& label, std::int64_t id, const InvokeCall& call) {
  commands_.post([app = app_, dispatcher = dispatcher_, host = host_, label, id, command = call.command,
                  args = call.args] {
    dispatcher->dispatch(app, command, args, [host, label, id](CommandResult result) {
      deliver_later(host, label, bridge_reply(id, result));
    });
  });
}

void BridgeRouter::emit(const std::string& label, std::int64_t id, const EmitCall& call) {
  if (auto host = host_.lock()) deliver_to(*host, call.target, bridge_event(call.event, call.payload));
  reply(label, id, Json(nullptr));
}

std::expected<Json, std::string> BridgeRouter::window(const std::string& caller, const WindowCall& call) {
  auto host = host_.lock();
  if (!host) return std::unexpected(std::string("The windows are gone"));
  const auto& decoded = call.op;
  if (!decoded && decoded.error().reason == WindowOpRejection::Reason::NotPermitted) {
    return std::unexpected(decoded.error().error);
  }
  if (decoded && std::holds_alternative<ListWindows>(*decoded)) {
    Json labels = Json::array();
    for (const auto& each : host->window_labels()) labels.push_back(each);
    return labels;
  }
  // The caller's own window unless the page names another.
  const std::string target = call.label.value_or(caller);
  if (!host->has_window(target)) return std::unexpected(window_not_found(target));
  if (!decoded) return std::unexpected(decoded.error().error);
  if (const auto* change = std::get_if<WindowChange>(&*decoded)) {
    host->change_window(target, *change);
    return Json(nullptr);
  }
  return window_answer_json(host->query_window(target, std::get<WindowQuery>(*decoded)));
}

std::expected<Json, std::string> BridgeRouter::monitors(const MonitorsCall& call) {
  if (!facilities_.monitors) return std::unexpected(std::string("Monitors are not available"));
  Monitors& monitors = *facilities_.monitors;
  switch (call.op) {
    case MonitorsOp::Primary: {
      auto primary = monitors.primary();
      return primary ? monitor_json(*primary) : Json(nullptr);
    }
    case MonitorsOp::All: {
      Json list = Json::array();
      for (const auto& monitor : monitors.all()) list.push_back(monitor_json(monitor));
      return list;
    }
    case MonitorsOp::CursorPosition:
      return window_answer_json(monitors.cursor_position());
    case MonitorsOp::At: {
      auto found = monitor_at(monitors.all(), call.x, call.y);
      return found ? monitor_json(*found) : Json(nullptr);
    }
  }
  return Json(nullptr);
}

void BridgeRouter::shortcut(const std::string& label, std::int64_t id, const ShortcutCall& call) {
  if (!shortcuts_) return reply(label, id, std::unexpected(std::string("Global shortcuts are not available")));
  switch (call.op) {
    case ShortcutOp::IsRegistered: {
      auto registered = shortcuts_->is_registered(call.accelerator);
      if (!registered) return reply(label, id, std::unexpected(registered.error()));
      return reply(label, id, Json(*registered));
    }
    case ShortcutOp::Unregister: {
      auto done = shortcuts_->unregister(call.accelerator);
      if (!done) return reply(label, id, std::unexpected(done.error()));
      return reply(label, id, Json(nullptr));
    }
    case ShortcutOp::Register:
      // The desktop may ask the user first: the answer can come later and
      // from another thread.
      return shortcuts_->register_shortcut(label, call.accelerator,
                                           [host = host_, label, id](std::expected<void, std::string> done) {
                                             std::expected<Json, std::string> result = Json(nullptr);
                                             if (!done) result = std::unexpected(done.error());
                                             deliver_later(host, label, bridge_reply(id, result));
                                           });
  }
}

// A check or an install takes seconds to minutes, so it runs on a worker of
// its own: commands and windows stay responsive meanwhile. One at a time,
// and for the main window only, whose updates panel is the only caller.
void BridgeRouter::update(const std::string& label, std::int64_t id, const UpdaterCall& call) {
  if (label != kMainWindowLabel) {
    return reply(label, id, std::unexpected(std::string("The updater is available to the main window only")));
  }
  if (!updater_ || update_busy_.exchange(true)) {
    return reply(label, id, std::unexpected(std::string("An update check or install is already running")));
  }
  if (update_worker_.joinable()) update_worker_.join();
  update_worker_ = std::thread([this, updater = updater_, host = host_, label, id, op = call.op] {
    std::expected<Json, std::string> result;
    if (op == UpdaterOp::Check) {
      result = updater->check();
    } else {
      auto done = updater->download_and_install(
          [&](const Json& event) { deliver_later(host, label, bridge_updater_event(id, event)); });
      if (done) {
        result = Json(nullptr);
      } else {
        result = std::unexpected(done.error());
      }
    }
    update_busy_ = false;
    deliver_later(host, label, bridge_reply(id, result));
  });
}

std::expected<Json, std::string> BridgeRouter::restart() {
  if (!facilities_.restart) return std::unexpected(std::string("Failed to restart: not available"));
  // After an update the new version is what starts.
  auto installed = updater_ ? updater_->installed_executable() : std::nullopt;
  DORVEL_TRY(facilities_.restart->restart(installed));
  return Json(nullptr);
}

}  // namespace dorvel
