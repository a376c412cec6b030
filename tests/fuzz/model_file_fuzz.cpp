// Model files as the engine checks them before whisper.cpp reads them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/model_file.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t furthest = 0;
  auto facts = dorvel::engine::check_model_file(size, [&](std::uint64_t offset, std::span<std::byte> into) {
    // The check never reads outside the file.
    FUZZ_CHECK(offset <= size && into.size() <= size - offset);
    std::memcpy(into.data(), data + offset, into.size());
    furthest = std::max<std::size_t>(furthest, offset + into.size());
    return true;
  });
  if (facts) FUZZ_CHECK(facts->tensors > 0 && facts->n_mels > 0);
  return 0;
}
