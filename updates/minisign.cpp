#include "updates/minisign.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/system.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"

namespace dorvel {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Gives -1 for every character outside the alphabet, '=' included; decode_base64 handles padding
// before it asks here.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The text split into lines, each without its line break (LF or CRLF).
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final line break adds no empty line:
  // "a\nb\n" and "a\nb" both give two lines, so the callers' line counts hold with or without it.
  // Empty text gives none.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads exactly N bytes without a check, so callers must have tested the length of `from` first.
template <size_t N>
void copy_bytes(std::array<std::uint8_t, N>& into, std::string_view from) {
  for (size_t i = 0; i < N; ++i) into[i] = static_cast<std::uint8_t>(from[i]);
}

// Key ids the way minisign prints them: the little-endian number in hex.
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  // Goes from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201. The test comes before the decrement, so index 0 is still visited and the
  // loop ends there.
  for (size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

// These deleters let unique_ptr free the OpenSSL objects on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// `signature` must point to 64 bytes. A key or context that cannot be set up gives false, the same
// as a signature that does not match.
bool ed25519_verify(const MinisignPublicKey& key, const std::uint8_t* signature, const std::uint8_t* message,
                    size_t length) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing. It also takes the message in one
  // call, which is why the caller has all of it in memory.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because errors may come back as values other than 0, which would pass a plain
  // truth test.
  return EVP_DigestVerify(ctx.get(), signature, 64, message, length) == 1;
}

// What the file signature covers: the BLAKE2b-512 digest of the file, or
// (legacy) the file itself.
std::expected<std::string, std::string> signed_message(const std::filesystem::path& path, bool prehashed) {
  // O_NOFOLLOW makes the open fail if the path's last part is a symbolic link.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) return std::unexpected(fmt::format("Failed to open {}: {}", path.string(), os_error_text(errno)));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (prehashed && (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)) {
    return std::unexpected(std::string("BLAKE2b-512 is not available"));
  }
  std::string whole;
  // Read in pieces of 64 KiB. With prehashing one piece is in memory at a time; the legacy form
  // has to collect the whole file, so its memory use grows with the file.
  std::vector<char> buffer(1 << 16);
  while (true) {
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(fmt::format("Failed to read {}: {}", path.string(), os_error_text(errno)));
    if (got == 0) break;
    if (prehashed) {
      EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
    } else {
      whole.append(buffer.data(), static_cast<size_t>(got));
    }
  }
  if (!prehashed) return whole;
  // BLAKE2b-512 gives 64 bytes, and they are returned raw, not as hex, since the signature covers
  // them in that form.
  std::string digest(64, '\0');
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
  digest.resize(length);
  return digest;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("Base64 text of a wrong length"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  // Four characters make 24 bits, which are three bytes, less one for each '='. For "RWQ=" the
  // values are 17, 22, 16 and 0, the group is 0x456400, and one padding sign leaves 0x45 0x64, the
  // text "Ed".
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      bool last_group = i + 4 == text.size();
      // Padding is accepted in the last group alone, at its fourth place, or at its third when the
      // fourth is '=' too. "AB==" and "ABC=" pass; "AB=C" and "A===" fall through to the error
      // below.
      if (c == '=' && last_group && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        v[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0 || (v[j] = base64_value(c)) < 0) return std::unexpected(std::string("not Base64 text"));
    }
    std::uint32_t group = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                          (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file) {
  auto bad = [](std::string_view why) {
    return std::unexpected(fmt::format("The update public key is not a minisign public key: {}", why));
  };
  // Checked before decoding, so oversized text costs no work.
  if (base64_file.size() > 1024) return bad("it is too long");
  std::string key_line;
  // A key starts with the bytes "Ed", which encode to "RW" and a third character. A whole key file
  // starts with "untrusted", which encodes to "dW", so the two forms cannot be confused.
  if (base64_file.starts_with("RW")) {
    key_line = std::string(base64_file);
  } else {
    auto file = decode_base64(base64_file);
    if (!file) return bad(file.error());
    auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return bad("it is not a comment line and a key line");
    key_line = std::string(lines[1]);
  }
  auto raw = decode_base64(key_line);
  if (!raw) return bad(raw.error());
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key. The copies below rely on
  // this size.
  if (raw->size() != 42 || !raw->starts_with("Ed")) return bad("its key line is not an Ed25519 key");
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  auto bad = [](std::string_view why) {
    return std::unexpected(fmt::format("the signature is not a minisign signature: {}", why));
  };
  if (text.size() > 4096) return bad("it is too long");
  auto lines = lines_of(text);
  if (lines.size() != 4) return bad("it does not have four lines");
  if (!lines[0].starts_with(kUntrusted)) return bad("its first line is not a comment");
  if (!lines[2].starts_with(kTrusted)) return bad("its third line is not a trusted comment");
  auto raw = decode_base64(lines[1]);
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!raw || raw->size() != 74) return bad("its second line is not a signature");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return bad("its fourth line is not a signature");
  MinisignSignature signature;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // The two tags differ in the case of one letter, so the comparison must stay case-sensitive.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm == "Ed") {
    signature.prehashed = false;
  } else {
    return bad("it names an unknown algorithm");
  }
  copy_bytes(signature.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*raw).substr(10, 64));
  // Kept without its prefix, because the global signature covers the bare comment.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(signature.global_signature, *global);
  return signature;
}

std::expected<void, std::string> verify_minisign(const std::filesystem::path& path, const MinisignSignature& signature,
                                                 const MinisignPublicKey& key) {
  if (signature.key_id != key.key_id) {
    return std::unexpected(fmt::format("the package was signed with another key ({}, this build trusts {})",
                                       key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  DORVEL_TRY_LET(auto message, signed_message(path, signature.prehashed));
  if (!ed25519_verify(key, signature.signature.data(), reinterpret_cast<const std::uint8_t*>(message.data()),
                      message.size())) {
    return std::unexpected(std::string("the signature does not match the package"));
  }
  // The trusted comment is signed together with the signature, so neither can
  // be swapped for another's.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key, signature.global_signature.data(), reinterpret_cast<const std::uint8_t*>(global.data()),
                      global.size())) {
    return std::unexpected(std::string("the signature's trusted comment was not signed with it"));
  }
  return {};
}

}  // namespace dorvel
