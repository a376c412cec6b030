#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_handle.hpp"
#include "core/bridge_protocol.hpp"
#include "core/command_thread.hpp"
#include "core/dispatcher.hpp"
#include "core/events.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/monitors.hpp"
#include "shell/restart.hpp"
#include "shell/shell_host.hpp"

namespace dorvel {

class Updater;

// Events from the core go to the pages; until the windows exist they have
// nowhere to go and are dropped. May be used from any thread.
class ShellEventSink final : public EventSink {
 public:
  void attach(std::weak_ptr<ShellHost> host);
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;

 private:
  void send(std::optional<std::string> label, Json message);
  std::mutex mutex_;
  std::weak_ptr<ShellHost> host_;
};

// What the router reaches besides the windows. Shortcuts and the updater
// arrive later, during setup (set_global_shortcuts, set_updater).
struct ShellFacilities {
  std::shared_ptr<Monitors> monitors;
  std::shared_ptr<Restart> restart;
};

// Answers the pages' bridge messages (docs/bridge.md): each message is read,
// checked against its window's token and handled by its kind, and every id
// the page can be answered on is answered exactly once, to that page only.
// Commands run on a command thread of the router's own, one at a time in
// arrival order; a check or install of an update on a worker of its own.
// Everything but stop() and the shortcut listener runs on the UI thread.
class BridgeRouter {
 public:
  BridgeRouter(AppHandle app, std::shared_ptr<const Dispatcher> dispatcher, std::weak_ptr<ShellHost> host,
               ShellFacilities facilities);
  ~BridgeRouter();
  BridgeRouter(const BridgeRouter&) = delete;
  BridgeRouter& operator=(const BridgeRouter&) = delete;

  // One message the page of window `label` posted; `page_token` is the secret
  // that window's bridge script was given.
  void on_message(const std::string& label, std::string_view page_token, std::string_view text);

  void set_global_shortcuts(std::shared_ptr<GlobalShortcuts> shortcuts);
  // Where a GlobalShortcuts backend reports presses: to the page that
  // registered the shortcut, on the UI thread. Any thread.
  GlobalShortcuts::Listener shortcut_listener() const;

  void set_updater(std::shared_ptr<Updater> updater);
  std::shared_ptr<Updater> updater() const { return updater_; }

  // Stops taking work: cancels a running update transfer and waits for it,
  // then gives the command being run at most `patience` to finish.
  void stop(std::chrono::milliseconds patience);

 private:
  void handle(const std::string& label, const BridgeRequest& request);
  void reply(const std::string& label, std::int64_t id, const std::expected<Json, std::string>& result);
  void invoke(const std::string& label, std::int64_t id, const InvokeCall& call);
  void emit(const std::string& label, std::int64_t id, const EmitCall& call);
  std::expected<Json, std::string> window(const std::string& caller, const WindowCall& call);
  std::expected<Json, std::string> monitors(const MonitorsCall& call);
  void shortcut(const std::string& label, std::int64_t id, const ShortcutCall& call);
  void update(const std::string& label, std::int64_t id, const UpdaterCall& call);
  static std::string app_answer(AppOp op);
  std::expected<Json, std::string> restart();

  AppHandle app_;
  std::shared_ptr<const Dispatcher> dispatcher_;
  std::weak_ptr<ShellHost> host_;
  ShellFacilities facilities_;
  std::shared_ptr<GlobalShortcuts> shortcuts_;
  std::shared_ptr<Updater> updater_;
  std::atomic<bool> update_busy_{false};
  std::thread update_worker_;
  CommandThread commands_;
};

}  // namespace dorvel
