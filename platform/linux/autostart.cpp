#include "platform/linux/autostart.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/app_info.hpp"
#include "core/executable.hpp"
#include "core/system.hpp"
#include "core/try.hpp"
#include "platform/linux/install_layout.hpp"

namespace dorvel {

namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \"'\\><~|&;$*?#()`";

// Writes a temporary file and renames it over `path`, so a reader sees the old entry or the
// complete new one. The temporary file sits in the same folder because rename cannot cross file
// systems.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, const std::string& bytes) {
  auto fail = [&](int error) {
    return std::unexpected(fmt::format("Failed to write autostart entry {}: {}", path.string(), os_error_text(error)));
  };
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  // Takes the error by value: errno is read before close and unlink can overwrite it.
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(error);
  };
  // mkostemp creates the file with mode 0600; the entry is to be readable by others too.
  if (::fchmod(fd, 0644) != 0) return abandon(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that a crash does not leave the final name on a file whose data
  // never reached the disk.
  if (::fsync(fd) != 0) return abandon(errno);
  // A write error may only show up here. The descriptor must not be closed a second time, so this
  // path does not use `abandon`.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(error);
  }
  return {};
}

// Reads the current entry for comparison only. A symbolic link fails to open because of
// O_NOFOLLOW, so apply treats it as different and the rename replaces the link itself. Reading
// ends soon after 64 KiB, as a file that long cannot equal the short entry.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || bytes.size() > 64 * 1024) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

// The first pass rejects control characters and decides on quotes, which must be known before the
// first character is written. For example, /opt/my app/$x% becomes "/opt/my app/\\$x%%". An empty
// argument becomes a pair of quotes, as it would vanish otherwise.
std::optional<std::string> desktop_exec_argument(std::string_view argument) {
  bool quote = argument.empty();
  for (char c : argument) {
    // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control
    // characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (kReserved.find(c) != std::string_view::npos) quote = true;
  }
  // Inside quotes ", `, $ and \ take a backslash; the Exec value is itself a
  // string in which every backslash is written twice; and % would start a
  // field code.
  std::string out;
  if (quote) out += '"';
  for (char c : argument) {
    // A backslash itself comes out as four: two from here and two from the branch below. It is in
    // kReserved, so an argument that has one is quoted.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += "\\\\";
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  if (quote) out += '"';
  return out;
}

// Fails only when the launcher's path holds a control character; a line break there would start a
// new key in the entry.
std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& launcher) {
  auto program = desktop_exec_argument(launcher.string());
  if (!program) {
    return std::unexpected(
        fmt::format("Failed to write autostart entry: {} cannot be named in a desktop entry", launcher.string()));
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={0}\n"
      "Comment=Starts {0} in the tray when you log in\n"
      "Comment[uk]=Запускає {0} у треї під час входу в систему\n"
      "Exec={1} {2}\n"
      "Icon={3}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      app_info::kProductName, *program, kStartHiddenFlag, app_info::kIdentifier);
}

// A relative XDG_CONFIG_HOME is ignored: with "cfg" and a home of /home/u the result is
// /home/u/.config/autostart. The password database is asked only when HOME is unset or empty; a
// relative HOME gives nullopt.
std::optional<std::filesystem::path> autostart_dir(const char* xdg_config_home, const char* home) {
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') return std::filesystem::path(xdg_config_home) / "autostart";
  std::string home_dir = home != nullptr ? home : "";
  if (home_dir.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) home_dir = entry->pw_dir;
  }
  if (home_dir.empty() || home_dir.front() != '/') return std::nullopt;
  return std::filesystem::path(home_dir) / ".config" / "autostart";
}

XdgAutostart::XdgAutostart(std::filesystem::path dir, std::filesystem::path launcher)
    : dir_(std::move(dir)), launcher_(std::move(launcher)) {}

std::shared_ptr<XdgAutostart> XdgAutostart::from_environment() {
  auto dir = autostart_dir(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  auto exe = executable_path();
  // Without a known executable the bare program name is used, which the desktop looks up in PATH.
  return std::make_shared<XdgAutostart>(dir.value_or(std::filesystem::path()),
                                        exe ? launcher_for_executable(*exe) : std::filesystem::path("dorvel"));
}

std::filesystem::path XdgAutostart::entry_path() const {
  return dir_ / (std::string(app_info::kIdentifier) + ".desktop");
}

std::expected<void, std::string> XdgAutostart::apply(bool enabled) {
  if (dir_.empty()) {
    return std::unexpected(std::string(
        "Failed to resolve the autostart folder: the home directory is unknown (neither XDG_CONFIG_HOME nor HOME is set)"));
  }
  const auto path = entry_path();
  if (!enabled) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("Failed to remove autostart entry {}: {}", path.string(), os_error_text(errno)));
    }
    return {};
  }
  DORVEL_TRY_LET(auto entry, autostart_entry(launcher_));
  // Unchanged: leave the file (and its time stamps) alone.
  if (read_small_file(path) == entry) return {};
  std::error_code error;
  std::filesystem::create_directories(dir_, error);
  if (error) {
    return std::unexpected(
        fmt::format("Failed to create autostart folder {}: {}", dir_.string(), os_error_text(error.value())));
  }
  return write_file_atomically(path, entry);
}

}  // namespace dorvel
