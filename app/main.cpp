#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.hpp"
#include "app/desktop_wiring.hpp"
#include "platform/linux/shell/desktop_app.hpp"

int main(int argc, char** argv) {
  // Failures are reported values everywhere; whatever still escapes (memory
  // exhausted, a library's own exception) ends the process with a message
  // and status 1 rather than an abort and a core dump.
  try {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (dorvel::is_cli_invocation(args)) return dorvel::run_cli(args);
    return dorvel::run_desktop_app(args, std::vector<std::string>(argv, argv + argc), dorvel::desktop_wiring());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dorvel: %s\n", error.what());
  } catch (...) {
    std::fputs("dorvel: unexpected failure\n", stderr);
  }
  return 1;
}
