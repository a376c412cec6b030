/*
 * Lists the paths at which a whisper.cpp program may lie, in the order to try them; nothing here
 * asks the disk whether a path exists. The development build is appended last, so a copy beside
 * the executable is preferred.
 */
#include "transcription/sidecars.hpp"

#include <string>

#include "core/system.hpp"

namespace dorvel {

std::optional<std::filesystem::path> dev_program_path(const std::filesystem::path& whisper_dir,
                                                      std::string_view program) {
  if (whisper_dir.empty()) return std::nullopt;
  return whisper_dir / "build" / "bin" / program;
}

std::vector<std::filesystem::path> sidecar_candidates(std::string_view program,
                                                      const std::optional<std::filesystem::path>& executable_dir,
                                                      const std::filesystem::path& whisper_dir) {
  std::vector<std::filesystem::path> candidates;
  // An empty directory is skipped like an unknown one: joined to it, the program would become a
  // bare name relative to the working directory.
  if (executable_dir && !executable_dir->empty()) {
    candidates.push_back(*executable_dir / program);
    // The name packaging may give a copy placed beside the executable.
    candidates.push_back(*executable_dir / (std::string(program) + "-" + system::kHostTriple));
  }
  if (auto dev = dev_program_path(whisper_dir, program)) candidates.push_back(*dev);
  return candidates;
}

}  // namespace dorvel
