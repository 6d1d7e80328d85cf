// Ending an extension program properly, in one call from main:
//
//   int main() {
//     auto ext = kivext::New("hello", "1.0.0");
//     ... registrations ...
//     return kivext::RunAndExit(*ext);
//   }
#pragma once

#include <kivext/extension.hpp>

namespace kivext {

// Runs ext (Extension::Run), then ends the process:
//   1. waits for the requests read before the end (keys queued behind a running key
//      included) while they make progress: until all have finished, or until 2 s pass in
//      which none finishes and no byte of a frame is written (a host that drains a long
//      reply slowly is progress); and for every frame already made (a reply whose handler
//      has returned, a frame being written) as long as the host takes bytes of it at any
//      rate, giving such frames up only after 10 s in which the host takes no byte at all;
//      then lets no frame begin, so none is cut by the end, but one the host has stopped
//      reading for those 10 s;
//   2. when it gave something up, writes one diagnostic line naming the replies not yet
//      written and the requests still running, apart;
//   3. when Run failed, writes the failure's text as one line to the handle's stderr, without
//      the name prefix of Logf;
//   4. ends the process with status 0 after "shutdown" or the end of input, 1 when Run
//      failed, without running destructors or exit handlers, so that a handler still running
//      keeps everything it uses (the handle, its captures, static state) until the end.
// In MCP mode (KIVEXT_PROTOCOL=mcp) SIGINT and SIGTERM end Run as the end of input does, so
// the steps above follow and the status is 0; a second one ends the process at once by that
// signal. Under a host no handler is installed and both keep their default action.
// Never returns; its result type lets main end with `return kivext::RunAndExit(*ext);`.
[[noreturn]] int RunAndExit(Extension& ext);

}  // namespace kivext
