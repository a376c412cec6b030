#pragma once

#include "core/app_handle.hpp"
#include "storage/user_words.hpp"
#include "transcription/pipeline.hpp"

namespace dorvel {

// The user's words as they stand in app-state.json; none when the file
// cannot be read, which the interface reports when it loads the state: a
// dictation never fails for the words.
UserWords stored_user_words(const AppHandle& app);

// The transcript with the user's replacements applied; the one the model
// gave is kept as `heard`.
void apply_user_replacements(TranscribeResponse& response, const UserWords& words);

}  // namespace dorvel
