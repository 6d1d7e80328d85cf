// What both transports do first: the extension started and introduced, and what it
// registered described as MCP shows it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "bridge.hpp"
#include "bridge_options.hpp"
#include "host_session.hpp"
#include "quit_signals.hpp"

namespace kivext_mcp {

// Bounds both transports keep toward the extension. Beyond this many bytes waiting for it,
// requests are held back until it catches up.
inline constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;
// The runtime lets the requests it has read finish for up to 2 s after "shutdown"; the
// bridge waits a margin longer for the acknowledgement and for the exit.
inline constexpr std::chrono::milliseconds kShutdownWait{3000};
// How often the bridge looks again while it is not reading its clients.
inline constexpr std::chrono::milliseconds kPausedCheck{10};

// Writes "kivext-mcp: LINE" to stderr in one write.
void Diagnostic(std::string_view line);

// The last component of a path.
std::string BaseName(std::string_view path);

// The extension's name, version, tools and commands, from its introduction; a tool whose
// schema is no object schema is announced as {"type":"object"}, said on stderr.
kivext::mcp::ExtensionInfo DescribeExtension(const kivext_host::HostModel& model);

// Starts the extension and completes its start-up (hello_ack with the data directory); nothing
// when it fails, said on stderr. A quit signal meanwhile gives the start-up up.
std::unique_ptr<kivext_host::HostSession> StartExtension(const BridgeOptions& options,
                                                         kivext_host::SessionListener& listener,
                                                         kivext_host::QuitSignals& signals);

}  // namespace kivext_mcp
