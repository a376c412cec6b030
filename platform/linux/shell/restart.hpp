#pragma once

#include <expected>
#include <string>
#include <vector>

namespace dorvel::shell {

// Replaces this process with a fresh start of `executable` (this same
// executable unless an update installed another) with the same arguments. Every descriptor but the standard three is closed on the way,
// so the X connection (and with it the key grabs), the bus name and the
// windows are gone before the new process asks for them. Returns only on
// failure.
std::expected<void, std::string> restart_process(const std::vector<std::string>& argv,
                                                 const std::string& executable = "/proc/self/exe");

}  // namespace dorvel::shell
