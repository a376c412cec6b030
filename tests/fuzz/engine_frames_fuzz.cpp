// What arrives on the engine's channel, as either side decodes it: a stream
// of frames cut by their headers, each decoded as a request (the engine's
// view) and as a reply (the application's).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/protocol.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

// A frame that decodes is written back byte for byte: the encoding has one
// form for each value, so nothing is lost or invented on the way through.
template <typename Frame>
void check_round_trip(const Frame& frame, std::span<const std::byte> original) {
  auto again = dorvel::engine::encode(frame);
  FUZZ_CHECK(again.size() == original.size());
  FUZZ_CHECK(std::memcmp(again.data(), original.data(), original.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::byte> stream(reinterpret_cast<const std::byte*>(data), size);
  while (stream.size() >= dorvel::engine::kHeaderBytes) {
    auto header = dorvel::engine::decode_header(stream.first<dorvel::engine::kHeaderBytes>());
    if (!header) return 0;
    FUZZ_CHECK(header->length <= dorvel::engine::max_payload_bytes(header->kind));
    if (stream.size() - dorvel::engine::kHeaderBytes < header->length) return 0;
    auto frame = stream.first(dorvel::engine::kHeaderBytes + header->length);
    auto payload = frame.subspan(dorvel::engine::kHeaderBytes);
    if (auto request = dorvel::engine::decode_request(header->kind, payload)) check_round_trip(*request, frame);
    if (auto reply = dorvel::engine::decode_reply(header->kind, payload)) check_round_trip(*reply, frame);
    stream = stream.subspan(frame.size());
  }
  return 0;
}
