#pragma once

#include <filesystem>

namespace dorvel {

// How an installed Dorvel lies on disk (docs/install.md). Both the system
// package and the per-user bundle are a prefix holding
//   bin/dorvel -> ../lib/dorvel/dorvel
//   lib/dorvel/{dorvel, dorvel-engine, whisper.cpp libraries}
// and the per-user bundles live in ~/.local/lib/dorvel/<version>/, with
// ~/.local/lib/dorvel/current pointing at the one in use.

// The command that starts this installation, for entries that must keep
// working after the running version is replaced: the per-user bundle's
// `current` link when `executable` (symbolic links resolved) belongs to the
// version it points at, else the prefix's bin/dorvel, else - a build run from
// a checkout - the executable itself.
std::filesystem::path launcher_for_executable(const std::filesystem::path& executable);

}  // namespace dorvel
