#pragma once

#include <expected>
#include <string>

namespace dorvel {

// 16 bytes from the system's secure random source as 32 lower-case
// hexadecimal digits, high nibble first. The error is the system's text.
std::expected<std::string, std::string> random_hex_token();

}  // namespace dorvel
