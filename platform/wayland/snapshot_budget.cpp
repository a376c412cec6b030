#include "platform/wayland/snapshot_budget.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/wayland/clipboard_formats.hpp"
#include "platform/wayland/pipe_transfer.hpp"

namespace dorvel {

SnapshotBudget::SnapshotBudget() : deadline_(std::chrono::steady_clock::now() + clipboard_limits::kSnapshot) {}

std::chrono::milliseconds SnapshotBudget::next_read() const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), clipboard_limits::kSnapshotRead);
}

std::expected<std::string, std::string> SnapshotBudget::read(int fd, std::string_view type) {
  auto bytes = read_within(fd, next_read(), clipboard_limits::kSnapshotBytes - bytes_);
  if (bytes) {
    bytes_ += bytes->size();
    return std::move(*bytes);
  }
  switch (bytes.error().kind) {
    case PipeReadFailure::Kind::TimedOut:
      return std::unexpected(fmt::format("the clipboard's owner did not hand over {} in time", type));
    case PipeReadFailure::Kind::TooLarge:
      return std::unexpected(
          fmt::format("the clipboard holds more than {} MiB", clipboard_limits::kSnapshotBytes >> 20));
    case PipeReadFailure::Kind::Failed:
      break;
  }
  return std::unexpected(bytes.error().error);
}

}  // namespace dorvel
