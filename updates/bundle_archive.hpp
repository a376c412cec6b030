#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace dorvel {

struct UnpackLimits {
  std::uint64_t max_total_bytes = std::uint64_t{4} << 30;
  std::size_t max_entries = 100000;
};

// Unpacks an application bundle (a tar.gz holding bin/dorvel and what it
// needs, directly or inside one top folder) into `into`, an existing empty
// folder that becomes the bundle's folder. Every entry is checked before
// anything is written: an absolute path, a ".." step, a link that points
// outside the bundle or through another link, an entry inside a link, a
// device, a pipe or a second entry of one name refuses the whole package.
// Files are created beneath `into` one directory at a time without following
// any link, so nothing can land outside it. On failure `into` may hold a
// part of the bundle; the caller removes it.
std::expected<void, std::string> unpack_bundle(const std::filesystem::path& archive, const std::filesystem::path& into,
                                               const UnpackLimits& limits = {});

}  // namespace dorvel
