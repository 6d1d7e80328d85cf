/*
 * Turns a resource read or a completion request into a task that runs the registered reader or
 * completer and sends the reply. The registry is searched under its lock and the function found is
 * copied out, so the extension's own code runs with that lock released. The request's state is
 * opened before the task is built and travels inside it, so the handler runs bound to its request.
 * A request with no function to run is answered at once and leaves no task. An exception from the
 * handler becomes an error in the reply.
 */
#include "resource_dispatch.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kivext/json/reader.hpp>
#include <kivext/resources.hpp>

#include "abort_catch.hpp"
#include "base64.hpp"
#include "extension_impl.hpp"
#include "extproto/resource_records.hpp"
#include "mcp/resource_mapping.hpp"
#include "mcp_mode.hpp"
#include "request_scope.hpp"
#include "send.hpp"

namespace kivext::detail {
namespace {

// What a read needs from the registry, copied under the registry lock.
struct readTarget {
  // A copy, so a registration that replaces the definition after the lock is released leaves this
  // read with the reader it found.
  ResourceReader read;
  std::string mimeType;
  // Stays empty for a static resource; a template's match fills it.
  std::vector<UriVariable> variables;
};

// The static resources first, then the templates in registration order.
std::optional<readTarget> findReader(ExtensionImpl& impl, const std::string& uri) {
  // Held for the whole search, because a late registration may grow these vectors or overwrite an
  // element in them.
  std::lock_guard lock(impl.mu);
  const McpRegistry& r = impl.mcpRegistry;
  for (const McpRegistry::resourceDef& d : r.resources) {
    // The URI is compared as plain text, with no normalising.
    if (d.info.Uri == uri) return readTarget{d.read, d.info.MimeType, {}};
  }
  for (const McpRegistry::templateDef& d : r.templates) {
    auto vars = d.parsed.Match(uri);
    if (!vars) continue;
    readTarget t{d.read, d.info.MimeType, {}};
    for (auto& [name, value] : *vars) t.variables.push_back({std::move(name), std::move(value)});
    return t;
  }
  return std::nullopt;
}

// `bytes`: the length of the read's line, or of the line it stands for.
void resourceRead(const std::shared_ptr<Extension>& self, extproto::ResourceReadFromHost& req,
                  std::size_t bytes, Dispatched& d) {
  ExtensionImpl& impl = implOf(*self);
  // The id and URI are set before the lookup, so that the not-found reply carries them too.
  auto reply = extproto::MakeFrame<extproto::ResourceContentsFromExt>();
  reply.ID = req.ID;
  reply.Uri = req.Uri;
  std::optional<readTarget> target = findReader(impl, req.Uri);
  if (!target || !target->read) {
    // Gone since the mapping saw it listed (or never given a reader): not found.
    reply.Missing = true;
    // No request state has been opened yet and d.task stays unset, so nothing is left to run or
    // close after this.
    impl.sendReply(reply);
    return;
  }
  // Opened here and not inside the task, so that a cancellation arriving while the read is still
  // queued finds the request.
  std::shared_ptr<RequestState> state = openRequest(impl, req.ID);
  // The task owns all it uses, since req and target end with this call. It moves out of its
  // captures, so it can run only once.
  d.task = countedTask(self, bytes,
                       [self, target = std::move(*target), reply = std::move(reply),
                        state = std::move(state)]() mutable {
                         const ResourceRead read{reply.Uri, std::move(target.variables)};
                         // Filled inside the lambda below. It stays empty when the reader throws,
                         // so the abort has to be tested before got is dereferenced.
                         std::optional<Result<ResourceContents>> got;
                         if (auto abort = catchAbort([&] {
                               withContext(self, state, [&] { got.emplace(target.read(read)); });
                             })) {
                           reply.Error = "panic: " + *abort;
                         } else if (!got->ok()) {
                           // An error the reader returned goes out as it is; the "panic: " prefix
                           // marks only what was thrown.
                           reply.Error = got->error().message;
                         } else {
                           ResourceContents& c = **got;
                           // The type registered with the resource is only the fallback: a reader
                           // that returns "text/markdown" overrides a registered "text/plain".
                           reply.MimeType = c.MimeType.empty() ? std::move(target.mimeType)
                                                               : std::move(c.MimeType);
                           reply.Binary = c.Binary;
                           // Binary tells the receiver whether Text is base64: the bytes 00 01 02
                           // ff travel as "AAEC/w==".
                           reply.Text = c.Binary ? base64(c.Data) : std::move(c.Data);
                         }
                         // Mapped straight from the record when it can be, as a tool's result is.
                         ExtensionImpl& m = implOf(*self);
                         if (!m.mcp->WriteResourceReply(reply, m.output)) m.sendReply(reply);
                       });
}

// The arguments given so far, from the mapping's compact object of strings.
std::vector<UriVariable> contextOf(const RawJSON& context) {
  // Reading is lenient: input that is not an object gives no arguments, and a key or value that
  // cannot be read ends the loop with the pairs before it kept.
  std::vector<UriVariable> out;
  if (context.empty()) return out;
  json::Reader r(context.bytes());
  if (!r.BeginObject()) return out;
  std::string key, value;
  for (;;) {
    auto more = r.NextKey(key);
    if (!more.ok() || !*more) break;
    if (!r.ReadString(value)) break;
    // Copied and not moved, as key and value are the buffers of the next round.
    out.push_back({key, value});
  }
  return out;
}

void complete(const std::shared_ptr<Extension>& self, std::string_view line, Dispatched& d) {
  ExtensionImpl& impl = implOf(*self);
  Result<extproto::CompleteFromHost> req = extproto::Decode<extproto::CompleteFromHost>(line);
  // No reply is possible here, because the id to answer with is in the frame that could not be
  // read.
  if (!req.ok()) return;
  Completer fn;
  {
    std::lock_guard lock(impl.mu);
    // registerCompleter replaces an entry with the same three fields, so one entry at most matches
    // and the loop needs no break.
    for (const McpRegistry::completerDef& c : impl.mcpRegistry.completers) {
      if (c.refType == req->RefType && c.refName == req->RefName && c.argument == req->Argument) {
        fn = c.complete;
      }
    }
  }
  auto reply = extproto::MakeFrame<extproto::CompletionFromExt>();
  reply.ID = req->ID;
  // Without a completer the reply goes out with neither values nor an error.
  if (!fn) {
    impl.sendReply(reply);
    return;
  }
  CompletionRequest request{std::move(req->Argument), std::move(req->Value),
                            contextOf(req->Context)};
  std::shared_ptr<RequestState> state = openRequest(impl, reply.ID);
  d.task = countedTask(self, line.size(),
                       [self, fn = std::move(fn), request = std::move(request),
                        reply = std::move(reply), state = std::move(state)]() mutable {
                         std::vector<std::string> values;
                         if (auto abort = catchAbort([&] {
                               values = withContext(self, state, [&] { return fn(request); });
                             })) {
                           reply.Error = "panic: " + *abort;
                         } else {
                           // The rest is never sent, so it is not copied into the frame.
                           reply.Total = static_cast<std::int64_t>(values.size());
                           // Total was taken before this cut: of 150 values the first 100 are
                           // sent, with a Total of 150.
                           if (values.size() > mcp::kMaxCompletionValues) {
                             values.resize(mcp::kMaxCompletionValues);
                           }
                           reply.Values = std::move(values);
                         }
                         implOf(*self).sendReply(reply);
                       });
}

}  // namespace

// True means that the type belongs here, even when the line did not decode; d then simply has no
// task.
bool dispatchResourceFrame(const std::shared_ptr<Extension>& self, std::string_view type,
                           std::string_view line, Dispatched& d) {
  if (type == extproto::kTypeOf<extproto::ResourceReadFromHost>) {
    Result<extproto::ResourceReadFromHost> req =
        extproto::Decode<extproto::ResourceReadFromHost>(line);
    if (req.ok()) resourceRead(self, *req, line.size(), d);
    return true;
  }
  if (type == extproto::kTypeOf<extproto::CompleteFromHost>) {
    complete(self, line, d);
    return true;
  }
  return false;
}

Dispatched dispatchResourceRead(const std::shared_ptr<Extension>& self,
                                extproto::ResourceReadFromHost read) {
  // About the length of the line the record stands for, as the requests in flight count it.
  const std::size_t bytes = read.ID.size() + read.Uri.size() + 48;
  Dispatched d;
  resourceRead(self, read, bytes, d);
  return d;
}

}  // namespace kivext::detail
