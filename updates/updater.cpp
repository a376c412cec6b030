#include "updates/updater.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "updates/https_client.hpp"
#include "updates/minisign.hpp"

namespace dorvel {

namespace {

using Fail = std::unexpected<std::string>;

constexpr std::uint64_t kMaxFeedBytes = 64 * 1024;
// Long enough for a large package on a slow line; a transfer that stops
// moving altogether is given up much sooner (HttpsOptions::stall_limit).
constexpr std::chrono::minutes kMaxDownloadTime{60};

Fail check_failed(std::string_view why) { return Fail(fmt::format("Update check failed: {}", why)); }

}  // namespace

std::string_view update_source(const ProductServices& services, const Installation& installation) {
  if (!services.has_update_feed()) return "none";
  switch (installation.kind) {
    case InstallationKind::SystemPackage:
      return "package";
    case InstallationKind::Bundle:
      return "feed";
    case InstallationKind::Other:
      break;
  }
  return "unbundled";
}

void register_update_commands(Dispatcher& dispatcher, ProductServices services, Installation installation) {
  dispatcher.add("update_source", CommandMode::Sync,
                 [source = std::string(update_source(services, installation))](const AppHandle&, const CommandArgs&)
                     -> CommandResult { return Json{{"source", source}}; });
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

std::expected<Json, std::string> Updater::check() {
  {
    // Only what this check finds may be installed after it.
    std::lock_guard lock(mutex_);
    offer_.reset();
  }
  const ProductServices& services = settings_.services;
  const Installation& installation = settings_.installation;
  if (!services.has_update_feed()) return check_failed("this build has no update feed");
  if (installation.kind == InstallationKind::SystemPackage) {
    return check_failed(fmt::format(
        "this copy of Dorvel ({}) was installed as a system package; updates come from the system's package manager",
        installation.executable.string()));
  }
  if (installation.kind != InstallationKind::Bundle) {
    return check_failed(fmt::format("this copy of Dorvel runs from {}, not from an installed bundle, so it cannot update itself",
                                    installation.executable.string()));
  }
  auto key = parse_minisign_public_key(services.update_public_key);
  if (!key) return check_failed(key.error());
  auto current = ReleaseVersion::parse(settings_.current_version);
  if (!current) return check_failed(fmt::format("the running version {} is not a version number", settings_.current_version));

  std::string url = update_feed_url(services.origin, settings_.current_version);
  HttpsOptions options;
  options.trusted_certificates = services.trusted_certificates;
  options.total_limit = services.update_check_limit;
  options.max_bytes = kMaxFeedBytes;
  options.cancel = &cancelled_;
  auto response = https_get(url, options);
  if (!response) return check_failed(fmt::format("{}: {}", url, response.error()));
  if (response->status == 204) return Json(nullptr);
  if (response->status != 200) return check_failed(fmt::format("{} answered HTTP {}", url, response->status));
  auto offer = parse_update_offer(response->body);
  if (!offer) return check_failed(fmt::format("the update feed's answer is not valid: {}", offer.error()));
  // A feed that answers with the running version says there is nothing newer.
  if (offer->version == *current) return Json(nullptr);
  if (offer->version < *current) {
    return check_failed(fmt::format("the feed offers version {}, which is not newer than the running version {}",
                                    offer->version.text(), current->text()));
  }
  // An update installed before (by this process or another) waits for the
  // next start; an offer that is not newer than it would only step back.
  if (auto installed = current_version(installation); installed && *installed > *current && offer->version <= *installed) {
    return check_failed(fmt::format(
        "the feed offers version {}, but version {} is already installed and starts at the next restart",
        offer->version.text(), installed->text()));
  }
  Json info = {{"version", offer->version.text()},
               {"currentVersion", settings_.current_version},
               {"notes", offer->notes},
               {"date", offer->date}};
  std::lock_guard lock(mutex_);
  offer_ = std::move(*offer);
  return info;
}

std::expected<void, std::string> Updater::download_and_install(const std::function<void(const Json&)>& on_event) {
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy, so a check() running meanwhile can drop or replace offer_ without touching
    // this install. If the install fails, offer_ is not cleared here and a retry needs no new
    // check.
    offer = offer_;
  }
  if (!offer) return Fail(std::string("Update install failed: no update was found to install"));
  return install_offer(*offer, on_event);
}

std::expected<void, std::string> Updater::install_offer(const UpdateOffer& offer,
                                                        const std::function<void(const Json&)>& on_event) {
  const Installation& installation = settings_.installation;
  // Held until this function returns, so download, verification and install all happen under one
  // lock.
  auto lock = lock_installation(installation);
  if (!lock) return Fail(fmt::format("Update install failed: {}", lock.error()));
  auto download = create_download_file(installation);
  if (!download) return Fail(fmt::format("Update download failed: {}", download.error()));
  auto& [file, path] = *download;
  // Deletes the download on every way out, success included, as the bundle has been unpacked by
  // then. It refers to the path inside `download`, so it must be declared after it to be destroyed
  // before it.
  struct RemoveOnExit {
    const std::filesystem::path& path;
    ~RemoveOnExit() { ::unlink(path.c_str()); }
  } remove_download{path};

  // Pieces are added up and reported in batches.
  std::uint64_t unreported = 0;
  auto last_report = std::chrono::steady_clock::now();
  auto flush = [&] {
    // Without this test the last flush could send a Progress event of zero bytes.
    if (unreported == 0) return;
    on_event({{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
    unreported = 0;
    last_report = std::chrono::steady_clock::now();
  };
  DownloadObserver observer;
  observer.started = [&](std::optional<std::uint64_t> length) {
    Json data = Json::object();
    // An unknown or zero length is left out, so a listener must cope with a Started event that has
    // no contentLength.
    if (length && *length > 0) data["contentLength"] = *length;
    on_event({{"event", "Started"}, {"data", data}});
  };
  // With an interval of 100 ms and pieces of 16 KB at 40, 80 and 110 ms, the first two are only
  // added up and the third sends one event for 48 KB.
  observer.received = [&](std::size_t chunk) {
    unreported += chunk;
    if (std::chrono::steady_clock::now() - last_report >= settings_.progress_interval) flush();
  };
  HttpsOptions options;
  options.trusted_certificates = settings_.services.trusted_certificates;
  options.max_bytes = settings_.max_package_bytes;
  options.total_limit = kMaxDownloadTime;
  options.cancel = &cancelled_;
  auto downloaded = https_download(offer.url, file.get(), options, observer);
  if (!downloaded) return Fail(fmt::format("Update download failed: {}: {}", offer.url, downloaded.error()));
  // Sends what the interval held back, so the reported lengths add up to the whole package before
  // Finished.
  flush();
  // Write errors that the system has put off until now show up here, before the file is read back
  // for verification.
  if (::fsync(file.get()) != 0) return Fail(fmt::format("Update download failed: could not write {}", path.string()));
  // Finished speaks of the download alone; the signature check and the install can still fail
  // after it.
  on_event({{"event", "Finished"}});

  auto key = parse_minisign_public_key(settings_.services.update_public_key);
  if (!key) return Fail(fmt::format("Update signature check failed: {}", key.error()));
  // Must come before install_bundle, which unpacks the package and runs its program.
  if (auto verified = verify_minisign(path, offer.signature, *key); !verified) {
    return Fail(fmt::format("Update signature check failed for {}: {}", offer.url, verified.error()));
  }
  auto installed = install_bundle(installation, path, offer.version);
  if (!installed) return Fail(fmt::format("Update install failed: {}", installed.error()));
  // Taken only after the install is done. Clearing the offer means another install needs a new
  // check() first.
  std::lock_guard guard(mutex_);
  installed_ = *installed;
  offer_.reset();
  return {};
}

// Empty until an install has succeeded. A later check() does not clear it. The path is copied
// while the lock is held.
std::optional<std::filesystem::path> Updater::installed_executable() const {
  std::lock_guard lock(mutex_);
  return installed_;
}

}  // namespace dorvel
