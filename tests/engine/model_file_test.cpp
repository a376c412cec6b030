#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/model_file.hpp"

namespace dorvel::engine {
namespace {

// A small file of the model format, with the parts a case may damage.
struct ModelBytes {
  std::int32_t header[11] = {51865, 1500, 64, 1, 1, 448, 64, 1, 1, 80, 1};
  std::uint32_t magic = 0x67676d6c;
  std::vector<std::string> tokens = {"a", " ", "привіт"};
  std::int32_t n_dims = 2;
  std::int32_t name_length = 15;
  std::int32_t type = 1;
  std::vector<std::int32_t> shape = {64, 2};
  std::string name = "decoder.ln.bias";
  std::size_t data_bytes = 64 * 2 * 2;

  std::string bytes() const {
    std::string out;
    auto put = [&](const auto& value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(magic);
    for (auto field : header) put(field);
    put(std::int32_t{2});
    put(std::int32_t{3});
    for (int i = 0; i < 6; ++i) put(0.5f);
    put(static_cast<std::int32_t>(tokens.size()));
    for (const auto& token : tokens) {
      put(static_cast<std::uint32_t>(token.size()));
      out += token;
    }
    put(n_dims);
    put(name_length);
    put(type);
    for (auto extent : shape) put(extent);
    out += name;
    out.append(data_bytes, '\0');
    return out;
  }
};

std::expected<ModelFileFacts, std::string> check(const std::string& bytes) {
  return check_model_file(bytes.size(), [&](std::uint64_t offset, std::span<std::byte> into) {
    if (offset + into.size() > bytes.size()) return false;
    std::memcpy(into.data(), bytes.data() + offset, into.size());
    return true;
  });
}

TEST(ModelFileCheck, ASoundFileIsDescribed) {
  auto facts = check(ModelBytes{}.bytes());
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(facts->tensors, 1u);
  EXPECT_EQ(facts->n_mels, 80);
  EXPECT_TRUE(facts->multilingual);
}

TEST(ModelFileCheck, RefusesWhatWouldMisleadWhisperCppWithTheReason) {
  struct Case {
    const char* what;
    ModelBytes model;
    std::size_t cut = 0;  // bytes taken off the end
    const char* reason;
  };
  auto with = [](auto change) {
    ModelBytes model;
    change(model);
    return model;
  };
  const Case cases[] = {
      {"not a model", with([](ModelBytes& m) { m.magic = 0x46464952; }), 0, "it does not begin with the ggml signature"},
      {"a header cut short", ModelBytes{}, 0, ""},
      {"audio and text widths differ", with([](ModelBytes& m) { m.header[6] = 32; }), 0,
       "its dimensions are not those of a Whisper model"},
      {"heads that do not divide the width", with([](ModelBytes& m) { m.header[3] = 5; }), 0,
       "its dimensions are not those of a Whisper model"},
      {"no space token", with([](ModelBytes& m) { m.tokens = {"a", "b"}; }), 0, "its vocabulary has no space token"},
      {"five dimensions", with([](ModelBytes& m) {
         m.n_dims = 5;
         m.shape = {64, 2, 1, 1, 1};
       }),
       0, "tensor 0 has 5 dimensions"},
      {"a huge name", with([](ModelBytes& m) { m.name_length = 1 << 30; }), 0, "tensor 0 has a name of 1073741824 bytes"},
      {"an unknown type", with([](ModelBytes& m) { m.type = 99; }), 0, "tensor 0 has the unknown type 99"},
      {"a negative extent", with([](ModelBytes& m) { m.shape = {64, -2}; }), 0, "tensor 0 has an extent of -2"},
      {"data cut short", ModelBytes{}, 10, "the file ends inside the data of tensor decoder.ln.bias"},
      {"a quantised row that is not whole blocks", with([](ModelBytes& m) {
         m.type = 8;  // q8_0: blocks of 32
         m.shape = {48, 2};
       }),
       0, "tensor decoder.ln.bias does not fill whole blocks of its type"},
  };
  for (const auto& c : cases) {
    std::string bytes = c.model.bytes();
    if (std::string_view(c.what) == "a header cut short") bytes.resize(30);
    bytes.resize(bytes.size() - c.cut);
    auto facts = check(bytes);
    ASSERT_FALSE(facts) << c.what;
    EXPECT_TRUE(facts.error().starts_with("it is not a whisper.cpp model or it is damaged: ")) << facts.error();
    if (*c.reason) {
      EXPECT_TRUE(facts.error().ends_with(c.reason)) << c.what << ": " << facts.error();
    }
  }
}

}  // namespace
}  // namespace dorvel::engine
