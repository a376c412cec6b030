#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dorvel {

// A minisign public key: its 8-byte id and the Ed25519 key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file, parsed.
struct MinisignSignature {
  // The file was hashed with BLAKE2b-512 before signing ("ED"); the legacy
  // form ("Ed") signs the file's bytes themselves.
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key as a build carries it: the public key file (its comment line and
// its key line) as one Base64 text. The key line alone is accepted as well.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file);

// The four lines of a .minisig file.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Checks that `signature` was made by `key` over the file at `path`, and that
// its trusted comment is the signer's own. Nothing of the file is trusted
// before this returns success. Errors name what did not match.
std::expected<void, std::string> verify_minisign(const std::filesystem::path& path, const MinisignSignature& signature,
                                                 const MinisignPublicKey& key);

// Strict Base64 (standard alphabet, padded, no white space inside).
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace dorvel
