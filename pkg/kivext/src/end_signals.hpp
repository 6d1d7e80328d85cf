// SIGINT and SIGTERM as the end of input, for Run's MCP mode: an MCP client on stdio closes
// the server's stdin and then sends SIGTERM, and a person at a terminal presses Ctrl-C; either
// way the calls in flight are still answered under the end's rule, as at the end of input.
// Private to the runtime.
#pragma once

namespace kivext::detail {

// Installs the handlers, once per process, for each of the two signals whose action is still
// the default (one ignored since the start or handled by the program itself is left as it
// is), and returns a descriptor that becomes readable when the first signal has arrived (and
// stays so), or -1 when neither handler went in. The handler only writes a byte to a pipe. A
// second signal, while the end is under way, ends the process at once by that signal, as a
// person pressing Ctrl-C twice expects.
int endSignalsFd() noexcept;

}  // namespace kivext::detail
