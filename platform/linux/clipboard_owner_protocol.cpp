#include "platform/linux/clipboard_owner_protocol.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace dorvel {

namespace {

// No text a command copies comes near this; a caller that announces more is
// not one of ours.
constexpr unsigned long long kMaxText = 64ull << 20;
// Request lines are a word or two.
constexpr std::size_t kMaxLine = 256;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> read_bytes(unsigned long long size) {
  std::string text;
  text.reserve(size);
  char buffer[65536];
  while (text.size() < size) {
    ssize_t n = ::read(0, buffer, std::min<std::size_t>(sizeof buffer, size - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<unsigned long long> parse_size(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long size = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != '\0' || errno != 0 || size > kMaxText) return std::nullopt;
  return size;
}

}  // namespace

void owner_answer(std::string_view line) {
  std::string text = std::string(line) + "\n";
  write_all(1, text);
}

std::optional<std::string> read_owner_line() {
  std::string line;
  char c = 0;
  while (line.size() <= kMaxLine) {
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

std::optional<OwnerRequest> read_owner_request() {
  auto header = read_owner_line();
  if (!header) return std::nullopt;
  OwnerRequest request;
  std::optional<unsigned long long> size;
  if (header->starts_with("text ")) {
    size = parse_size(header->substr(5));
  } else if (header->starts_with("paste ") && header->size() > 8 && (*header)[7] == ' ') {
    request.paste = true;
    request.keep_previous = (*header)[6] == '1';
    size = parse_size(header->substr(8));
  }
  if (!size) return std::nullopt;
  auto text = read_bytes(*size);
  if (!text) return std::nullopt;
  request.text = std::move(*text);
  return request;
}

void detach_owner_streams() {
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::close(null_fd);
  }
}

}  // namespace dorvel
