#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "models/catalogue.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel::testing {

// One "model-download-progress" event, reduced to what a test compares.
struct Progress {
  std::string phase;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  bool operator==(const Progress&) const = default;
};

inline void PrintTo(const Progress& p, std::ostream* out) {
  *out << p.phase << ' ' << p.downloaded << '/' << (p.total ? std::to_string(*p.total) : "null");
}

// Every event recorded, which must all be progress of model `key`.
inline std::vector<Progress> progress_of(const RecordingEventSink& sink, const std::string& key) {
  std::vector<Progress> out;
  for (const auto& event : sink.events()) {
    EXPECT_EQ(event.name, "model-download-progress");
    EXPECT_EQ(event.payload.at("key"), key);
    const auto& total = event.payload.at("totalBytes");
    out.push_back({event.payload.at("phase").get<std::string>(), event.payload.at("downloadedBytes").get<std::uint64_t>(),
                   total.is_null() ? std::nullopt : std::optional<std::uint64_t>(total.get<std::uint64_t>())});
  }
  return out;
}

// A catalogue entry of the test's own, owning its texts.
struct TestModel {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  ModelSpec spec() const { return {"test", "Test Model", "ggml-test.bin", sha256.c_str(), url.c_str(), size}; }
};

// Bytes that are not all alike, so a misplaced block changes the digest.
inline std::string model_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x9e3779b9u;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The digest as sha256sum computes it, independent of the code under test.
inline std::string sha256sum_of(const std::string& bytes) {
  TempDir dir;
  write_file(dir / "bytes", bytes);
  SpawnOptions options;
  options.argv = {"sha256sum", (dir / "bytes").string()};
  auto run = ChildProcess::run(options);
  EXPECT_TRUE(run && run->status.success());
  return run ? run->stdout_bytes.substr(0, 64) : std::string();
}

}  // namespace dorvel::testing
