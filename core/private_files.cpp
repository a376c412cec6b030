#include "core/private_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/system.hpp"
#include "core/unique_fd.hpp"

namespace dorvel {

namespace {

namespace fs = std::filesystem;

// Opens `dir` itself, never through a link, and checks that it is this
// user's folder of mode 0700. Checked through the descriptor, which no
// rename in a shared parent can swap for another folder. A folder made just
// now gets the mode the umask may have taken from it.
std::expected<void, std::string> check_private_folder(const fs::path& dir, bool created) {
  auto refused = [&](std::string why) {
    return std::unexpected(fmt::format("The temporary folder {} is not private: {}", dir.string(), why));
  };
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) return refused("it is not a folder (a symbolic link or a file)");
    return std::unexpected(fmt::format("Failed to open the temporary folder {}: {}", dir.string(), os_error_text(errno)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(fmt::format("Failed to inspect the temporary folder {}: {}", dir.string(), os_error_text(errno)));
  }
  const uid_t uid = ::geteuid();
  if (created && info.st_uid == uid && (info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) == 0) {
    info.st_mode = (info.st_mode & ~07777) | 0700;
  }
  if (info.st_uid != uid) return refused(fmt::format("it belongs to user {}", info.st_uid));
  if ((info.st_mode & 07777) != 0700) return refused(fmt::format("its mode is {:04o}, not 0700", info.st_mode & 07777));
  return {};
}

// The runtime directory when it is ours alone: absolute, a folder and not a
// link, this user's, mode 0700.
std::optional<fs::path> private_runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || value[0] != '/') return std::nullopt;
  struct stat info {};
  if (::lstat(value, &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  if (info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700) return std::nullopt;
  return fs::path(value);
}

// The process id in `text` = "{pid}{rest}": the id and the rest, or nullopt
// when `text` does not start with a positive decimal number.
std::optional<std::pair<pid_t, std::string_view>> leading_pid(std::string_view text) {
  pid_t pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end == text.data() || pid <= 0 || text.front() == '+') return std::nullopt;
  return std::pair{pid, text.substr(static_cast<std::size_t>(end - text.data()))};
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool mkdtemp_suffix(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// The process whose file `name` is: "{prefix}{pid}-{digits}{suffix}" for
// each of the names this folder has held (the engine's logs, the older
// server's logs, recordings); nullopt for any other name.
std::optional<pid_t> owner_of_file(std::string_view name) {
  struct Form {
    std::string_view prefix, suffix;
  };
  static constexpr Form kForms[] = {
      {"dorvel-engine-", ".log"}, {"quillet-whisper-server-", ".log"}, {"quillet-", ".wav"}};
  for (const auto& form : kForms) {
    if (!name.starts_with(form.prefix) || !name.ends_with(form.suffix)) continue;
    auto middle = name.substr(form.prefix.size(), name.size() - form.prefix.size() - form.suffix.size());
    auto pid = leading_pid(middle);
    if (pid && pid->second.starts_with('-') && all_digits(pid->second.substr(1))) return pid->first;
  }
  return std::nullopt;
}

// The process whose private folder `name` is ("dorvel-{uid}-{pid}-XXXXXX").
std::optional<pid_t> owner_of_folder(std::string_view name, uid_t uid) {
  const std::string prefix = fmt::format("dorvel-{}-", uid);
  if (!name.starts_with(prefix)) return std::nullopt;
  auto pid = leading_pid(name.substr(prefix.size()));
  if (!pid || !pid->second.starts_with('-') || !mkdtemp_suffix(pid->second.substr(1))) return std::nullopt;
  return pid->first;
}

// Opens this user's folder `name` in `parent`, never through a link.
UniqueFd open_own_folder(int parent, const char* name) {
  UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) return UniqueFd();
  return fd;
}

std::vector<std::string> entry_names(int folder) {
  std::vector<std::string> names;
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes the files of ended processes from one of our folders: regular
// files of this user with one of our names, nothing else.
void remove_files_of_ended_processes(int folder) {
  for (const auto& name : entry_names(folder)) {
    auto pid = owner_of_file(name);
    if (!pid || process_may_be_running(*pid)) continue;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    ::unlinkat(folder, name.c_str(), 0);
  }
}

// What earlier processes left in the shared directory: their own folders
// (emptied of our files, then removed when nothing else is in them) and the
// old fixed folder's files.
void remove_leftovers_in(const fs::path& base) {
  UniqueFd parent(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return;
  const uid_t uid = ::geteuid();
  const std::string old_name = fmt::format("dorvel-{}", uid);
  for (const auto& name : entry_names(parent.get())) {
    const bool old = name == old_name;
    auto pid = old ? std::nullopt : owner_of_folder(name, uid);
    if (!old && (!pid || process_may_be_running(*pid))) continue;
    UniqueFd folder = open_own_folder(parent.get(), name.c_str());
    if (!folder.valid()) continue;
    remove_files_of_ended_processes(folder.get());
    ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);  // fails while anything else is in it
  }
}

std::expected<fs::path, std::string> runtime_folder(const fs::path& runtime) {
  const fs::path dir = runtime / "dorvel";
  const bool created = ::mkdir(dir.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    return std::unexpected(fmt::format("Failed to create the temporary folder {}: {}", dir.string(), os_error_text(errno)));
  }
  if (auto checked = check_private_folder(dir, created); !checked) return std::unexpected(checked.error());
  return dir;
}

// The fallback folder, per shared directory (tests point TMPDIR elsewhere
// from one test to the next).
struct ProcessFolder {
  std::mutex mutex;
  fs::path base;
  fs::path dir;
};

std::expected<fs::path, std::string> process_folder(const fs::path& base) {
  static ProcessFolder remembered;
  std::lock_guard lock(remembered.mutex);
  if (!remembered.dir.empty() && remembered.base == base && check_private_folder(remembered.dir, false)) {
    return remembered.dir;
  }
  remove_leftovers_in(base);
  std::string name = (base / fmt::format("dorvel-{}-{}-XXXXXX", ::geteuid(), ::getpid())).string();
  if (::mkdtemp(name.data()) == nullptr) {
    return std::unexpected(fmt::format("Failed to create a temporary folder in {}: {}", base.string(), os_error_text(errno)));
  }
  if (auto checked = check_private_folder(name, true); !checked) return std::unexpected(checked.error());
  remembered.base = base;
  remembered.dir = name;
  return remembered.dir;
}

}  // namespace

std::expected<fs::path, std::string> private_temp_dir() {
  if (auto runtime = private_runtime_dir()) return runtime_folder(*runtime);
  const char* tmpdir = std::getenv("TMPDIR");
  return process_folder(tmpdir != nullptr && *tmpdir != '\0' ? fs::path(tmpdir) : fs::path("/tmp"));
}

std::expected<int, std::string> create_private_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return fd;
}

std::expected<void, std::string> create_private_directories(const fs::path& dir) {
  fs::path target = dir.lexically_normal();
  if (!target.has_filename() && target.has_parent_path()) target = target.parent_path();  // "a/b/"
  std::vector<fs::path> missing;
  for (fs::path current = target; !current.empty();) {
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(os_error_text(errno));
    missing.push_back(current);
    fs::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: theirs to choose
      return std::unexpected(os_error_text(errno));
    }
    // The umask may have taken bits from it.
    UniqueFd made(::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.valid()) ::fchmod(made.get(), 0700);
  }
  return {};
}

bool process_may_be_running(pid_t pid) {
  if (pid <= 0 || pid == ::getpid()) return true;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace dorvel
