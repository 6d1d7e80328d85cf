// The handling of one host line: the two decodings, the lookups under the registry lock, and
// the action of each frame type. Private to the runtime.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include <kivext/extension.hpp>

#include "extproto/records.hpp"

namespace kivext::detail {

struct Dispatched {
  enum class Next { kRead, kStop };
  Next next = Next::kRead;
  // The handler task the line made, if any, for the reader to run or to submit. It is
  // already counted in flight, and owns copies of all it needs from the line.
  std::function<void()> task;
};

// Handles one line on the thread that reads: stores hello_ack, runs event handlers, answers
// what has no handler and shutdown, and makes the task of a request. `self` is the handle as
// shared, copied into every task so that nothing a task touches dies first.
Dispatched dispatchLine(const std::shared_ptr<Extension>& self, std::string_view line);

// Counts a request in flight and returns its work wrapped so that it counts itself finished
// once the work and its captures are gone; `bytes` is about what its copies hold.
std::function<void()> countedTask(const std::shared_ptr<Extension>& self, std::size_t bytes,
                                  std::function<void()> work);

// A private frame of MCP mode toward the runtime (a cancellation, a question's answer) that
// the mapping made by itself under the write lock: taken at once, with no task.
void dispatchRequestFrame(ExtensionImpl& impl, std::string_view line);

// The same for a tool call given as its record (MCP mode), with no line to decode.
Dispatched dispatchToolCall(const std::shared_ptr<Extension>& self,
                            extproto::ToolCallFromHost call);

}  // namespace kivext::detail
