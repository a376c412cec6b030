#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/cli.hpp"
#include "app/desktop_wiring.hpp"
#include "core/app_info.hpp"
#include "platform/linux/shell/desktop_app.hpp"

int main(int argc, char** argv) {
  // Failures are reported values everywhere; whatever still escapes (memory
  // exhausted, a library's own exception) ends the process with a message
  // and status 1 rather than an abort and a core dump.
  try {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (dorvel::is_cli_invocation(args)) return dorvel::run_cli(args);
    auto wiring = dorvel::desktop_wiring(args);
    if (!wiring) {
      std::string line = fmt::format("{} could not start: {}\n", dorvel::app_info::kProductName, wiring.error());
      std::fputs(line.c_str(), stderr);
      return 1;
    }
    return dorvel::run_desktop_app(args, std::vector<std::string>(argv, argv + argc), std::move(*wiring));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dorvel: %s\n", error.what());
  } catch (...) {
    std::fputs("dorvel: unexpected failure\n", stderr);
  }
  return 1;
}
