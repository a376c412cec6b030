#include "core/app_handle.hpp"


namespace dorvel {

struct AppHandle::Shared {
  AppPaths paths;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<void> owned;
};

AppHandle::AppHandle(AppPaths paths, std::shared_ptr<EventSink> events, std::shared_ptr<void> owned)
    : shared_(std::make_shared<Shared>()) {
  shared_->paths = std::move(paths);
  shared_->events = std::move(events);
  shared_->owned = std::move(owned);
}

AppHandle::Weak AppHandle::weak() const {
  Weak weak;
  weak.shared_ = shared_;
  return weak;
}

std::optional<AppHandle> AppHandle::Weak::lock() const {
  auto shared = shared_.lock();
  if (!shared) return std::nullopt;
  return AppHandle(std::move(shared));
}

std::expected<std::filesystem::path, std::string> AppHandle::app_data_dir() const {
  if (shared_->paths.app_data_dir.empty()) {
    // An empty path with no recorded reason still yields a readable error.
    return std::unexpected(shared_->paths.app_data_error.empty() ? std::string("unknown data directory")
                                                                  : shared_->paths.app_data_error);
  }
  return shared_->paths.app_data_dir;
}

const std::filesystem::path& AppHandle::project_root() const { return shared_->paths.project_root; }

void AppHandle::emit(std::string_view event, const Json& payload) const {
  // A null sink is allowed; the event is then dropped silently.
  if (shared_->events) shared_->events->emit(event, payload);
}

void AppHandle::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  if (shared_->events) shared_->events->emit_to(label, event, payload);
}

}  // namespace dorvel
