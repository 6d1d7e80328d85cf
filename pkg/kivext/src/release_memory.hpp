// Giving freed memory back after a large reply. Private to the runtime.
#pragma once

#include <cstddef>

#include <kivext/types.hpp>

namespace kivext::detail {

// Replies from this size on are followed by a release.
inline constexpr std::size_t kReleaseAfterReplyBytes = std::size_t{1} << 20;

// Returns about how many bytes the texts of a reply hold.
std::size_t replyTextBytes(const Response& r) noexcept;
std::size_t replyTextBytes(const ToolResult& r) noexcept;

// After a reply of about replyBytes has been sent and its texts freed: when it was large,
// hands the allocator's free pages back to the system. A long list's reply frees as much
// memory as the list holds, in small blocks the allocator keeps (it returns only the top of
// its heap, and only past a threshold that grows with the largest block freed), so without
// this a process stays that much larger until it ends.
void releaseFreedMemoryAfter(std::size_t replyBytes) noexcept;

}  // namespace kivext::detail
