/*
 * Turns four small MCP records into JSON objects and back. Each encoder opens its object through
 * head, adds its own members and closes it; each decoder gives ReadObjectMembers a callback that
 * picks members by exact key and skips the others. The decoders do not check the type member, so
 * the caller must already know which one fits the line. A missing member is no error and leaves
 * its field as it was.
 */
#include "extproto/mcp_request_frames.hpp"

#include <functional>
#include <utility>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

namespace extproto {
namespace {

using kivext::Error;
using kivext::Result;
using kivext::Status;
using kivext::json::Kind;
using kivext::json::Reader;
using kivext::json::Writer;

void head(Writer& w, std::string_view type, std::string_view id) {
  w.BeginObject();
  w.Key("type");
  w.String(type);
  w.Key("id");
  w.String(id);
}

Status readString(Reader& r, std::string& out) {
  return r.ReadString(out);
}

Status readRaw(Reader& r, std::string& out) {
  Result<std::string_view> raw = r.ReadRaw();
  if (!raw) return raw.error();
  out.assign(*raw);
  return {};
}

}  // namespace

// Hands each key to member, which must read or skip that key's value before it returns, or the
// next NextKey would start in the wrong place. The first failure ends the walk. The key string is
// reused for each member, so a callback must copy it to keep it.
Status ReadObjectMembers(std::string_view text,
                         const std::function<Status(const std::string& key, Reader& r)>& member) {
  Reader r(text);
  if (Status st = r.BeginObject(); !st) return st;
  std::string key;
  for (;;) {
    Result<bool> more = r.NextKey(key);
    if (!more) return more.error();
    if (!*more) break;
    if (Status st = member(key, r); !st) return st;
  }
  return r.Finish();
}

std::string EncodeMcpProgress(const McpProgress& v) {
  Writer w;
  head(w, kMcpProgressType, v.ID);
  w.Key("progress");
  w.Double(v.Progress);
  // Tests presence, not value, so a total of 0 is still written.
  if (v.Total) {
    w.Key("total");
    w.Double(*v.Total);
  }
  if (!v.Message.empty()) {
    w.Key("message");
    w.String(v.Message);
  }
  w.EndObject();
  return w.take();
}

std::string EncodeMcpCancelled(const McpCancelled& v) {
  Writer w;
  head(w, kMcpCancelledType, v.ID);
  w.EndObject();
  return w.take();
}

std::string EncodeMcpClientRequest(const McpClientRequest& v) {
  Writer w;
  head(w, kMcpClientRequestType, v.ID);
  w.Key("method");
  w.String(v.Method);
  w.Key("params");
  // Empty params become {}. If Raw refuses the text, w already holds the params key, so the frame
  // is built again in a second writer with an empty object, and the request loses its params.
  if (!w.Raw(v.Params.empty() ? std::string_view("{}") : v.Params)) {
    Writer empty;
    head(empty, kMcpClientRequestType, v.ID);
    empty.Key("method");
    empty.String(v.Method);
    empty.Key("params");
    empty.BeginObject();
    empty.EndObject();
    empty.EndObject();
    return empty.take();
  }
  w.EndObject();
  return w.take();
}

std::string EncodeMcpClientResponse(const McpClientResponse& v) {
  Writer w;
  head(w, kMcpClientResponseType, v.ID);
  w.Key("result");
  if (!v.Result.empty() && w.Raw(v.Result)) {
    w.EndObject();
    return w.take();
  }
  // The result key is already in w, so an error answer starts over in e. An empty Result sends the
  // record's Code and Message; text that Raw refused sends the fixed code and message instead.
  Writer e;
  head(e, kMcpClientResponseType, v.ID);
  e.Key("error");
  e.BeginObject();
  e.Key("code");
  e.Int(v.Result.empty() ? v.Code : -32603);
  e.Key("message");
  e.String(v.Result.empty() ? std::string_view(v.Message) : "the answer is not one JSON value");
  e.EndObject();
  e.EndObject();
  return e.take();
}

Result<McpProgress> DecodeMcpProgress(std::string_view line) {
  McpProgress v;
  Status st = ReadObjectMembers(line, [&v](const std::string& key, Reader& r) -> Status {
    if (key == "id") return readString(r, v.ID);
    if (key == "message") return readString(r, v.Message);
    if (key == "progress" || key == "total") {
      Result<double> d = r.ReadDouble();
      if (!d) return d.error();
      (key == "progress" ? v.Progress : v.Total.emplace()) = *d;
      return {};
    }
    return r.Skip();
  });
  if (!st) return st.error();
  return v;
}

Result<McpCancelled> DecodeMcpCancelled(std::string_view line) {
  McpCancelled v;
  Status st = ReadObjectMembers(line, [&v](const std::string& key, Reader& r) -> Status {
    if (key == "id") return readString(r, v.ID);
    return r.Skip();
  });
  if (!st) return st.error();
  return v;
}

Result<McpClientRequest> DecodeMcpClientRequest(std::string_view line) {
  McpClientRequest v;
  Status st = ReadObjectMembers(line, [&v](const std::string& key, Reader& r) -> Status {
    if (key == "id") return readString(r, v.ID);
    if (key == "method") return readString(r, v.Method);
    if (key == "params") {
      // The kind is checked before the value is read, so params of [] fail here, while a frame
      // without params leaves Params empty.
      Result<Kind> k = r.Peek();
      if (!k) return k.error();
      if (*k != Kind::kObject) return Error{"params must be an object"};
      return readRaw(r, v.Params);
    }
    return r.Skip();
  });
  if (!st) return st.error();
  return v;
}

Result<McpClientResponse> DecodeMcpClientResponse(std::string_view line) {
  McpClientResponse v;
  Status st = ReadObjectMembers(line, [&v](const std::string& key, Reader& r) -> Status {
    if (key == "id") return readString(r, v.ID);
    if (key == "result") return readRaw(r, v.Result);
    if (key == "error") {
      // ReadRaw takes the whole error value from r, and a second reader walks those bytes, so r is
      // ready for the next key.
      Result<std::string_view> raw = r.ReadRaw();
      if (!raw) return raw.error();
      return ReadObjectMembers(*raw, [&v](const std::string& k, Reader& er) -> Status {
        if (k == "code") {
          Result<std::int64_t> c = er.ReadInt();
          if (!c) return c.error();
          v.Code = *c;
          return {};
        }
        if (k == "message") return readString(er, v.Message);
        return er.Skip();
      });
    }
    return r.Skip();
  });
  if (!st) return st.error();
  return v;
}

}  // namespace extproto
