#include "mcp_mode.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <kivext/json/writer.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/records.hpp"
#include "http_environment.hpp"
#include "mcp/default_data_dir.hpp"

namespace kivext::detail {
namespace {

constexpr const char* kProtocolVariable = "KIVEXT_PROTOCOL";
constexpr const char* kDataDirVariable = "KIVEXT_DATA_DIR";

// The path of the running program, empty when it cannot be had.
std::string executablePath() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// The next string at the start of rest, up to its closing quote, when it has no escape.
bool plainString(std::string_view& rest, std::string_view& out) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\') return false;
    if (rest[i] == '"') {
      out = rest.substr(0, i);
      rest.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

// The type and id of a frame the runtime wrote: the encoder puts both first, so a reply is
// routed without reading its line twice. False when the line does not start so (a frame
// without an id, or one with an escape in either), for the envelope decoder to read.
bool leadingTypeAndId(std::string_view line, std::string_view& type, std::string_view& id) {
  constexpr std::string_view kType = R"({"type":")", kId = R"(,"id":")";
  if (!line.starts_with(kType)) return false;
  line.remove_prefix(kType.size());
  if (!plainString(line, type) || !line.starts_with(kId)) return false;
  line.remove_prefix(kId.size());
  return plainString(line, id);
}

// A session's key at the start of text, up to end (exclusive); nothing when it is no key.
std::optional<std::uint64_t> sessionKey(std::string_view text, std::size_t end) {
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  std::uint64_t key = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + end, key);
  if (ec != std::errc() || p != text.data() + end) return std::nullopt;
  return key;
}

std::string tagOf(std::uint64_t key) {
  std::string tag = std::to_string(key);
  tag += ' ';
  return tag;
}

std::unique_ptr<mcp::Bridge> newBridge(const mcp::ExtensionInfo& info, std::string idPrefix,
                                       bool privateFrames) {
  auto bridge = std::make_unique<mcp::Bridge>(info);
  bridge->TrustFrames();
  bridge->PassCallsAsRecords();
  if (privateFrames) bridge->AcceptPrivateFrames();
  if (!idPrefix.empty()) bridge->SetFrameIdPrefix(std::move(idPrefix));
  return bridge;
}

}  // namespace

Result<Protocol> protocolFromEnvironment() {
  // Read once, on Run's thread, before any thread of the runtime's starts.
  const char* value = std::getenv(kProtocolVariable);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) {
    if (std::getenv(kivext_mcp::kHttpVariable) != nullptr) {  // NOLINT(concurrency-mt-unsafe)
      return Error{std::string(kivext_mcp::kHttpVariable) + " serves MCP over HTTP, which needs " +
                   kProtocolVariable +
                   "=mcp as well; without it the extension speaks the host protocol on stdio"};
    }
    return Protocol::kHost;
  }
  if (std::string_view(value) == "mcp") return Protocol::kMcp;
  return Error{std::string(kProtocolVariable) + "=" + value +
               " is no protocol this extension speaks: accepted are \"mcp\", or the variable "
               "absent for the host protocol"};
}

Result<McpHost> mcpHostFromEnvironment(std::string_view name) {
  McpHost host;
  const Result<std::string> cwd = mcp::WorkingDirectory();
  if (cwd.ok()) host.cwd = *cwd;
  const std::string program = executablePath();
  host.extensionDir = directoryOf(program);
  const char* dir = std::getenv(kDataDirVariable);  // NOLINT(concurrency-mt-unsafe)
  Result<std::string> dataDir = dir != nullptr && *dir != '\0'
                                    ? mcp::AbsoluteDataDir(dir, cwd)
                                    : mcp::DefaultDataDirFromEnvironment(
                                          name.empty() ? baseName(program) : name, "kivext-mcp");
  if (!dataDir.ok()) return dataDir.error();
  if (Status st = mcp::MakeDirectories(*dataDir); !st.ok()) return st.error();
  host.dataDir = std::move(*dataDir);
  return host;
}

McpMode::McpMode(mcp::ExtensionInfo info, McpHost host, Log log, Deliver deliver)
    : info_(std::move(info)),
      host_(std::move(host)),
      log_(std::move(log)),
      deliver_(std::move(deliver)) {
  bridges_.emplace(0, newBridge(info_, {}, static_cast<bool>(deliver_)));
}

void McpMode::ServeSessions() {
  std::lock_guard lock(mu_);
  sessions_ = true;
  bridges_.clear();
}

void McpMode::OpenSession(std::uint64_t key) {
  // Made under the lock: info_ changes with each registration made after start.
  std::lock_guard lock(mu_);
  if (sessions_) {
    bridges_[key] = newBridge(info_, std::to_string(key) + ".", static_cast<bool>(deliver_));
  }
}

void McpMode::CloseSession(std::uint64_t key) {
  std::unique_ptr<mcp::Bridge> gone;
  mcp::Output o;
  {
    std::lock_guard lock(mu_);
    if (!sessions_) return;
    if (auto it = bridges_.find(key); it != bridges_.end()) {
      gone = std::move(it->second);  // freed after the lock is left
      bridges_.erase(it);
    }
    // The handlers of its requests see them cancelled, and its questions stop waiting.
    if (gone) gone->OnClientGone("ended its session", o);
  }
  if (deliver_) {
    for (const mcp::FrameOut& f : o.toExtension) deliver_(f.line);
  }
}

// Functions marked [[gnu::hot]] are the ones every call runs through: the compiler places them
// together, so that a call's code spans fewer instruction-cache lines.
[[gnu::hot]] mcp::Bridge* McpMode::bridgeOf(std::string_view frameId, std::string& tag) {
  if (!sessions_) return bridges_.begin()->second.get();
  const std::optional<std::uint64_t> key = sessionKey(frameId, frameId.find('.'));
  if (!key) return nullptr;
  auto it = bridges_.find(*key);
  if (it == bridges_.end()) return nullptr;
  tag = tagOf(*key);
  return it->second.get();
}

[[gnu::hot]] void McpMode::appendForClient(const mcp::Output& o, std::string_view tag,
                                           std::string& out) {
  for (const std::string& m : o.toClient) {
    out += tag;
    out += m;
    out += '\n';
  }
}

void McpMode::Take(std::string_view bytes, std::string& out) {
  if (!partial_.empty()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      partial_.append(bytes);
      return;
    }
    partial_.append(bytes.substr(0, nl));
    frame(partial_, out);
    std::string().swap(partial_);
    bytes.remove_prefix(nl + 1);
  }
  for (std::size_t nl; (nl = bytes.find('\n')) != std::string_view::npos;) {
    frame(bytes.substr(0, nl), out);
    bytes.remove_prefix(nl + 1);
  }
  partial_.append(bytes);
}

void McpMode::frame(std::string_view line, std::string& out) {
  std::string_view type, id;
  extproto::LineMembers members;
  std::optional<Result<extproto::Frame>> envelope;
  if (!leadingTypeAndId(line, type, id)) {
    envelope.emplace(extproto::DecodeEnvelope(line, members));
    if (!envelope->ok()) return;  // the runtime's own frames always decode
    type = (*envelope)->Type;
    id = (*envelope)->ID;
  }
  mcp::Output o;
  {
    std::lock_guard lock(mu_);
    // A session opened later starts from info_, so it gets what was registered meanwhile.
    if (sessions_ && mcp::IsRegistrationFrame(type)) {
      std::vector<std::string> saidByEachBridge;
      (void)mcp::ApplyRegistration(info_, type, line, saidByEachBridge);
    }
    if (sessions_ && id.empty()) {
      // About no request: every session hears it, each through its own mapping (a notify at
      // the session's own log level). What is wrong with the frame is said once.
      bool first = true;
      for (const auto& [key, bridge] : bridges_) {
        mcp::Output each;
        bridge->OnExtensionFrame(type, id, line, each);
        appendForClient(each, tagOf(key), out);
        if (std::exchange(first, false)) o.diagnostics.swap(each.diagnostics);
      }
    } else {
      std::string tag;
      mcp::Bridge* bridge = bridgeOf(id, tag);
      if (bridge == nullptr) return;  // its session has ended: answered to nobody
      bridge->OnExtensionFrame(type, id, line, o);
      appendForClient(o, tag, out);
    }
  }
  if (deliver_) {
    for (const mcp::FrameOut& f : o.toExtension) deliver_(f.line);
  }
  diagnose(o);
}

[[gnu::hot]] bool McpMode::WriteToolReply(const extproto::ToolResultFromExt& result,
                                          FrameOutput& output) {
  // A long one goes as a frame in pieces, not built whole here.
  if (extproto::EncodedSizeHint(result) >= 2 * extproto::kPieceBytes) return false;
  std::string line;
  line.reserve(extproto::EncodedSizeHint(result) + 64);
  {
    std::lock_guard lock(mu_);
    mcp::Bridge* bridge = bridgeOf(result.ID, line);
    if (bridge == nullptr || !bridge->TakeToolReply(result.ID, line)) return false;
  }
  mcp::AppendCallToolResult(line, result);
  line += "}\n";
  output.WriteReply(line, FrameOutput::Form::kOut);
  return true;
}

bool McpMode::WriteStructuredToolReply(const extproto::ToolResultFromExt& result,
                                       std::string_view structured, FrameOutput& output) {
  std::string compact;
  if (Status st = json::AppendCompact(compact, structured);
      !st.ok() || compact.empty() || compact.front() != '{') {
    log_("the structured content of a tool result is no JSON object; the result goes without it");
    return false;
  }
  std::string line;
  line.reserve(extproto::EncodedSizeHint(result) + compact.size() + 64);
  bool taken = false;
  {
    std::lock_guard lock(mu_);
    mcp::Bridge* bridge = bridgeOf(result.ID, line);
    taken = bridge != nullptr && bridge->TakeToolReply(result.ID, line);
  }
  if (taken) {
    mcp::AppendCallToolResult(line, result, compact);
    line += "}\n";
    output.WriteReply(line, FrameOutput::Form::kOut);
    return true;
  }
  auto frame = extproto::MakeFrame<extproto::McpToolResultFromExt>();
  frame.ID = result.ID;
  frame.Content = result.Content;
  frame.IsError = result.IsError;
  frame.StructuredContent = RawJSON(std::move(compact));
  Result<std::string> encoded = extproto::Encode(frame);
  if (encoded.ok()) output.WriteReply(*encoded);
  return true;
}

bool McpMode::WriteResourceReply(const extproto::ResourceContentsFromExt& contents,
                                 FrameOutput& output) {
  if (contents.Missing || !contents.Error.empty()) return false;
  if (extproto::EncodedSizeHint(contents) >= 2 * extproto::kPieceBytes) return false;
  std::string line;
  line.reserve(extproto::EncodedSizeHint(contents) + 64);
  {
    std::lock_guard lock(mu_);
    mcp::Bridge* bridge = bridgeOf(contents.ID, line);
    if (bridge == nullptr || !bridge->TakeResourceReply(contents.ID, line)) return false;
  }
  line += mcp::ReadResourceResult(contents);
  line += "}\n";
  output.WriteReply(line, FrameOutput::Form::kOut);
  return true;
}

std::optional<extproto::AroundLines> McpMode::ToolReplyAroundText(
    const extproto::ToolResultFromExt& result, std::size_t block) {
  extproto::AroundLines around;
  around.head.reserve(extproto::EncodedSizeHint(result) + 64);
  {
    std::lock_guard lock(mu_);
    mcp::Bridge* bridge = bridgeOf(result.ID, around.head);
    if (bridge == nullptr || !bridge->TakeToolReply(result.ID, around.head)) return std::nullopt;
  }
  mcp::AppendCallToolResultAroundText(result, block, around);
  around.tail += "}\n";
  return around;
}

std::string McpMode::ToolReplyTail(const extproto::ToolResultFromExt& result, std::size_t block) {
  std::string tail = mcp::CallToolResultAroundText(result, block).tail;
  tail += "}\n";
  return tail;
}

[[gnu::hot]] void McpMode::OnClientLine(std::string_view line, std::deque<HostInput>& hostInputs,
                                        std::string& toClient) {
  std::vector<std::string> diagnostics;
  {
    std::lock_guard lock(mu_);
    mcp::Bridge* bridge = nullptr;
    std::string tag;
    if (!sessions_) {
      bridge = bridges_.begin()->second.get();
    } else {
      // The server's own line: its session's key, a space, and the client's message.
      const std::size_t space = line.find(' ');
      const std::optional<std::uint64_t> key = sessionKey(line, space);
      if (!key) return;
      auto it = bridges_.find(*key);
      if (it == bridges_.end()) return;  // ended while its line was on its way
      bridge = it->second.get();
      tag = line.substr(0, space + 1);
      line.remove_prefix(space + 1);
    }
    // Kept from line to line, so that its lists keep their room.
    mcp::Output& o = lineOut_;
    o.toClient.clear();
    o.toExtension.clear();
    bridge->OnClientLine(line, o);
    if (!acked_ && bridge->initialized()) {
      acked_ = true;
      hostInputs.push_back({helloAck(*bridge), {}});
    }
    for (mcp::FrameOut& f : o.toExtension) {
      if (f.type == extproto::kTypeOf<extproto::ResourceReadFromHost>) {
        HostInput& in = hostInputs.emplace_back();
        in.read.emplace(extproto::ResourceReadFromHost{std::string(f.type), std::move(f.id),
                                                       std::move(f.line)});
        continue;
      }
      if (f.type != extproto::kTypeOf<extproto::ToolCallFromHost>) {
        hostInputs.push_back({std::move(f.line), {}});
        continue;
      }
      HostInput& in = hostInputs.emplace_back();
      in.call.emplace(extproto::ToolCallFromHost{std::string(f.type), std::move(f.id),
                                                 std::move(f.name), RawJSON(std::move(f.line))});
    }
    appendForClient(o, tag, toClient);
    diagnostics.swap(o.diagnostics);
  }
  for (const std::string& d : diagnostics) log_(d);
}

std::string McpMode::helloAck(const mcp::Bridge& initialized) const {
  auto ack = extproto::MakeFrame<extproto::HelloAckFromHost>();
  ack.ProtocolVersion = extproto::ProtocolVersion;
  ack.KivVersion = initialized.clientName();
  if (!initialized.clientVersion().empty()) {
    if (!ack.KivVersion.empty()) ack.KivVersion += ' ';
    ack.KivVersion += initialized.clientVersion();
  }
  ack.CWD = host_.cwd;
  ack.ExtensionDir = host_.extensionDir;
  ack.DataDir = host_.dataDir;
  Result<std::string> line = extproto::Encode(ack);
  if (!line.ok()) return {};
  line->pop_back();  // the line feed
  return std::move(*line);
}

void McpMode::diagnose(const mcp::Output& out) const {
  for (const std::string& d : out.diagnostics) log_(d);
}

}  // namespace kivext::detail
