// sha256_file against OpenSSL's hashing (`openssl dgst -sha256`, the fastest
// SHA-256 the system has, so the true floor) and, beside it, Debian's
// sha256sum (what a user would type, several times slower), on the same
// 1 GiB file, measured side by side with the file in the page cache, so all
// read at memory speed and the comparison is of the hashing itself.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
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
  // A private folder: a fixed name in the shared temporary folder could be
  // another user's symlink.
  std::string folder = (fs::temp_directory_path() / "dorvel-sha256-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const fs::path file = fs::path(folder) / "model.bin";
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
  std::string ours, openssl, sha256sum;
  ours = dorvel::sha256_file(file).value();  // warms the page cache
  // Both print the digest first ("-r": "<digest> *<file>" from openssl).
  auto digest_by = [&](std::vector<std::string> argv) {
    argv.push_back(file.string());
    auto run = dorvel::ChildProcess::run({.argv = std::move(argv)});
    return run ? run->stdout_bytes.substr(0, 64) : std::string("(failed: " + run.error() + ")");
  };
  std::vector<double> ours_times, openssl_times, sha256sum_times;
  for (int round = 0; round < 3; ++round) {
    ours_times.push_back(seconds_of([&] { ours = dorvel::sha256_file(file).value(); }));
    openssl_times.push_back(seconds_of([&] { openssl = digest_by({"openssl", "dgst", "-sha256", "-r"}); }));
    sha256sum_times.push_back(seconds_of([&] { sha256sum = digest_by({"sha256sum"}); }));
  }
  fs::remove_all(folder);
  if (ours != openssl || ours != sha256sum) {
    std::fprintf(stderr, "digests differ: %s, openssl %s, sha256sum %s\n", ours.c_str(), openssl.c_str(),
                 sha256sum.c_str());
    return 1;
  }
  const double ours_s = median(ours_times), openssl_s = median(openssl_times), sha256sum_s = median(sha256sum_times);
  std::printf("sha256_file           on 1 GiB: %.3f s (%.0f MB/s)\n", ours_s, 1024.0 / ours_s);
  std::printf("openssl dgst -sha256  on 1 GiB: %.3f s (%.0f MB/s)\n", openssl_s, 1024.0 / openssl_s);
  std::printf("sha256sum             on 1 GiB: %.3f s (%.0f MB/s)\n", sha256sum_s, 1024.0 / sha256sum_s);
  std::printf("summary: SHA-256 of 1 GiB from the page cache, sha256_file / openssl dgst -sha256 (the floor): %.2fx "
              "(%.0f against %.0f MB/s; Debian's sha256sum beside them %.0f MB/s)\n",
              ours_s / openssl_s, 1024.0 / ours_s, 1024.0 / openssl_s, 1024.0 / sha256sum_s);
  return 0;
}
