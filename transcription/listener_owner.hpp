#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel {

// Loopback ports are open to every local user, and whisper-server's port is
// on its command line for anyone to read. Before a recording goes to the
// port, the listener there must be the child this application started: the
// listening socket's inode (from /proc/net/tcp and tcp6) must be one of the
// child's open descriptors.

// Inodes of the listening sockets in one /proc/net/tcp or /proc/net/tcp6
// table that would accept a connection to 127.0.0.1:{port} (bound to
// 127.0.0.1, to any address, or to their IPv6 forms).
std::vector<std::uint64_t> loopback_listener_inodes(std::string_view table, std::uint16_t port);

// Socket inodes among the open descriptors of process `pid`.
std::set<std::uint64_t> socket_inodes_of(pid_t pid);

// Succeeds when someone listens on 127.0.0.1:{port} and every such listener
// belongs to process `pid`; otherwise says who does.
std::expected<void, std::string> verify_listener_owner(pid_t pid, std::uint16_t port);

}  // namespace dorvel
