#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/product_services.hpp"
#include "updates/installation.hpp"
#include "updates/update_feed.hpp"

namespace dorvel {

struct UpdaterSettings {
  ProductServices services;
  Installation installation;
  std::string current_version;
  std::uint64_t max_package_bytes = std::uint64_t{1} << 30;
  // Download progress is reported at most this often (the pieces in between
  // are added up), so a fast transfer does not flood the page.
  std::chrono::milliseconds progress_interval{100};
};

// Where this copy's updates come from, for the updates panel to say before
// anyone presses Check: "feed" (a per-user bundle of a build with a feed:
// Check can update it), "package" (a system package: its package manager
// updates it), "unbundled" (a copy in a build folder, which cannot replace
// itself) or "none" (a build without an update feed).
std::string_view update_source(const ProductServices& services, const Installation& installation);

class Dispatcher;
// update_source (no arguments): {"source": one of the above}.
void register_update_commands(Dispatcher& dispatcher, ProductServices services, Installation installation);

// The user-started update: ask the feed, then download, verify and install
// what it offers. Both steps block; the shell runs them on a worker thread.
// Failures are texts that say which step failed and why.
class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // The update on offer as {"version", "currentVersion", "notes", "date"}, or
  // null when the running version is the latest (the feed answers 204, or
  // offers the running version). Remembered for the install. An older
  // version is refused: no downgrade.
  std::expected<Json, std::string> check();

  // Downloads, verifies and installs the update found by the last check.
  // `on_event` receives {"event": "Started", "data": {"contentLength": n}}
  // (the key only when the length is known), {"event": "Progress", "data":
  // {"chunkLength": n}} and {"event": "Finished"} once the download is
  // complete; verification and installation follow before this returns.
  std::expected<void, std::string> download_and_install(const std::function<void(const Json&)>& on_event);

  // The executable of the version installed by this process, if any: what a
  // restart must start.
  std::optional<std::filesystem::path> installed_executable() const;

  // Stops a transfer that is running (the application is quitting).
  void cancel() { cancelled_ = true; }

 private:
  std::expected<void, std::string> install_offer(const UpdateOffer& offer,
                                                 const std::function<void(const Json&)>& on_event);

  UpdaterSettings settings_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  std::optional<UpdateOffer> offer_;
  std::optional<std::filesystem::path> installed_;
};

}  // namespace dorvel
