#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvel {

// The owner's side of the pipe between `dorvel invoke` and the clipboard
// owner process it starts (`dorvel --clipboard-owner`), whichever clipboard
// the owner serves: it answers on standard output ("ready", "owned",
// "fetched", "error <text>") and reads its caller's requests on standard
// input: one header ("text <size>" or "paste <keep 0|1> <size>") with the
// text after it, then, for a paste, the lines "expect" and "primary".

struct OwnerRequest {
  bool paste = false;
  bool keep_previous = false;
  std::string text;
};

// One answer line.
void owner_answer(std::string_view line);
// The header and its text; nullopt when the caller went away or wrote
// something else.
std::optional<OwnerRequest> read_owner_request();
// One request line of a paste; nullopt once the caller has closed its end.
std::optional<std::string> read_owner_line();
// The caller is done: the process goes on serving, talking to nobody.
void detach_owner_streams();

}  // namespace dorvel
