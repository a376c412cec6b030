#pragma once

#include <string>
#include <vector>

#include "shell/restart.hpp"

namespace dorvel::shell {

// Restarts by replacing this process (exec) with the same arguments. Every
// descriptor but the standard three is closed on the way, so the X
// connection (and with it the key grabs), the bus name and the windows are
// gone before the new process asks for them.
class ExecRestart final : public Restart {
 public:
  // `argv` is the whole command line the new process gets.
  explicit ExecRestart(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  std::expected<void, std::string> restart(const std::optional<std::filesystem::path>& executable) override;

 private:
  std::vector<std::string> argv_;
};

}  // namespace dorvel::shell
