#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace dorvel {

// Starting the application afresh, as after an update.
class Restart {
 public:
  virtual ~Restart() = default;
  // Replaces this process with a new start of `executable` (this same
  // program when none is given) with the command line this one had. What
  // this process holds (its key grabs, its single-instance name, its windows)
  // is gone before the new one asks for it. Returns only on failure.
  virtual std::expected<void, std::string> restart(const std::optional<std::filesystem::path>& executable) = 0;
};

}  // namespace dorvel
