// JSON numbers as the stored-file reader sees them, checked with whichever
// standard library this is built against: the test command builds it with
// libstdc++ (a CTest) and with libc++ 16 (scripts/portable-check.sh), where
// floating-point from_chars is missing and a classic-locale stream stands in.
// Both must read every literal alike, whatever locale the process has set.
// A plain program: GoogleTest is built for libstdc++ only.
#include <cstdio>
#include <locale>
#include <string>
#include <vector>

#include "core/json_document.hpp"

namespace {

// A desktop locale that writes "0,5": a stream that took the global locale
// would read "0.5" as 0.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

struct Case {
  const char* literal;
  double value;           // when it parses
  const char* error;      // the start of the error otherwise
};

}  // namespace

int main() {
  std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  const std::vector<Case> cases = {
      {"0.5", 0.5, nullptr},
      {"-12.25e2", -1225, nullptr},
      {"1E3", 1000, nullptr},
      {"18446744073709551616", 18446744073709551616.0, nullptr},  // past 64 bits: a double
      {"1.7976931348623157e308", 1.7976931348623157e308, nullptr},
      {"1e400", 0, "number out of range"},
      {"-1e400", 0, "number out of range"},
      {"1e-400", 0, "number out of range"},
      {"4.9e-324", 4.9e-324, nullptr},  // the smallest subnormal
  };
  int failures = 0;
  for (const auto& c : cases) {
    auto parsed = dorvel::parse_json_document(c.literal);
    std::string got = parsed ? std::to_string(parsed->double_value) : parsed.error();
    bool ok = c.error ? (!parsed && parsed.error().rfind(c.error, 0) == 0)
                      : (parsed && parsed->kind == dorvel::JsonValue::Kind::Double && parsed->double_value == c.value);
    if (!ok) {
      std::fprintf(stderr, "%s: got %s\n", c.literal, got.c_str());
      ++failures;
    }
  }
  if (failures == 0) std::puts("JSON numbers read alike");
  return failures == 0 ? 0 : 1;
}
