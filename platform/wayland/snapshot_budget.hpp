#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace dorvel {

// The time and bytes left for reading the earlier contents of one paste,
// format by format (clipboard_limits): each read gets at most its own limit
// and what is left of the whole.
class SnapshotBudget {
 public:
  SnapshotBudget();
  // How long the next read may take; zero once the time is up.
  std::chrono::milliseconds next_read() const;
  // Reads the format `type` from `fd` to its end within the budget. The
  // error is the cause ("the clipboard holds more than 64 MiB").
  std::expected<std::string, std::string> read(int fd, std::string_view type);

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::size_t bytes_ = 0;
};

}  // namespace dorvel
