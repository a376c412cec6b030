#include "platform/linux/shell/restart.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/system.hpp"

namespace dorvel::shell {

std::expected<void, std::string> ExecRestart::restart(const std::optional<std::filesystem::path>& executable) {
  if (argv_.empty()) return std::unexpected(std::string("Failed to restart: no command line"));
  std::vector<char*> args;
  for (const auto& arg : argv_) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string program = executable ? executable->string() : std::string("/proc/self/exe");
  // Marked close-on-exec rather than closed, so a failed exec leaves this
  // process working.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(program.c_str(), args.data());
  return std::unexpected(fmt::format("Failed to restart: {}", os_error_text(errno)));
}

}  // namespace dorvel::shell
