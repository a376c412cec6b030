/*
 * Hands the process either to command-line mode or to the desktop application, depending on the
 * arguments after the program name.
 */
#include <string>
#include <string_view>
#include <vector>

#include "core/cli.hpp"
#include "platform/linux/shell/desktop_app.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (dorvel::is_cli_invocation(args)) return dorvel::run_cli(args);
  return dorvel::run_desktop_app(args, std::vector<std::string>(argv, argv + argc));
}
