/*
 * Joins two views of /proc to tell whose socket a loopback port leads to. The tcp and tcp6 tables
 * give the inode of each matching listener, the links under /proc/{pid}/fd give the inodes a
 * process holds, and verify_listener_owner compares the two sets. Whatever cannot be read counts
 * as absent, so a failed read ends in refusal rather than approval. Nothing is kept between calls:
 * an answer describes the moment of its reads.
 */
#include "transcription/listener_owner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "core/unique_fd.hpp"

namespace dorvel {

namespace {

// The st column is hexadecimal: 0A is 10, TCP_LISTEN.
constexpr std::string_view kListenState = "0A";
// /proc/net/tcp holds one line per socket of the network namespace; a few
// megabytes is far beyond any desktop's count and keeps the read bounded.
constexpr std::size_t kMaxTableBytes = 64 * 1024 * 1024;

// Addresses as the kernel prints them: the 32-bit words of the address in
// host byte order, each as eight hex digits.
bool accepts_loopback_v4(std::string_view address) {
  // On a little-endian machine the bytes 7F 00 00 01 read as the word 0100007F.
  return address == "0100007F" || address == "00000000";
}

bool accepts_loopback_v6(std::string_view address) {
  return address == "00000000000000000000000000000000" ||  // ::
         address == "0000000000000000FFFF00000100007F" ||  // ::ffff:127.0.0.1
         address == "0000000000000000FFFF000000000000";    // ::ffff:0.0.0.0
}

// The views point into `line`, so the table text must outlive them. A run of blanks counts as one
// separator.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// The whole text must be a number: from_chars stops quietly at the first foreign character, so the
// end pointer is checked too. Overflow fails through `ec`.
template <class Number>
bool parse_number(std::string_view text, Number& out, int base) {
  auto result = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string read_bounded(const char* path) {
  UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  std::string content;
  if (!file.valid()) return content;
  char buffer[65536];
  while (content.size() < kMaxTableBytes) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace

std::vector<std::uint64_t> loopback_listener_inodes(std::string_view table, std::uint16_t port) {
  std::vector<std::uint64_t> inodes;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
    auto fields = fields_of(table.substr(start, end - start));
    // Moved on before the checks below, or a skipped line would be read again forever.
    start = end + 1;
    // The inode is the tenth field. The heading line drops out here, as its fourth word is no
    // state number.
    if (fields.size() < 10 || fields[3] != kListenState) continue;
    std::string_view local = fields[1];
    auto colon = local.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view address = local.substr(0, colon);
    unsigned local_port = 0;
    // The port is hexadecimal: 8080 stands in the table as 1F90.
    if (!parse_number(local.substr(colon + 1), local_port, 16) || local_port != port) continue;
    if (!accepts_loopback_v4(address) && !accepts_loopback_v6(address)) continue;
    std::uint64_t inode = 0;
    if (parse_number(fields[9], inode, 10)) inodes.push_back(inode);
  }
  return inodes;
}

std::set<std::uint64_t> socket_inodes_of(pid_t pid) {
  std::set<std::uint64_t> inodes;
  const std::string dir = fmt::format("/proc/{}/fd", pid);
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
  if (!listing) return inodes;
  while (dirent* entry = ::readdir(listing.get())) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const std::string link = dir + "/" + entry->d_name;
    // readlink adds no terminator, so only `length` marks the end. The buffer is ample: a 20-digit
    // inode makes 29 characters.
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    std::string_view text(target, static_cast<std::size_t>(length));
    // "socket:[12345]"
    if (!text.starts_with("socket:[") || !text.ends_with("]")) continue;
    std::uint64_t inode = 0;
    // Drops the 8 characters before the number and the bracket after it: 14 - 9 leaves the 5
    // digits of 12345.
    if (parse_number(text.substr(8, text.size() - 9), inode, 10)) inodes.insert(inode);
  }
  return inodes;
}

std::expected<void, std::string> verify_listener_owner(pid_t pid, std::uint16_t port) {
  std::vector<std::uint64_t> listeners = loopback_listener_inodes(read_bounded("/proc/net/tcp"), port);
  for (auto inode : loopback_listener_inodes(read_bounded("/proc/net/tcp6"), port)) listeners.push_back(inode);
  if (listeners.empty()) {
    return std::unexpected(fmt::format("Nothing listens on 127.0.0.1:{} for the whisper-server Dorvel started (pid {})", port, pid));
  }
  const auto owned = socket_inodes_of(pid);
  for (auto inode : listeners) {
    // One foreign listener is enough to refuse, because sockets sharing a port through
    // SO_REUSEPORT could each get the connection.
    if (inode == 0 || !owned.contains(inode)) {
      return std::unexpected(fmt::format(
          "Refusing 127.0.0.1:{}: another process listens on the port of the whisper-server Dorvel started (pid {}), "
          "so no audio is sent there",
          port, pid));
    }
  }
  return {};
}

}  // namespace dorvel
