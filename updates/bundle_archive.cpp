#include "updates/bundle_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/system.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"

namespace dorvel {

namespace {

using Components = std::vector<std::string>;
using Fail = std::unexpected<std::string>;

// Counted after empty and "." components are dropped; it bounds the folders open_parent walks for
// one entry.
constexpr size_t kMaxDepth = 64;
// Applies to entry names, hard link targets and symlink targets alike.
constexpr size_t kMaxPathBytes = 4096;

enum class Kind { Directory, File, Symlink, Hardlink };

// One archive entry as read, and where it goes in the bundle's folder.
struct Entry {
  std::string name;  // as the archive spells it, for messages
  Components path;   // relative to the bundle's folder once planned
  Kind kind = Kind::File;
  // Symlinks: the target as written. Hard links: the path it names, split
  // like `path`.
  std::string symlink_target;
  Components hardlink_target;
  // Used for files only, after write_file has narrowed it; folders are created with 0755.
  mode_t mode = 0644;
  // Stays 0 for anything but a file. write_file sets the finished file's length from it.
  std::uint64_t size = 0;
};

// Joins the first `count` components, which must not exceed path.size(): lib, a, x with count 2
// gives "lib/a". The same spelling serves as the key in plan_entries' index.
std::string joined(const Components& path, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += path[i];
  }
  return out;
}
std::string joined(const Components& path) { return joined(path, path.size()); }

// Dumping the name as JSON quotes it and escapes control characters; bytes that are not UTF-8 are
// replaced instead of making dump throw.
Fail entry_error(std::string_view name, std::string_view why) {
  return Fail(fmt::format("the package entry {} {}",
                          Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace), why));
}

// An archive path as components: "./" prefixes, "." steps and trailing
// slashes dropped; absolute paths and ".." refused.
std::expected<Components, std::string> split_entry_path(std::string_view name) {
  // The message quotes 64 bytes of the name at most. A character cut in half there is handled by
  // entry_error's replacement.
  if (name.size() > kMaxPathBytes) return entry_error(name.substr(0, 64), "has too long a name");
  if (name.starts_with('/')) return entry_error(name, "is an absolute path");
  Components parts;
  std::string_view rest = name;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == "..") return entry_error(name, "leaves its folder");
    // "./a//b/" becomes a, b, while "./" becomes an empty list, which stands for the archive's
    // root.
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() > kMaxDepth) return entry_error(name, "lies too deep");
  return parts;
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveFree>;

// A reader only moves forward through the archive, so each pass opens its own. The unique_ptr
// frees it on the error returns too.
std::expected<Reader, std::string> open_archive(const std::filesystem::path& path) {
  Reader reader(archive_read_new());
  if (!reader) return Fail(std::string("libarchive could not start"));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return Fail(fmt::format("the package is not a tar.gz archive: {}", archive_error_string(reader.get())));
  }
  return reader;
}

// A null entry means the end of the archive, and an error means it is unreadable; warnings still
// yield the entry. The entry belongs to the reader and is overwritten by the next call, so callers
// copy what they keep.
std::expected<archive_entry*, std::string> next_header(archive* reader) {
  archive_entry* entry = nullptr;
  int status = archive_read_next_header(reader, &entry);
  if (status == ARCHIVE_EOF) return nullptr;
  if (status < ARCHIVE_WARN) {
    return Fail(fmt::format("the package could not be read: {}", archive_error_string(reader)));
  }
  return entry;
}

// First pass: every entry's name, kind and size, nothing written.
std::expected<std::vector<Entry>, std::string> list_entries(const std::filesystem::path& path, const UnpackLimits& limits) {
  DORVEL_TRY_LET(auto reader, open_archive(path));
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  while (true) {
    DORVEL_TRY_LET(archive_entry* entry, next_header(reader.get()));
    if (entry == nullptr) break;
    if (entries.size() >= limits.max_entries) {
      return Fail(fmt::format("the package has more than {} entries", limits.max_entries));
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) return Fail(std::string("the package has an entry without a name"));
    DORVEL_TRY_LET(auto parts, split_entry_path(name));
    Entry item{.name = name, .path = parts, .mode = static_cast<mode_t>(archive_entry_perm(entry))};
    if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
      auto target = split_entry_path(hardlink);
      if (!target) return entry_error(name, "is a hard link that leaves its folder");
      item.kind = Kind::Hardlink;
      item.hardlink_target = *target;
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
          item.kind = Kind::File;
          break;
        case AE_IFDIR:
          item.kind = Kind::Directory;
          break;
        case AE_IFLNK: {
          item.kind = Kind::Symlink;
          const char* target = archive_entry_symlink(entry);
          item.symlink_target = target != nullptr ? target : "";
          break;
        }
        default:
          return entry_error(name, "is not a file, folder or link");
      }
    }
    if (item.kind == Kind::File) {
      la_int64_t size = archive_entry_size(entry);
      item.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
      total += item.size;
      if (total > limits.max_total_bytes) {
        return Fail(fmt::format("the package unpacks to more than {} bytes", limits.max_total_bytes));
      }
    }
    entries.push_back(std::move(item));
    archive_read_data_skip(reader.get());
  }
  return entries;
}

// The bundle is either the archive's root or its one top folder: whichever
// holds bin/dorvel. Returns how many leading components to drop.
std::expected<size_t, std::string> bundle_depth(const std::vector<Entry>& entries) {
  std::set<std::string> files;  // anything but folders: bin/dorvel may be a link
  std::optional<std::string> top;
  bool one_top = true;
  for (const auto& entry : entries) {
    // The archive's own root, such as "./", says nothing about a top folder.
    if (entry.path.empty()) continue;
    if (entry.kind != Kind::Directory) files.insert(joined(entry.path));
    if (!top) top = entry.path.front();
    if (*top != entry.path.front()) one_top = false;
  }
  // "app/bin/dorvel" with everything under app gives 1, and "bin/dorvel" gives 0. A second
  // top-level name rules out the first form.
  if (one_top && top && files.contains(*top + "/bin/dorvel")) return 1;
  if (files.contains("bin/dorvel")) return 0;
  return Fail(std::string("the package holds no bin/dorvel"));
}

// Second step: every entry placed in the bundle's folder and checked against
// the others. Slots stay empty for the bundle's folder itself.
std::expected<std::vector<std::optional<Entry>>, std::string> plan_entries(std::vector<Entry> entries) {
  DORVEL_TRY_LET(size_t depth, bundle_depth(entries));
  std::string top;
  for (const auto& entry : entries) {
    if (depth == 1 && !entry.path.empty()) top = entry.path.front();
  }
  std::vector<std::optional<Entry>> plan;
  std::map<std::string, size_t> index;  // bundle path -> slot
  for (auto& entry : entries) {
    if (entry.path.size() <= depth) {
      if (entry.kind != Kind::Directory) return entry_error(entry.name, "takes the place of the bundle's folder");
      plan.emplace_back();
      continue;
    }
    entry.path.erase(entry.path.begin(), entry.path.begin() + static_cast<std::ptrdiff_t>(depth));
    if (entry.kind == Kind::Hardlink) {
      auto& target = entry.hardlink_target;
      bool inside = target.size() > depth && (depth == 0 || target.front() == top);
      if (!inside) return entry_error(entry.name, "links outside its folder");
      target.erase(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(depth));
    }
    std::string key = joined(entry.path);
    if (!index.emplace(key, plan.size()).second) return entry_error(entry.name, "appears twice");
    plan.emplace_back(std::move(entry));
  }

  auto kind_at = [&](const std::string& path) -> std::optional<Kind> {
    auto it = index.find(path);
    if (it == index.end()) return std::nullopt;
    return plan[it->second]->kind;
  };
  for (size_t slot = 0; slot < plan.size(); ++slot) {
    if (!plan[slot]) continue;
    const Entry& entry = *plan[slot];
    // Nothing may be written through a link or beneath a file.
    for (size_t count = 1; count < entry.path.size(); ++count) {
      auto kind = kind_at(joined(entry.path, count));
      if (kind == Kind::Symlink) return entry_error(entry.name, "lies inside a link");
      if (kind && *kind != Kind::Directory) return entry_error(entry.name, "lies inside a file");
    }
    if (entry.kind == Kind::Hardlink) {
      auto it = index.find(joined(entry.hardlink_target));
      if (it == index.end() || it->second >= slot || plan[it->second]->kind != Kind::File) {
        return entry_error(entry.name, "is a hard link to no file before it");
      }
    }
    if (entry.kind == Kind::Symlink) {
      // Resolved by name from the link's folder. Every step but the last must
      // be a real folder of the bundle, not another link, or the name would
      // not say where the link ends up.
      const std::string& target = entry.symlink_target;
      if (target.empty() || target.size() > kMaxPathBytes) return entry_error(entry.name, "is a link to nothing");
      if (target.starts_with('/')) return entry_error(entry.name, "links outside its folder");
      Components steps;
      std::string_view rest = target;
      while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (!part.empty() && part != ".") steps.emplace_back(part);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      }
      Components at(entry.path.begin(), entry.path.end() - 1);
      for (size_t step = 0; step < steps.size(); ++step) {
        if (steps[step] == "..") {
          if (at.empty()) return entry_error(entry.name, "links outside its folder");
          at.pop_back();
          continue;
        }
        at.push_back(steps[step]);
        bool last = step + 1 == steps.size();
        if (!last && kind_at(joined(at)) == Kind::Symlink) return entry_error(entry.name, "links through another link");
      }
    }
  }
  return plan;
}

// Opens (creating what is missing) the folder that holds `path`'s last
// component, one step at a time and never through a link.
std::expected<UniqueFd, std::string> open_parent(int root, const Entry& entry) {
  // Works on a duplicate, so root stays open for the next entry. A path of one component returns
  // this duplicate unchanged.
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i + 1 < entry.path.size(); ++i) {
    const char* part = entry.path[i].c_str();
    // An existing name is accepted here whatever it is; the openat below succeeds only if it is a
    // real folder.
    if (::mkdirat(current.get(), part, 0755) != 0 && errno != EEXIST) {
      return Fail(fmt::format("Failed to create {}: {}", joined(entry.path, i + 1), os_error_text(errno)));
    }
    UniqueFd next(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return entry_error(entry.name, "lies inside something that is not a folder");
    current = std::move(next);
  }
  return current;
}

// The reader must stand on this entry's header, since the data blocks read here are those of the
// current entry.
std::expected<void, std::string> write_file(archive* reader, int folder, const Entry& entry, std::uint64_t& budget) {
  // Drops group and other write access and the set-id bits, and keeps the file readable and
  // writable by its owner: 0777 becomes 0755, 0444 becomes 0644.
  mode_t mode = (entry.mode & 0755) | 0600;
  // O_EXCL makes an existing name an error, so nothing already in the folder is overwritten.
  UniqueFd file(::openat(folder, entry.path.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return Fail(fmt::format("Failed to create {}: {}", joined(entry.path), os_error_text(errno)));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      return Fail(fmt::format("the package could not be read: {}", archive_error_string(reader)));
    }
    // The budget is counted on the data that really arrives, across all files, and tested before
    // the block is written, so the subtraction cannot wrap.
    if (size > budget) return Fail(std::string("the package unpacks to more than it announced"));
    budget -= size;
    const char* at = static_cast<const char*>(block);
    size_t left = size;
    while (left > 0) {
      // Each block brings its own offset, so gaps in a sparse file are left as holes. A short
      // write advances all three counters and goes round again.
      ssize_t written = ::pwrite(file.get(), at, left, offset);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return Fail(fmt::format("Failed to write {}: {}", joined(entry.path), os_error_text(errno)));
      at += written;
      offset += written;
      left -= static_cast<size_t>(written);
    }
  }
  // A hole at the end is still part of the file's length.
  if (::ftruncate(file.get(), static_cast<off_t>(entry.size)) != 0) {
    return Fail(fmt::format("Failed to write {}: {}", joined(entry.path), os_error_text(errno)));
  }
  return {};
}

std::expected<void, std::string> place(archive* reader, int root, const Entry& entry, std::uint64_t& budget) {
  DORVEL_TRY_LET(auto parent, open_parent(root, entry));
  const char* name = entry.path.back().c_str();
  switch (entry.kind) {
    case Kind::Directory: {
      if (::mkdirat(parent.get(), name, 0755) == 0) return {};
      struct stat info {};
      if (errno == EEXIST && ::fstatat(parent.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
        return {};
      }
      return Fail(fmt::format("Failed to create {}: {}", joined(entry.path), os_error_text(errno)));
    }
    case Kind::File:
      return write_file(reader, parent.get(), entry, budget);
    case Kind::Symlink:
      if (::symlinkat(entry.symlink_target.c_str(), parent.get(), name) != 0) {
        return Fail(fmt::format("Failed to create {}: {}", joined(entry.path), os_error_text(errno)));
      }
      return {};
    case Kind::Hardlink: {
      Entry source{.name = entry.name, .path = entry.hardlink_target};
      DORVEL_TRY_LET(auto source_parent, open_parent(root, source));
      if (::linkat(source_parent.get(), source.path.back().c_str(), parent.get(), name, 0) != 0) {
        return Fail(fmt::format("Failed to create {}: {}", joined(entry.path), os_error_text(errno)));
      }
      return {};
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> unpack_bundle(const std::filesystem::path& archive_path,
                                               const std::filesystem::path& into, const UnpackLimits& limits) {
  DORVEL_TRY_LET(auto listed, list_entries(archive_path, limits));
  DORVEL_TRY_LET(auto plan, plan_entries(std::move(listed)));

  UniqueFd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) return Fail(fmt::format("Failed to open {}: {}", into.string(), os_error_text(errno)));
  DORVEL_TRY_LET(auto reader, open_archive(archive_path));
  std::uint64_t budget = limits.max_total_bytes;
  for (const auto& slot : plan) {
    DORVEL_TRY_LET(archive_entry* header, next_header(reader.get()));
    if (header == nullptr) return Fail(std::string("the package changed while it was unpacked"));
    if (!slot) continue;
    DORVEL_TRY(place(reader.get(), root.get(), *slot, budget));
  }
  return {};
}

}  // namespace dorvel
