// The reader loop of one Run, and how the reading of host lines moves between threads.
// Private to the runtime.
//
// Concurrency map. Threads: Run's thread (reads, or watches while a pool thread reads; never
// runs a request's handler), pool threads (run handlers; one of them may hold the reading),
// the held replies' writer (one per Run, started when first needed; writes held replies only),
// and in MCP mode the read waker's (line_reader.hpp, read_waker.hpp: waits for an end signal,
// then wakes the thread blocked in the read, whichever it is). Serving HTTP
// (mcp_http_serve.hpp), two more that never run a handler nor take the write lock: the HTTP
// server's, which writes the client's messages into the pipe the reader reads without ever
// blocking on it, and takes the mapping lock alone to open and close sessions; and the pump,
// which reads the pipe the output writes to and hands the messages to the server, so a write
// of the runtime waits on it only as on a client that takes bytes at once.
//
// Locks, each held briefly and never while a handler runs unless that handler takes it:
//   app lock (todo-panel's own)  ->  FrameOutput's write lock   (never the other way round)
//   FrameOutput's write lock  ->  MCP mode's mapping lock   (each frame through the mapping, and
//                                                            a tool's text answered in pieces)
//   ReaderState::mu (the watch's waits)  ->  HeldReplyWriter's lock (the watch asks for a write)
//   FrameOutput's write lock  ->  the request states' locks   (request_states.hpp: an answer
//                                                            the mapping makes by itself, such
//                                                            as a question refused at once)
//   leaves, taken with no other runtime lock held: the registry lock, the host lock, the
//   requests in flight, the task pool's lock, the panel queues' lock, and otherwise the
//   request states' (registry, then one request's), which a handler waiting for the
//   client's answer leaves while it waits.
// The thread holding the reading takes the write lock only for the frames it writes itself
// (a no-handler reply, shutdown_ack, an event handler's frames, the held replies at the end);
// it never writes held replies while it holds the reading, and the watch never takes the
// write lock at all: a write may wait on a full pipe while the host waits for us to read.
//
// Atomic handshakes, all sequentially consistent; weakening any one breaks it silently:
//   - `reading` (kHeld / kGivenUp / kEnded): whoever moves it from kGivenUp to kHeld by a
//     compare-exchange holds the reading and sees the previous holder's line reader; `result`
//     is written before kEnded is stored. A reader's store of kGivenUp, then its load of
//     `watcherAsleep`, pairs with the watch's store of `watcherAsleep`, then its load of
//     `reading` and `givenUp`: either the watch sees the give-up or the reader wakes it.
//   - `givenUp` and `givenUpAt`: the watch trusts a stamp only when the count is the same
//     after reading it, so a give-up and take-back between two looks is never taken for one
//     long handler.
//   - FrameOutput's `holder_` and `heldSince_`: a reply's thread stamps `heldSince_`, then
//     loads `holder_`; the watch stores `holder_` (none), then loads `heldSince_`. Either the
//     watch sees the reply held, and has the held replies' writer write it, or the reply's
//     thread sees the hold gone and writes it itself. `holder_` is the one record of who
//     holds the output.
//   - FrameOutput's `bytesWritten_` is a counter for the end's progress, ordered by nothing,
//     and so are its counts of frames unwritten (`framesInWrite_`, `repliesInWrite_`,
//     `heldReplies_`): they tell the end whether to try the write lock, and the lock alone
//     keeps a frame whole.
//
// Who may touch what: the line reader and `handedLine` only the thread holding the reading;
// Hold only that thread, when it runs a pool thread's read; Release the thread the output is
// on hold for, which does so before it leaves the reading on any path (the reading given up
// is taken by the first thread free, the watch or one whose task has just ended, so a reader
// may find it gone); TakeHoldAway the watch, on taking the reading over, and the end of the
// reading; the held replies' writer only Run's thread, through WriteSoon.
//
// A request that needs a task runs on the thread that read it: that thread gives up the
// reading before it calls the handler and takes it back afterwards, unless another thread has
// taken it over meanwhile. A request and its reply then pass through one thread, as in a
// program that reads and answers in one loop; handing each request to another thread costs a
// wake-up on the way, tens of microseconds on a virtual machine whose idle CPUs halt.
//
// Run's own thread never runs a handler, so it can always return at the end of input. While a
// pool thread reads, Run's thread watches, every 0.1 ms while requests come: when the reading
// has stayed given up for 0.1 ms (a slow or blocked handler), it takes the reading over, so
// such a handler holds up later frames for about that long (a request right behind a
// blocked one waited 0.1 ms more at the median, up to 8.5 ms on a loaded machine). After 100
// looks in a row with nothing to do it sleeps until the reading is given up, so an idle
// extension does not wake up. While Run's thread reads, tasks go to the pool as usual, and
// the reading goes back to a pool thread as soon as one is idle.
//
// Replies held back (FrameOutput): while the pool thread that reads holds whole lines it has
// not dispatched, the replies of the requests it runs wait, at most 0.1 ms or 16 KiB, and go
// out together when it has no whole line left. When its handler runs long, the watch takes
// the hold away and the held replies' writer writes them: never a pool thread, since every
// one of those may be blocked in a handler.
//
// Backpressure: while the requests in flight fill their bounds, no line is read. A pool
// thread that holds the reading then gives it up to Run's thread, which waits for room: a
// pool thread waiting there might be the very one the queued requests need.
//
// Events, hello_ack and the no-handler replies stay on whichever thread reads, one line at a
// time and in frame order.
//
// MCP mode (mcp_mode.hpp): the thread holding the reading reads the client's lines (serving
// HTTP, every session's, each after its session's key, from the server's pipe), takes the
// mapping lock alone to turn each into host frames (a tool call into its record, which the
// dispatcher takes without a line), and dispatches those one at a time as if read from the
// host; what the mapping answers by itself it writes after leaving that lock
// (FrameOutput::Direct, under the write lock, as a no-handler reply). Every frame the runtime
// writes passes through the mapping under the write lock, which takes the mapping lock inside
// it, so the client's messages leave in the order the frames were written; a reply held back
// is mapped as it is held. A tool's result skips the frame: its handler's thread takes the
// mapping lock alone to answer the request, then writes the response it built from the result
// as a reply (FrameOutput::Form::kOut, past the mapping); a text filled in pieces answers it
// the same way when its first piece goes, under the write lock once the text is long.
//
// The end (RunAndExit, on Run's thread once Run has returned; nothing is read any more):
//   - Replies held back are never left to the held replies' writer: the end of the reading
//     writes them itself before Run returns (or waits on the write lock for the writer that
//     has begun to), since the writer could otherwise still be on its way when the end takes
//     the write lock for good.
//   - A frame already made (a reply whose handler has returned, any frame a thread is
//     writing or waiting to write) is waited for while the host takes bytes at any rate:
//     progress is each write system call's return, a partial one included, and on a pipe
//     the bytes the host has not read yet going down while a write waits on a full pipe. It
//     is given up only after 10 s in which no byte moves (the host keeps the pipe open but
//     does not read), or when its write fails (the host has gone).
//   - Requests still running, with nothing unwritten, are given up after 2 s in which none
//     finishes and no byte moves.
//   - The end then takes the write lock for good, so no frame begins that it would cut; a
//     frame already begun is finished first, except when the host took nothing for 10 s.
//     Its one stderr line names the replies not yet written and the requests still running
//     apart.
#pragma once

#include <memory>

#include <kivext/extension.hpp>
#include <kivext/result.hpp>

namespace kivext::detail {

// Reads and dispatches host lines until shutdown, the end of input or a read failure, and
// returns Run's result. Called on Run's thread once the start-up frames are out.
Status runReaderLoop(const std::shared_ptr<Extension>& self);

}  // namespace kivext::detail
