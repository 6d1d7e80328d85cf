// The bridge's resources and completion: the lists it answers itself, the reads and
// completions it sends the runtime as private frames, each client's subscriptions, and the
// private frames that answer no request (an update, a registration after start).
#include <algorithm>
#include <utility>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

#include "bridge.hpp"
#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/resource_records.hpp"
#include "params.hpp"

namespace kivext::mcp {
namespace {

using kivext::json::Kind;
using kivext::json::Reader;

// The bytes of one client's subscribed URIs at most, beside their count.
constexpr std::size_t kMaxSubscriptionBytes = std::size_t{1} << 20;

RpcError invalidParams(std::string message) {
  return RpcError{kInvalidParams, std::move(message)};
}

// Written as a JSON string with its quotes, so that quotes and control characters in a name or URI
// from outside stay visible in a message.
std::string quoted(std::string_view s) {
  std::string out;
  kivext::json::AppendString(out, s);
  return out;
}

// The string uri of method's params, bounded; or the error the request gets.
std::variant<std::string, RpcError> uriOf(const Params& params, std::string_view method) {
  // A missing uri and one that is not a string end in the same error.
  auto uri = params.String("uri");
  if (!uri) return invalidParams(std::string(method) + " needs the string \"uri\"");
  // Checked before the URI is matched, stored or copied into a message; the error therefore states
  // its length and not its text. A URI of exactly kMaxUriBytes passes.
  if (uri->size() > kMaxUriBytes) {
    return invalidParams(std::string(method) + ": a URI of " + std::to_string(uri->size()) +
                         " bytes is longer than the limit of " + std::to_string(kMaxUriBytes));
  }
  return std::move(*uri);
}

RpcError notFound(std::string_view uri) {
  // The URI goes out twice: quoted in the message for people, and as the error's data for
  // programs.
  return RpcError{kResourceNotFound, "resource not found: " + quoted(uri), UriData(uri)};
}

// The page a list request asks for: its first entry, or the error a bad cursor gets.
std::variant<std::size_t, RpcError> pageStart(const Params* params, std::string_view list,
                                              std::size_t size) {
  // List requests may come without params, so a null pointer is allowed here and means the same as
  // no cursor.
  const auto kind = params ? params->KindOf("cursor") : std::nullopt;
  if (!kind || *kind == Kind::kNull) return std::size_t{0};
  auto cursor = params->String("cursor");
  // The list's name is part of the check, so a cursor given by resources does not open a page of
  // resourceTemplates. A cursor that is not a string leaves no offset either and gets the same
  // error.
  auto offset = cursor ? ReadListCursor(list, *cursor, size) : std::nullopt;
  if (!offset) return invalidParams("the cursor is not one this list gave, or is past its end");
  return *offset;
}

// The arguments of a completion's context, compact: an object of strings, "{}" when absent;
// nothing when they are anything else.
std::optional<std::string> contextArguments(const Params& params) {
  // Absent or null, at either level, means no arguments and gives "{}". Any other kind than an
  // object gives nothing, which the caller turns into an error.
  const auto kind = params.KindOf("context");
  if (!kind || *kind == Kind::kNull) return std::string("{}");
  if (*kind != Kind::kObject) return std::nullopt;
  auto context = Params::Read(*params.Raw("context"));
  if (!context) return std::nullopt;
  const auto argsKind = context->KindOf("arguments");
  if (!argsKind || *argsKind == Kind::kNull) return std::string("{}");
  if (*argsKind != Kind::kObject) return std::nullopt;
  // The object is read and written anew, not copied: this drops the whitespace and proves on the
  // way that each value is a string.
  Reader r(*context->Raw("arguments"));
  kivext::json::Writer w;
  w.BeginObject();
  if (!r.BeginObject()) return std::nullopt;
  std::string key, value;
  for (;;) {
    auto more = r.NextKey(key);
    // An empty result is a read error, a false one the end of the object; only the latter may
    // leave the loop with a usable text.
    if (!more) return std::nullopt;
    if (!*more) break;
    auto k = r.Peek();
    if (!k || *k != Kind::kString || !r.ReadString(value)) return std::nullopt;
    w.Key(key);
    w.String(value);
  }
  w.EndObject();
  return w.take();
}

template <class Record>
std::optional<Record> decoded(std::string_view line) {
  // The reason of a failed decode is dropped here, so callers can only ignore the frame and not
  // explain it.
  auto r = extproto::Decode<Record>(line);
  if (!r.ok()) return std::nullopt;
  return std::move(*r);
}

// A tool's hint as its frame carries it: 0 none, 1 false, 2 true.
std::optional<bool> hintOf(std::int64_t h) {
  // A value other than 0 and 2 reads as false, not as missing.
  if (h == 0) return std::nullopt;
  return h == 2;
}

// Replaces the entry that key says is the same, or appends one.
template <class Entry, class Same>
void upsert(std::vector<Entry>& entries, Entry entry, Same same) {
  // Replacing in place keeps the entry's position. List cursors count entries, so pages handed out
  // earlier stay valid when something is registered again.
  auto it =
      std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return same(e, entry); });
  if (it == entries.end()) {
    entries.push_back(std::move(entry));
  } else {
    *it = std::move(entry);
  }
}

}  // namespace

// Known means listed under exactly this URI or matched by one of the templates. Reads and
// subscriptions both ask this first, so the extension is not bothered with URIs it never
// announced.
bool Bridge::knownUri(std::string_view uri) const {
  for (const ResourceEntry& r : info_.resources) {
    if (r.uri == uri) return true;
  }
  return std::any_of(info_.templates.begin(), info_.templates.end(),
                     [&](const TemplateEntry& t) { return t.uriTemplate.Match(uri).has_value(); });
}

// Answers from info_ alone, without the extension. If a page held 2 entries, five resources would
// come as 0 to 2, 2 to 4 and 4 to 5, and the last page would have no next cursor. An empty list
// gives one empty page.
Bridge::Handled Bridge::resourcesList(const Request& req) {
  auto start = pageStart(req.params, "resources", info_.resources.size());
  if (auto* e = std::get_if<RpcError>(&start)) return std::move(*e);
  const std::size_t begin = std::get<std::size_t>(start);
  const std::size_t end = std::min(info_.resources.size(), begin + kListPageSize);
  const std::string next = end < info_.resources.size() ? ListCursor("resources", end) : "";
  return RpcResult{ResourcesListResult(info_.resources, begin, end, next)};
}

// Pages like resourcesList, but under its own cursor name, which has to be the same in pageStart
// and ListCursor or no second page could be opened.
Bridge::Handled Bridge::templatesList(const Request& req) {
  auto start = pageStart(req.params, "resourceTemplates", info_.templates.size());
  if (auto* e = std::get_if<RpcError>(&start)) return std::move(*e);
  const std::size_t begin = std::get<std::size_t>(start);
  const std::size_t end = std::min(info_.templates.size(), begin + kListPageSize);
  const std::string next = end < info_.templates.size() ? ListCursor("resourceTemplates", end) : "";
  return RpcResult{ResourceTemplatesListResult(info_.templates, begin, end, next)};
}

// Sends the read to the extension; the reply later becomes the client's answer in
// resourceContents. An empty Handled means the request is under way, a filled one is the answer
// already. Params must be set, unlike for the list requests.
Bridge::Handled Bridge::readResource(const Request& req) {
  auto uri = uriOf(*req.params, "resources/read");
  if (auto* e = std::get_if<RpcError>(&uri)) return std::move(*e);
  std::string& u = std::get<std::string>(uri);
  if (!knownUri(u)) return notFound(u);
  // Two ways to the same read: as a record, where just the URI is handed on, or as an encoded
  // frame line. Both apply the same limit and give the same error, so a client cannot tell them
  // apart.
  if (callRecords_) {
    // The line the record stands for, as long as the frame encoder would write it.
    std::string frameId = nextFrameId();
    std::string quotedUri;
    kivext::json::AppendString(quotedUri, u);
    // No line is built here, so its length is added up. The fixed part is 26 bytes; with frame id
    // 12 and the URI a:b, 5 bytes when quoted, that makes 33 plus the length of the type name.
    // This has to follow any change of the frame's fields.
    const std::size_t bytes = std::string_view(R"({"type":"","id":"","uri":})").size() +
                              extproto::kTypeOf<extproto::ResourceReadFromHost>.size() +
                              frameId.size() + quotedUri.size();
    // Checked before send, so a read that is too long never becomes a pending request.
    if (bytes > maxFrameBytes_) {
      return invalidParams("the read of " + std::to_string(bytes) +
                           " bytes is longer than the extension's line limit");
    }
    // send takes the URI twice, as the name of the pending request and as the payload. One string
    // cannot be moved into both, so a copy is made first.
    std::string uriCopy = u;
    std::string token = progressTokenOf(*req.params, req.msg, req.out);
    Handled sent =
        send(req, Call::kResource, std::move(frameId), std::move(uriCopy), {}, std::move(u));
    // Only when send returned nothing is this read the last one sent. After an error lastSent()
    // would not be this request, and the token would end up in the wrong place.
    if (!sent && !token.empty()) lastSent()->progressToken = std::move(token);
    return sent;
  }
  auto frame = extproto::MakeFrame<extproto::ResourceReadFromHost>();
  frame.ID = nextFrameId();
  frame.Uri = u;
  auto line = extproto::Encode(frame);
  if (!line.ok())
    return RpcError{kInternalError, "cannot encode the read: " + line.error().message};
  // Takes off the line end that Encode writes, so that the size compared below leaves it out, as
  // the sum for records does.
  line->pop_back();
  if (line->size() > maxFrameBytes_) {
    return invalidParams("the read of " + std::to_string(line->size()) +
                         " bytes is longer than the extension's line limit");
  }
  std::string token = progressTokenOf(*req.params, req.msg, req.out);
  // The id and the URI may be moved away now because the line has been encoded already.
  Handled sent =
      send(req, Call::kResource, std::move(frame.ID), std::move(u), {}, std::move(*line));
  if (!sent && !token.empty()) lastSent()->progressToken = std::move(token);
  return sent;
}

Bridge::Handled Bridge::subscribe(const Request& req) {
  auto uri = uriOf(*req.params, "resources/subscribe");
  if (auto* e = std::get_if<RpcError>(&uri)) return std::move(*e);
  std::string& u = std::get<std::string>(uri);
  if (!knownUri(u)) return notFound(u);
  // A repeated subscription succeeds without being counted again, and it does so even when the
  // limits are reached.
  if (subscriptions_.contains(u)) return RpcResult{"{}"};
  // Both the count and the bytes are bounded, since a few very long URIs could take as much memory
  // as many short ones. The bytes may reach 1048576 exactly: with 1048570 in use a URI of 6 bytes
  // still fits, one of 7 does not.
  if (subscriptions_.size() >= kMaxSubscriptions ||
      subscriptionBytes_ + u.size() > kMaxSubscriptionBytes) {
    return invalidParams("too many subscriptions: at most " + std::to_string(kMaxSubscriptions) +
                         " URIs of " + std::to_string(kMaxSubscriptionBytes) +
                         " bytes in all; unsubscribe from one first");
  }
  // Added before the insert, because the move leaves u without a size to rely on.
  // subscriptionBytes_ must stay the sum of the sizes in subscriptions_.
  subscriptionBytes_ += u.size();
  subscriptions_.insert(std::move(u));
  return RpcResult{"{}"};
}

Bridge::Handled Bridge::unsubscribe(const Request& req) {
  auto uri = uriOf(*req.params, "resources/unsubscribe");
  if (auto* e = std::get_if<RpcError>(&uri)) return std::move(*e);
  // A URI that was not subscribed to is no error, and it is not looked up among the resources: a
  // client may always let go of it.
  if (auto it = subscriptions_.find(std::get<std::string>(uri)); it != subscriptions_.end()) {
    // Must come before the erase, which makes the iterator invalid.
    subscriptionBytes_ -= it->size();
    subscriptions_.erase(it);
  }
  return RpcResult{"{}"};
}

// Checks the reference, the argument and the context in turn, and asks the extension only when a
// completer is registered for exactly this argument. The reply comes back through completion().
Bridge::Handled Bridge::complete(const Request& req) {
  const Params& params = *req.params;
  constexpr std::string_view kShape =
      "completion/complete needs \"ref\" ({\"type\":\"ref/prompt\",\"name\"} or "
      "{\"type\":\"ref/resource\",\"uri\"}) and \"argument\" ({\"name\",\"value\"}, strings)";
  auto ref = params.Raw("ref") ? Params::Read(*params.Raw("ref")) : std::nullopt;
  auto argument = params.Raw("argument") ? Params::Read(*params.Raw("argument")) : std::nullopt;
  auto refType = ref ? ref->String("type") : std::nullopt;
  auto argName = argument ? argument->String("name") : std::nullopt;
  auto argValue = argument ? argument->String("value") : std::nullopt;
  // A missing member, one of the wrong kind and a missing string inside it all end here with the
  // one message that shows the whole shape.
  if (!refType || !argName || !argValue) return invalidParams(std::string(kShape));
  auto frame = extproto::MakeFrame<extproto::CompleteFromHost>();
  if (*refType == "ref/prompt") {
    auto name = ref->String("name");
    if (!name) return invalidParams(std::string(kShape));
    const bool known = std::any_of(info_.prompts.begin(), info_.prompts.end(),
                                   [&](const PromptInfo& p) { return p.name == *name; });
    if (!known) return invalidParams("unknown prompt: " + quoted(*name));
    frame.RefType = std::string(kPromptRef);
    frame.RefName = std::move(*name);
  } else if (*refType == "ref/resource") {
    auto uri = ref->String("uri");
    if (!uri) return invalidParams(std::string(kShape));
    const bool known =
        std::any_of(info_.templates.begin(), info_.templates.end(),
                    [&](const TemplateEntry& t) { return t.uriTemplate.text() == *uri; });
    if (!known) return invalidParams("unknown resource template: " + quoted(*uri));
    frame.RefType = std::string(kTemplateRef);
    frame.RefName = std::move(*uri);
  } else {
    return invalidParams(std::string(kShape));
  }
  auto context = contextArguments(params);
  if (!context) {
    return invalidParams(
        "completion/complete: \"context\" must be {\"arguments\": {name: string}}");
  }
  // Built from copies, since the name of the argument is moved into the frame further down.
  const CompleterEntry wanted{frame.RefType, frame.RefName, *argName};
  if (std::find(info_.completers.begin(), info_.completers.end(), wanted) ==
      info_.completers.end()) {
    // A known prompt or template without a completer for this argument is no mistake of the
    // client's, so it gets an empty success at once.
    return RpcResult{CompleteResult({}, 0)};
  }
  // The id is drawn only now, so requests refused or answered above use up none.
  frame.ID = nextFrameId();
  frame.Argument = std::move(*argName);
  frame.Value = std::move(*argValue);
  frame.Context = RawJSON(std::move(*context));
  auto line = extproto::Encode(frame);
  if (!line.ok()) {
    return RpcError{kInternalError, "cannot encode the completion: " + line.error().message};
  }
  // Drops the line end, as for a read, before the length is compared with the limit.
  line->pop_back();
  if (line->size() > maxFrameBytes_) {
    return invalidParams("the completion of " + std::to_string(line->size()) +
                         " bytes is longer than the extension's line limit");
  }
  std::string id = std::move(frame.ID);
  // RefName names the pending request and is free to be moved since the line is complete. Unlike a
  // read, a completion takes no progress token.
  return send(req, Call::kCompletion, std::move(id), std::move(frame.RefName), {},
              std::move(*line));
}

Answer Bridge::resourceContents(const Pending&, std::string_view line) const {
  auto reply = extproto::Decode<extproto::ResourceContentsFromExt>(line);
  if (!reply.ok()) {
    return RpcError{kInternalError, "the extension's resource contents could not be read: " +
                                        reply.error().message};
  }
  // Missing is looked at before Error, so a reply with both tells the client that the resource was
  // not found.
  if (reply->Missing) return notFound(reply->Uri);
  if (!reply->Error.empty()) return RpcError{kInternalError, std::move(reply->Error)};
  return RpcResult{ReadResourceResult(*reply)};
}

Answer Bridge::completion(const Pending&, std::string_view line) const {
  auto reply = extproto::Decode<extproto::CompletionFromExt>(line);
  if (!reply.ok()) {
    return RpcError{kInternalError,
                    "the extension's completion could not be read: " + reply.error().message};
  }
  // An error the extension states itself is passed on word for word as an internal error; only a
  // reply without one counts as values.
  if (!reply->Error.empty()) return RpcError{kInternalError, std::move(reply->Error)};
  return RpcResult{CompleteResult(reply->Values, reply->Total)};
}

// Adds or replaces one entry in info and returns which list changed, or kNone when nothing did. It
// works on any ExtensionInfo and sends nothing itself; privateFrame decides whether the client is
// told.
ListChange ApplyRegistration(ExtensionInfo& info, std::string_view type, std::string_view line,
                             std::vector<std::string>& diagnostics) {
  if (type == extproto::kTypeOf<extproto::ToolAddedFromExt>) {
    auto f = decoded<extproto::ToolAddedFromExt>(line);
    if (!f) return ListChange::kNone;
    std::string problem;
    // A tool without a schema is treated as if it had given null. InputSchemaFor returns a schema
    // to announce in any case and fills problem when it could not use the given one.
    std::string schema = InputSchemaFor(f->Schema.empty() ? "null" : f->Schema.bytes(), problem);
    if (!problem.empty()) {
      // Has to stand before the tool is built, which moves the name out of the frame.
      diagnostics.push_back("the schema of tool " + quoted(f->Name) + " is no object schema (" +
                            problem + "); it is announced as {\"type\":\"object\"}");
    }
    ToolInfo tool{std::move(f->Name), std::move(f->Description), std::move(schema)};
    tool.title = std::move(f->Title);
    tool.annotations.ReadOnly = hintOf(f->ReadOnly);
    tool.annotations.Destructive = hintOf(f->Destructive);
    tool.annotations.Idempotent = hintOf(f->Idempotent);
    tool.annotations.OpenWorld = hintOf(f->OpenWorld);
    if (!f->OutputSchema.empty()) {
      std::string compact;
      // An output schema that cannot be compacted is left out and the tool is still added. The
      // separate string keeps a half-written result away from the tool.
      if (kivext::json::AppendCompact(compact, f->OutputSchema.bytes()).ok()) {
        tool.outputSchema = std::move(compact);
      }
    }
    upsert(info.tools, std::move(tool),
           [](const ToolInfo& a, const ToolInfo& b) { return a.name == b.name; });
    return ListChange::kTools;
  }
  if (type == extproto::kTypeOf<extproto::PromptAddedFromExt>) {
    auto f = decoded<extproto::PromptAddedFromExt>(line);
    if (!f) return ListChange::kNone;
    PromptInfo prompt{std::move(f->Name), std::move(f->Description)};
    prompt.declared = f->Declared;
    for (extproto::DeclaredArgument& a : f->Arguments) {
      prompt.arguments.push_back({std::move(a.Name), std::move(a.Description), a.Required});
    }
    upsert(info.prompts, std::move(prompt),
           [](const PromptInfo& a, const PromptInfo& b) { return a.name == b.name; });
    return ListChange::kPrompts;
  }
  if (type == extproto::kTypeOf<extproto::ResourceAddedFromExt>) {
    auto f = decoded<extproto::ResourceAddedFromExt>(line);
    if (!f) return ListChange::kNone;
    // One frame type serves both kinds: without a template it is a fixed resource with the URI as
    // its key, otherwise an entry of the template list.
    if (f->UriTemplate.empty()) {
      upsert(info.resources,
             ResourceEntry{std::move(f->Uri), std::move(f->Name), std::move(f->Title),
                           std::move(f->Description), std::move(f->MimeType)},
             [](const ResourceEntry& a, const ResourceEntry& b) { return a.uri == b.uri; });
      return ListChange::kResources;
    }
    auto t = UriTemplate::Parse(f->UriTemplate);
    if (!t.ok()) {
      diagnostics.push_back(t.error().message + "; the template is not listed");
      // Nothing was added, so no change is reported and the client is not made to fetch an
      // unchanged list.
      return ListChange::kNone;
    }
    upsert(info.templates,
           TemplateEntry{std::move(*t), std::move(f->Name), std::move(f->Title),
                         std::move(f->Description), std::move(f->MimeType)},
           [](const TemplateEntry& a, const TemplateEntry& b) {
             // Two templates are the same when their texts are equal, even if others would match
             // the same URIs.
             return a.uriTemplate.text() == b.uriTemplate.text();
           });
    // Templates have no change kind of their own; they are reported as a change of the resources.
    return ListChange::kResources;
  }
  if (type == extproto::kTypeOf<extproto::CompleterAddedFromExt>) {
    auto f = decoded<extproto::CompleterAddedFromExt>(line);
    if (!f) return ListChange::kNone;
    CompleterEntry e{std::move(f->RefType), std::move(f->RefName), std::move(f->Argument)};
    // Completers have nothing but their key, so a repeated one is skipped, not replaced.
    if (std::find(info.completers.begin(), info.completers.end(), e) == info.completers.end()) {
      info.completers.push_back(std::move(e));
    }
    return ListChange::kCompleters;
  }
  return ListChange::kNone;
}

// Must name the same types as the branches of ApplyRegistration. One missing here would make
// privateFrame return false and never apply the registration.
bool IsRegistrationFrame(std::string_view type) {
  return type == extproto::kTypeOf<extproto::ToolAddedFromExt> ||
         type == extproto::kTypeOf<extproto::PromptAddedFromExt> ||
         type == extproto::kTypeOf<extproto::ResourceAddedFromExt> ||
         type == extproto::kTypeOf<extproto::CompleterAddedFromExt>;
}

// The result says whether the type was one of these frames, not whether anything was sent: true
// also for a frame that could not be decoded or that the client is not told about.
bool Bridge::privateFrame(std::string_view type, std::string_view line, Output& out) {
  if (type == extproto::kTypeOf<extproto::ResourceUpdatedFromExt>) {
    auto f = decoded<extproto::ResourceUpdatedFromExt>(line);
    // The client hears only of URIs it subscribed to, compared as exact text. A subscription made
    // through a template covers the one URI it named, not the others the template matches.
    if (f && initialized() && subscriptions_.contains(f->Uri)) {
      out.toClient.push_back(Notification("notifications/resources/updated", UriData(f->Uri)));
    }
    return true;
  }
  if (!IsRegistrationFrame(type)) return false;
  // Applied before the client's state is looked at, so a registration that comes before
  // initialize, or that is not announced, still shows in later lists.
  const ListChange change = ApplyRegistration(info_, type, line, out.diagnostics);
  // Told only to a client that was told the list can change, and that it is there at all.
  if (!initialized() || !info_.listChanged) return true;
  // Prompts and resources also depend on having been announced to this client; tools have no such
  // condition. A new completer matches no branch and stays silent.
  if (change == ListChange::kTools) {
    out.toClient.push_back(Notification("notifications/tools/list_changed", "{}"));
  } else if (change == ListChange::kPrompts && announcedPrompts_) {
    out.toClient.push_back(Notification("notifications/prompts/list_changed", "{}"));
  } else if (change == ListChange::kResources && announcedResources_) {
    out.toClient.push_back(Notification("notifications/resources/list_changed", "{}"));
  }
  return true;
}

}  // namespace kivext::mcp
