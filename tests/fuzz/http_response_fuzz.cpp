// whisper-server's answers, as the HTTP client parses them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "transcription/http_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view response(reinterpret_cast<const char*>(data), size);
  auto parsed = dorvel::parse_http_text_response(response);
  // Transcript or error, the text reaches the page inside JSON: it must be
  // valid UTF-8 whatever the server sent.
  const std::string& text = parsed ? *parsed : parsed.error();
  FUZZ_CHECK(dorvel::is_valid_utf8(text));
  if (parsed) FUZZ_CHECK(text.size() <= response.size() * 3);
  return 0;
}
