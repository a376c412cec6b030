// app-state.json and internal-config.json as the store reads them, with a
// save and a second load of whatever loads: what is written must read back
// as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json_document.hpp"
#include "core/text.hpp"
#include "storage/app_state_store.hpp"
#include "storage/persisted_state.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The store refuses anything that is not UTF-8 before parsing.
  if (!dorvel::is_valid_utf8(text)) return 0;
  auto document = dorvel::parse_json_document(text);
  if (!document) return 0;

  (void)dorvel::decode_internal_config(*document);

  auto state = dorvel::decode_persisted_state(*document);
  if (!state) return 0;
  const dorvel::PersistedAppState clean = dorvel::sanitize_persisted_state(*state);
  FUZZ_CHECK(clean.history.size() <= dorvel::kHistoryLimit);
  const std::string saved =
      dorvel::encode_persisted_state(clean).dump(2, ' ', false, dorvel::Json::error_handler_t::replace);
  auto reloaded_document = dorvel::parse_json_document(saved);
  FUZZ_CHECK(reloaded_document.has_value());
  auto reloaded = dorvel::decode_persisted_state(*reloaded_document);
  FUZZ_CHECK(reloaded.has_value());
  FUZZ_CHECK(dorvel::sanitize_persisted_state(*reloaded) == clean);
  return 0;
}
