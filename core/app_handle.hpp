#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "core/events.hpp"

namespace dorvel {

// Where the application keeps and finds its files.
struct AppPaths {
  // The per-user data directory ($XDG_DATA_HOME/<identifier>); empty when it
  // could not be resolved, with the reason in app_data_error.
  std::filesystem::path app_data_dir;
  std::string app_data_error;
  // The development checkout, beneath which external/whisper.cpp lives.
  std::filesystem::path project_root;

  // The standard locations: XDG data home (else ~/.local/share) and the
  // checkout this binary was built from.
  static AppPaths standard();
};

// The application handle: a cheap, copyable reference to the one running
// application. Commands and background threads reach the data directory and
// the events through it, and it keeps the shared state alive. The platform
// facilities are not here: the composition root hands each function the
// ones it uses.
class AppHandle {
  struct Shared;

 public:
  // `owned` is whatever the handle keeps alive with the application: the
  // shared state its commands and background threads hold references to.
  AppHandle(AppPaths paths, std::shared_ptr<EventSink> events, std::shared_ptr<void> owned = {});

  // A reference that does not keep the application alive, for background
  // watchers that must not hold up its end.
  class Weak {
   public:
    std::optional<AppHandle> lock() const;

   private:
    friend class AppHandle;
    std::weak_ptr<Shared> shared_;
  };
  Weak weak() const;

  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  const std::filesystem::path& project_root() const;

  // To every window; a failure to deliver is ignored.
  void emit(std::string_view event, const Json& payload) const;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) const;

 private:
  explicit AppHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace dorvel
