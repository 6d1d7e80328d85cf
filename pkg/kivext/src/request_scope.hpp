// The two steps every request with a context takes: its state opened on the reading thread,
// and its handler run with that context current. Private to the runtime; shared by the
// dispatch of host frames and of MCP mode's private frames, so that a tool, a command, a
// resource read and a completion are bound to their requests the same way.
#pragma once

#include <memory>
#include <string>

#include <kivext/extension.hpp>
#include <kivext/request_context.hpp>

#include "extension_impl.hpp"
#include "request_states.hpp"

namespace kivext::detail {

// The state a request's context is bound to: in MCP mode only, opened on the reading thread
// so that a cancellation read after the request finds it; null under the host.
inline std::shared_ptr<RequestState> openRequest(ExtensionImpl& impl, const std::string& frameId) {
  return impl.requestStates ? impl.requestStates->Open(frameId) : nullptr;
}

// Runs fn with its request's context current on this thread, and ends the request's
// state before the reply goes, so that no progress follows the reply.
template <class F>
auto withContext(const std::shared_ptr<Extension>& self, const std::shared_ptr<RequestState>& state,
                 F&& fn) {
  struct Closer {
    const std::shared_ptr<Extension>& self;
    const std::shared_ptr<RequestState>& state;
    ~Closer() {
      if (state) implOf(*self).requestStates->Close(state);
    }
  };
  const RequestContext ctx(*self, state);
  Closer closer{self, state};
  const ContextScope scope(ctx);
  return fn();
}

}  // namespace kivext::detail
