/*
 * Makes the material the update tests need by running the openssl and minisign command-line tools
 * and by writing archives with libarchive. Certificates and keys are created afresh for each
 * object, and a tool's failure is kept as text for the test to look at instead of being thrown. A
 * package goes from a list of entries through the archive writer to the signer, which signs the
 * finished file. A sorted folder listing lets a test compare an installation before and after.
 */
#include "tests/updates/update_fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/process.hpp"

namespace dorvel::testing {

namespace fs = std::filesystem;

namespace {
// An empty result means success. Otherwise the text is either the reason the tool could not be run
// or, after a bad exit, its name and what it wrote to stderr.
std::string run_quietly(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.argv = argv;
  auto output = ChildProcess::run(options);
  if (!output) return output.error();
  if (!output->status.success()) return fmt::format("{} failed: {}", argv[0], output->stderr_bytes);
  return "";
}
}  // namespace

TestCertificates::TestCertificates()
    : authority(dir / "authority.pem"),
      server_certificate(dir / "server.pem"),
      server_key(dir / "server.key"),
      trusted(dir / "trusted.pem") {
  fs::path authority_key = dir / "authority.key";
  fs::path request = dir / "server.csr";
  fs::path extensions = dir / "server.ext";
  write_file(extensions, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
  // The order matters: the third command signs the request from the second with the authority key
  // from the first. -nodes leaves the keys without a passphrase, so nothing prompts.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
            "-subj", "/CN=Dorvel test authority", "-keyout", authority_key.string(), "-out", authority.string()},
           {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
            "/CN=127.0.0.1", "-keyout", server_key.string(), "-out", request.string()},
           {"openssl", "x509", "-req", "-in", request.string(), "-CA", authority.string(), "-CAkey",
            authority_key.string(), "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out",
            server_certificate.string()},
       }) {
    error = run_quietly(argv);
    if (!error.empty()) return;
  }
  write_file(trusted, read_file(authority) + read_file(server_certificate));
}

SigningKey::SigningKey() {
  fs::path pub = dir / "update.pub";
  // -W makes a key without a password, so sign() can run unattended.
  error = run_quietly({"minisign", "-G", "-W", "-p", pub.string(), "-s", (dir / "update.key").string()});
  if (error.empty()) public_key = base64(read_file(pub));
}

// Returns the signature file's text, or the tool's error text if signing fails. Each call
// overwrites last.minisig.
std::string SigningKey::sign(const fs::path& file, bool legacy) const {
  fs::path signature = dir / "last.minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", (dir / "update.key").string(), "-m", file.string(), "-x",
                                   signature.string(), "-t", "dorvel test package " + file.filename().string()};
  if (legacy) argv.push_back("-l");
  std::string failed = run_quietly(argv);
  return failed.empty() ? read_file(signature) : failed;
}

void write_tar_gz(const fs::path& path, const std::vector<ArchiveEntry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  // Test bundles hold a whole application binary: speed over size.
  archive_write_set_filter_option(writer, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_filename(writer, path.c_str());
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
    switch (item.type) {
      case ArchiveEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A tar header carries the size ahead of the data, so it must be set before the header is
        // written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.contents.size()));
        break;
      case ArchiveEntry::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.link.c_str());
        break;
      case ArchiveEntry::Hardlink:
        // A hard link is written as a regular file entry that names its target; its contents are
        // not stored, since only File entries get data below.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.link.c_str());
        break;
      case ArchiveEntry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(writer, entry);
    if (item.type == ArchiveEntry::File && !item.contents.empty()) {
      archive_write_data(writer, item.contents.data(), item.contents.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

std::vector<ArchiveEntry> script_bundle(const std::string& version, const std::string& top) {
  // With top "pkg" the program is pkg/bin/dorvel; with an empty top it is bin/dorvel and no top
  // folder is listed.
  std::string prefix = top.empty() ? "" : top + "/";
  std::vector<ArchiveEntry> entries;
  if (!top.empty()) entries.push_back({.name = top + "/", .type = ArchiveEntry::Directory, .mode = 0755});
  entries.push_back({.name = prefix + "bin/", .type = ArchiveEntry::Directory, .mode = 0755});
  entries.push_back({.name = prefix + "bin/dorvel",
                     .contents = fmt::format("#!/bin/sh\necho \"Dorvel {}\"\n", version),
                     .mode = 0755});
  entries.push_back({.name = prefix + "lib/", .type = ArchiveEntry::Directory, .mode = 0755});
  entries.push_back({.name = prefix + "lib/libdorvel-test.so.1.0", .contents = "library"});
  entries.push_back({.name = prefix + "lib/libdorvel-test.so.1", .type = ArchiveEntry::Symlink, .link = "libdorvel-test.so.1.0"});
  entries.push_back({.name = prefix + "share/", .type = ArchiveEntry::Directory, .mode = 0755});
  // Makes a chain of two links across folders: share/library leads to libdorvel-test.so.1, which
  // leads to the .so.1.0 file.
  entries.push_back({.name = prefix + "share/library", .type = ArchiveEntry::Symlink, .link = "../lib/libdorvel-test.so.1"});
  return entries;
}

std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> lines;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string path = it->path().lexically_relative(root).string();
    // Links are tested first because is_directory() follows them, and `current` would then be
    // listed as a folder instead of with its target.
    if (it->is_symlink()) {
      lines.push_back(fmt::format("{} -> {}", path, fs::read_symlink(it->path()).string()));
    } else if (it->is_directory()) {
      lines.push_back(path + "/");
    } else {
      lines.push_back(fmt::format("{} {}", path, it->file_size()));
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string base64(std::string_view bytes) {
  // Every 3 bytes, rounded up, become 4 characters: 5 bytes give 4 * (7 / 3) = 8. EVP_EncodeBlock
  // also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace dorvel::testing
