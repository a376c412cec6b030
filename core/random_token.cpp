#include "core/random_token.hpp"

#include <sys/random.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/system.hpp"

namespace dorvel {

std::expected<std::string, std::string> random_hex_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted, so filled marks where the
    // next call continues.
    ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string token;
  for (unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

}  // namespace dorvel
