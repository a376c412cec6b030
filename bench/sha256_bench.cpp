// sha256_file against the system's sha256sum on the same 1 GiB file, measured
// side by side with the file in the page cache, so both read at memory speed
// and the comparison is of the hashing itself.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "core/process.hpp"
#include "models/model_files.hpp"

namespace {

double seconds_of(auto&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / "dorvel-sha256-bench.bin";
  constexpr std::size_t kSize = std::size_t{1} << 30;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t written = 0; written < kSize; written += block.size() * 8) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  std::string ours, theirs;
  ours = dorvel::sha256_file(file).value();  // warms the page cache
  std::vector<double> ours_times, tool_times;
  for (int round = 0; round < 3; ++round) {
    ours_times.push_back(seconds_of([&] { ours = dorvel::sha256_file(file).value(); }));
    tool_times.push_back(seconds_of([&] {
      theirs = dorvel::ChildProcess::run({.argv = {"sha256sum", file.string()}}).value().stdout_bytes.substr(0, 64);
    }));
  }
  fs::remove(file);
  if (ours != theirs) {
    std::fprintf(stderr, "digests differ: %s vs %s\n", ours.c_str(), theirs.c_str());
    return 1;
  }
  const double ours_s = median(ours_times), tool_s = median(tool_times);
  std::printf("sha256_file on 1 GiB: %.3f s (%.0f MB/s)\n", ours_s, 1024.0 / ours_s);
  std::printf("sha256sum   on 1 GiB: %.3f s (%.0f MB/s)\n", tool_s, 1024.0 / tool_s);
  std::printf("ratio sha256_file / sha256sum: %.2f (goal: at most 1.00)\n", ours_s / tool_s);
  return 0;
}
