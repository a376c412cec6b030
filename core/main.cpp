#include <string_view>
#include <vector>

#include "core/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // The desktop shell takes over the no-argument start once it exists; until
  // then every start is a command-line one.
  return dorvel::run_cli(args);
}
