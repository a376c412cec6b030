#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace dorvel {

// The user's own folder for the engine's logs, mode 0700, created when
// missing:
// - "$XDG_RUNTIME_DIR/dorvel" when the runtime directory is this user's
//   folder of mode 0700 and not a link (every systemd session has one, and
//   nobody else can put anything in it);
// - else a folder of this process under TMPDIR (else /tmp) whose name
//   nobody can know before it exists ("dorvel-{uid}-{pid}-XXXXXX", made by
//   mkdtemp), kept for the rest of the process, and made anew when it was
//   removed meanwhile. Making it first removes the folders of earlier
//   processes (only names of that form, this user's, whose process has
//   ended) and, in the folder of the old fixed name "dorvel-{uid}", the logs
//   and recordings of ended processes. So a folder someone else planted in
//   the shared directory never stands in the way.
// A runtime subfolder that is not this user's folder of mode 0700 (a link,
// a file, one open to others) is refused, never used.
std::expected<std::filesystem::path, std::string> private_temp_dir();

// Creates a new file for writing, mode 0600: never an existing file and
// never through a symbolic link. The descriptor is close-on-exec. The error
// is the system's text.
std::expected<int, std::string> create_private_file(const std::filesystem::path& path);

// Creates `dir` and every missing folder above it with mode 0700, whatever
// the umask; folders that exist keep their mode (the user may have chosen
// it). The error is the system's text.
std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir);

// False only when no process `pid` exists, so that a leftover of a process
// that is still running (or of one that cannot be told apart from it) is
// never removed. This process counts as running.
bool process_may_be_running(pid_t pid);

}  // namespace dorvel
