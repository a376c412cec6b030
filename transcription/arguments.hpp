#pragma once

#include <span>
#include <string>
#include <string_view>

namespace dorvel {

// Only "en" and "uk" ever reach whisper.cpp: "en" (any case, surrounding
// white space ignored) stays English, everything else is Ukrainian.
std::string normalize_transcription_language(std::string_view language);

// An argument list as a shell would need it typed, for error messages and
// labels only: plain arguments as they are, the rest single-quoted.
std::string shellish_args(std::span<const std::string> args);

}  // namespace dorvel
