/*
 * Swaps the running program for a new one through execv, which keeps the process id and does not
 * come back on success, so reaching the code after it means failure.
 */
#include "platform/linux/shell/restart.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/process.hpp"

namespace dorvel::shell {

std::expected<void, std::string> restart_process(const std::vector<std::string>& argv, const std::string& executable) {
  if (argv.empty()) return std::unexpected(std::string("Failed to restart: no command line"));
  std::vector<char*> args;
  // The pointers borrow argv's strings, and execv needs the null entry to find the end.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Marked close-on-exec rather than closed, so a failed exec leaves this
  // process working.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(executable.c_str(), args.data());
  return std::unexpected(fmt::format("Failed to restart: {}", os_error_text(errno)));
}

}  // namespace dorvel::shell
