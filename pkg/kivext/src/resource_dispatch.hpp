// The dispatch of MCP mode's private frames from the mapping: a resource's read and a
// completion, each run on the handler pool like a tool call. Private to the runtime.
#pragma once

#include <memory>
#include <string_view>

#include <kivext/extension.hpp>

#include "extproto/resource_records.hpp"
#include "frame_dispatch.hpp"

namespace kivext::detail {

// Whether type is one of those frames; when it is, d gets the task of line (or none, when the
// frame is answered at once or could not be read). Only in MCP mode: under the host these
// types stay unknown.
bool dispatchResourceFrame(const std::shared_ptr<Extension>& self, std::string_view type,
                           std::string_view line, Dispatched& d);

// The same for a resource read given as its record (the mapping's, with no line to decode).
Dispatched dispatchResourceRead(const std::shared_ptr<Extension>& self,
                                extproto::ResourceReadFromHost read);

}  // namespace kivext::detail
