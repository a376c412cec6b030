#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace dorvel {

// The whisper.cpp programs run beside the application.
inline constexpr std::string_view kWhisperServerProgram = "whisper-server";
inline constexpr std::string_view kWhisperCliProgram = "whisper-cli";

// Where a whisper.cpp program is looked for, first match wins: beside the
// running executable (where the packages install it), then the development
// build under the whisper.cpp directory. A release build has no whisper.cpp
// directory (empty) and so only ever runs its own sidecars.
std::vector<std::filesystem::path> sidecar_candidates(std::string_view program,
                                                      const std::optional<std::filesystem::path>& executable_dir,
                                                      const std::filesystem::path& whisper_dir);

// The development build of a program; nullopt without a whisper.cpp directory.
std::optional<std::filesystem::path> dev_program_path(const std::filesystem::path& whisper_dir,
                                                      std::string_view program);

}  // namespace dorvel
