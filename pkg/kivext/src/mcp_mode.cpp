#include "mcp_mode.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/records.hpp"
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

}  // namespace

Result<Protocol> protocolFromEnvironment() {
  // Read once, on Run's thread, before any thread of the runtime's starts.
  const char* value = std::getenv(kProtocolVariable);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return Protocol::kHost;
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
    : bridge_(std::move(info)),
      host_(std::move(host)),
      log_(std::move(log)),
      deliver_(std::move(deliver)) {
  bridge_.TrustFrames();
  bridge_.PassCallsAsRecords();
  if (deliver_) bridge_.AcceptPrivateFrames();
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
    bridge_.OnExtensionFrame(type, id, line, o);
  }
  for (const std::string& m : o.toClient) {
    out += m;
    out += '\n';
  }
  for (const mcp::FrameOut& f : o.toExtension) deliver_(f.line);
  diagnose(o);
}

bool McpMode::WriteToolReply(const extproto::ToolResultFromExt& result, FrameOutput& output) {
  // A long one goes as a frame in pieces, not built whole here.
  if (extproto::EncodedSizeHint(result) >= 2 * extproto::kPieceBytes) return false;
  std::string line;
  line.reserve(extproto::EncodedSizeHint(result) + 64);
  {
    std::lock_guard lock(mu_);
    if (!bridge_.TakeToolReply(result.ID, line)) return false;
  }
  mcp::AppendCallToolResult(line, result);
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
    if (!bridge_.TakeToolReply(result.ID, around.head)) return std::nullopt;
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

void McpMode::OnClientLine(std::string_view line, std::deque<HostInput>& hostInputs,
                           std::string& toClient) {
  std::vector<std::string> diagnostics;
  {
    std::lock_guard lock(mu_);
    // Kept from line to line, so that its lists keep their room.
    mcp::Output& o = lineOut_;
    o.toClient.clear();
    o.toExtension.clear();
    const bool wasInitialized = bridge_.initialized();
    bridge_.OnClientLine(line, o);
    if (!wasInitialized && bridge_.initialized()) hostInputs.push_back({helloAck(), {}});
    for (mcp::FrameOut& f : o.toExtension) {
      if (f.type != extproto::kTypeOf<extproto::ToolCallFromHost>) {
        hostInputs.push_back({std::move(f.line), {}});
        continue;
      }
      HostInput& in = hostInputs.emplace_back();
      in.call.emplace(extproto::ToolCallFromHost{std::string(f.type), std::move(f.id),
                                                 std::move(f.name), RawJSON(std::move(f.line))});
    }
    for (const std::string& m : o.toClient) {
      toClient += m;
      toClient += '\n';
    }
    diagnostics.swap(o.diagnostics);
  }
  for (const std::string& d : diagnostics) log_(d);
}

std::string McpMode::helloAck() const {
  auto ack = extproto::MakeFrame<extproto::HelloAckFromHost>();
  ack.ProtocolVersion = extproto::ProtocolVersion;
  ack.KivVersion = bridge_.clientName();
  if (!bridge_.clientVersion().empty()) {
    if (!ack.KivVersion.empty()) ack.KivVersion += ' ';
    ack.KivVersion += bridge_.clientVersion();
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
