#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace dorvel {

// The two ends of a clipboard transfer through a pipe, the way the Wayland
// compositor and the desktop portal hand one over. Both are bounded in time
// (and the read in size): the other end is another application, which may be
// slow, stalled or hostile. Neither closes the descriptor.

// Writes `bytes` to `fd` within `limit`; whether all of it was written. A
// reader that closes early ends the write (EPIPE, never a SIGPIPE). Blocks the
// calling thread, so callers run it on a thread of the transfer's own.
bool write_within(int fd, std::string_view bytes, std::chrono::milliseconds limit);

// Waits until the reader has read everything written to the pipe whose
// write end is `fd`; false when it has not within `limit`, or has closed its
// end. The kernel gives no event for an empty pipe, so this looks again
// every millisecond.
bool wait_drained(int fd, std::chrono::milliseconds limit);

struct PipeReadFailure {
  enum class Kind {
    TimedOut,  // the writer did not finish within the limit
    TooLarge,  // it sent more than the bound
    Failed,    // reading failed; `error` is the system's text
  };
  Kind kind;
  std::string error;
};

// Reads `fd` to its end within `limit`, at most `max_bytes`.
std::expected<std::string, PipeReadFailure> read_within(int fd, std::chrono::milliseconds limit,
                                                        std::size_t max_bytes);

}  // namespace dorvel
