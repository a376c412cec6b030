#include "transcription/user_words.hpp"

#include "core/replacements.hpp"
#include "storage/app_state_store.hpp"

namespace dorvel {

UserWords stored_user_words(const AppHandle& app) { return load_user_words(app).value_or(UserWords{}); }

void apply_user_replacements(TranscribeResponse& response, const UserWords& words) {
  response.heard = response.transcript;
  response.transcript = apply_replacements(response.transcript, words.replacements);
}

}  // namespace dorvel
