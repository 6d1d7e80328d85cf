// The reader loop of one Run, and how the reading of host lines moves between threads.
// Private to the runtime.
//
// A request that needs a task runs on the thread that read it: that thread gives up the
// reading before it calls the handler and takes it back afterwards, unless another thread has
// taken it over meanwhile. A request and its reply then pass through one thread, as in a
// program that reads and answers in one loop; handing each request to another thread costs a
// wake-up on the way, tens of microseconds on a virtual machine whose idle CPUs halt.
//
// Run's own thread never runs a handler, so it can always return at the end of input. While a
// pool thread reads, Run's thread watches: when the reading has stayed given up for 0.1 ms (a
// slow or blocked handler), it takes the reading over, so such a handler holds up later
// frames for about that long and no longer. While Run's thread reads, tasks go to the pool
// as usual, and the reading goes back to a pool thread as soon as one is idle.
//
// Backpressure: while the requests in flight fill their bounds, no line is read. A pool
// thread that holds the reading then gives it up to Run's thread, which waits for room: a
// pool thread waiting there might be the very one the queued requests need.
//
// Whoever holds the reading is the only one to touch the line reader; the reading changes
// hands only through the `reading` atomic or a pool hand-off, both of which order the
// accesses. Events, hello_ack and the no-handler replies stay on whichever thread reads, one
// line at a time and in frame order.
#pragma once

#include <memory>

#include <kivext/extension.hpp>
#include <kivext/result.hpp>

namespace kivext::detail {

// Reads and dispatches host lines until shutdown, the end of input or a read failure, and
// returns Run's result. Called on Run's thread once the start-up frames are out.
Status runReaderLoop(const std::shared_ptr<Extension>& self);

}  // namespace kivext::detail
