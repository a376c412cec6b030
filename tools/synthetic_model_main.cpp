// dorvel-synthetic-model: writes a synthetic Whisper model for tests,
// benchmarks and trying the application without real weights.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tools/synthetic_model.hpp"

namespace {

// The sizes quoted here follow from the layout in write_synthetic_model: at state 64 the F16 token
// embedding alone takes 51865 * 64 * 2 bytes, about 6.6 MB.
constexpr const char* kUsage =
    "Usage: dorvel-synthetic-model OUT.bin [--text TEXT] [--tiny] [--state N] [--heads N] [--layers N] [--seed N]\n"
    "\n"
    "  --text TEXT   a deterministic model: whisper.cpp answers exactly TEXT for any audio\n"
    "                (start it with a space, like Whisper's own tokens: \" Hello world.\")\n"
    "                without it the weights are random and the output is noise\n"
    "  --tiny        the real tiny model's dimensions (state 384, 6 heads, 4 layers), about 78 MB\n"
    "  --state N     audio and text state size (default 64, about 8 MB)\n"
    "  --heads N     attention heads (default 1)\n"
    "  --layers N    encoder and decoder layers each (default 1)\n"
    "  --seed N      seed of the random weights (default 1)\n";

// Accepts 1 to 1048576 and leaves into untouched otherwise. Trailing characters are caught through
// end, so "12x" fails; a number too big for long comes back as LONG_MAX and fails the upper limit.
bool parse_int(std::string_view text, int& into) {
  char* end = nullptr;
  std::string copy(text);
  long value = std::strtol(copy.c_str(), &end, 10);
  if (copy.empty() || *end != '\0' || value <= 0 || value > 1 << 20) return false;
  into = static_cast<int>(value);
  return true;
}

}  // namespace

// Arguments are handled left to right and later ones win: "--tiny --layers 2" gives 2 layers,
// "--layers 2 --tiny" gives 4. The exit code is 0 for success or help, 2 for a usage error and 1
// when the model could not be written.
int main(int argc, char** argv) {
  dorvel::tools::SyntheticModelOptions options;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Moves i past the value, so the loop does not read it as an option; a value may therefore
    // start with dashes.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    int seed = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--text") {
      const char* text = next();
      if (!text) {
        fmt::print(stderr, "--text needs a text\n{}", kUsage);
        return 2;
      }
      options.answer_text = text;
    } else if (arg == "--tiny") {
      options.n_state = 384;
      options.n_head = 6;
      options.n_layer = 4;
    } else if (arg == "--state" || arg == "--heads" || arg == "--layers" || arg == "--seed") {
      const char* value = next();
      int* into = arg == "--state" ? &options.n_state : arg == "--heads" ? &options.n_head
                                                      : arg == "--layers" ? &options.n_layer
                                                                          : &seed;
      if (!value || !parse_int(value, *into)) {
        fmt::print(stderr, "{} needs a positive number\n{}", arg, kUsage);
        return 2;
      }
      // parse_int fills an int, while options.seed is unsigned, so the seed takes a detour through
      // the local variable.
      if (into == &seed) options.seed = static_cast<std::uint32_t>(seed);
    } else if (out.empty() && !arg.starts_with("--")) {
      out = arg;
    } else {
      fmt::print(stderr, "Unexpected argument: {}\n{}", arg, kUsage);
      return 2;
    }
  }
  if (out.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (auto written = dorvel::tools::write_synthetic_model(out, options); !written) {
    fmt::print(stderr, "{}\n", written.error());
    return 1;
  }
  return 0;
}
