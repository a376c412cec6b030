#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace dorvel::testing {

// A throwaway certificate authority and a server certificate it signed for
// 127.0.0.1, made with the openssl tool. `trusted` holds both, as the
// application's test settings take them.
struct TestCertificates {
  TestCertificates();
  TempDir dir;
  std::filesystem::path authority, server_certificate, server_key, trusted;
  std::string error;  // empty when everything was made
};

// A minisign key pair without a password, made with the minisign tool.
struct SigningKey {
  SigningKey();
  TempDir dir;
  std::string public_key;  // the .pub file as one Base64 text, the way builds carry it
  std::string error;
  // The .minisig text for `file`; `legacy` signs the file itself instead of
  // its BLAKE2b-512 digest.
  std::string sign(const std::filesystem::path& file, bool legacy = false) const;
};

struct ArchiveEntry {
  enum Type { File, Directory, Symlink, Hardlink, Fifo };
  std::string name;
  Type type = File;
  std::string contents;  // files
  std::string link;      // symlink target or hard link source
  int mode = 0644;
};

// Writes exactly these entries (names as given, ".." and "/" included) as a
// tar.gz archive.
void write_tar_gz(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries);

// A bundle whose bin/dorvel is a script answering `--version` as version
// `version` would, inside the top folder `top` (none when empty).
std::vector<ArchiveEntry> script_bundle(const std::string& version, const std::string& top = "");

// Every entry under `root`, sorted: "path type size-or-target".
std::vector<std::string> tree_of(const std::filesystem::path& root);

std::string base64(std::string_view bytes);

}  // namespace dorvel::testing
