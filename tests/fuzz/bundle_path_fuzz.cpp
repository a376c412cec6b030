// The custom scheme's request paths and origins, as the shell maps them to
// the compiled-in bundle.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/app_bundle.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto file = dorvel::bundle_file_for_path(text)) {
    // Only plain relative names inside the bundle ever come out.
    const std::string_view name = *file;
    FUZZ_CHECK(!name.empty() && !name.starts_with('/') && !name.ends_with('/'));
    FUZZ_CHECK(name.find('\\') == std::string_view::npos && name.find('%') == std::string_view::npos);
    // The view carries its own length, so a NUL inside the name is found instead of ending the
    // search.
    FUZZ_CHECK(name.find('\0') == std::string_view::npos && name.find("//") == std::string_view::npos);
    std::size_t start = 0;
    // For "a/b" start goes 0, 2, 4: the segments are "a" and "b", and 4 is past the size of 3.
    // Stepping over the slash is what makes the loop end.
    while (start <= name.size()) {
      std::size_t end = name.find('/', start);
      if (end == std::string_view::npos) end = name.size();
      const std::string_view segment = name.substr(start, end - start);
      FUZZ_CHECK(segment != "." && segment != "..");
      start = end + 1;
    }
    (void)dorvel::bundle_content_type(name);
  }
  for (std::string_view origin : {std::string_view(dorvel::kAppOrigin), std::string_view(dorvel::kDevServerOrigin)}) {
    if (dorvel::uri_has_origin(text, origin)) {
      FUZZ_CHECK(text.starts_with(origin));
      // The size test comes first, so the index stays in range. An origin followed by another
      // digit or letter, as a longer port or host would give, must not match.
      FUZZ_CHECK(text.size() == origin.size() || text[origin.size()] == '/' || text[origin.size()] == '?' ||
                 text[origin.size()] == '#');
    }
  }
  return 0;
}
