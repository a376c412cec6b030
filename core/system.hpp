#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The few operating-system calls whose form differs between systems. Every
// other file uses these instead of the Linux names, so that a port changes
// this pair of files and nothing else of the portable layers.
namespace dorvel::system {

// This executable's own path; none when the system cannot say.
std::optional<std::filesystem::path> running_executable();

// Processors this process may run on (its affinity where the system has
// one); none when unknown.
std::optional<unsigned> usable_processors();

// Names the calling thread in debuggers and process lists; longer names are
// cut to what the system keeps (15 bytes on Linux).
void name_this_thread(const char* name);

// A pipe whose ends are closed on exec; 0, or the errno value.
int close_on_exec_pipe(int fds[2]);

// In a freshly forked child: be killed when the parent dies. 0, or the errno
// value; where the system has no such request, 0 and nothing happens (the
// parent's own teardown kills its children there).
int die_with_parent();

}  // namespace dorvel::system

namespace dorvel {

// Text of an errno value the way every message of the application shows it;
// every failed system call is reported through it.
std::string os_error_text(int error_number);

}  // namespace dorvel
