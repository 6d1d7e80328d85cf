// The HTTP servers against clients that break the rules, over raw sockets: malformed request
// lines and headers, requests back to back, bodies that do not match their length, chunked
// bodies, wrong methods, oversized headers, a missing, doubled or foreign Host or Origin, session
// ids that are missing, forged or ended, an unknown protocol version, a missing or wrong token,
// thousands of connections, headers sent a byte a second, streams the client never reads,
// sessions past the bound or left idle. Each gets its status and nothing else changes: a session
// opened before keeps working in the same server, and the server's memory stays bounded.
//
// Each case runs against one server, chosen by KIVEXT_HTTP_SERVER: "bridge" (or unset) for
// kivext-mcp --http in front of slow-extension, "extension" for slow-extension serving HTTP
// itself in MCP mode (KIVEXT_MCP_HTTP); CTest runs every case against each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../pkg/kivext/src/test_files/memory_measured.hpp"
#include "host_process.hpp"
#include "http_socket.hpp"
#include "mcp_process.hpp"

#if defined(KIVEXT_MCP) && defined(KIVEXT_SLOW_EXTENSION)

namespace {

namespace fs = std::filesystem;
using http_tests::Clock;
using http_tests::Reply;
using http_tests::Socket;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kVersion[] = "2025-11-25";
constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"hostile","version":"1"}}})";
constexpr char kInitialized[] = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
constexpr char kPing[] = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";

// How much the server's resident memory may grow over a case: far above what a case needs
// when every bound holds, far below what any case would take if one did not.
constexpr long kRssGrowthKiB = 96 * 1024;

// A sanitizer keeps freed memory aside and adds its own, so memory figures mean little there;
// the statuses and the other sessions are checked all the same.
using kivext::test_files::kMemoryMeasured;

// Whether rss (KiB) is within growth of before, where memory is measured.
::testing::AssertionResult withinGrowth(long rss, long before, long growth = kRssGrowthKiB) {
  if (!kMemoryMeasured || rss < before + growth) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "VmRSS " << rss << " KiB, " << before << " KiB before";
}

long vmRssKiB(pid_t pid) {
  const std::string status = host_tests::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

std::size_t openFds(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Whether pid has exited (a zombie not yet waited for counts).
bool gone(pid_t pid) {
  const std::string stat = host_tests::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// Which server the cases run against.
enum class Server { kBridge, kExtension };

Server server() {
  const char* v = std::getenv("KIVEXT_HTTP_SERVER");
  return v != nullptr && std::string_view(v) == "extension" ? Server::kExtension : Server::kBridge;
}

// The environment variable of each command-line option of kivext-mcp --http, for the server
// that reads its options from its environment.
std::string variableOf(const std::string& flag) {
  std::string v = "KIVEXT_MCP_";
  for (char c : flag.substr(2)) v += c == '-' ? '_' : static_cast<char>(std::toupper(c));
  return v;
}

// The program started, and its environment: slow-extension served on address as the server
// under test serves it, with the options of kivext-mcp --http given (flag, value, ...).
struct Started {
  std::vector<std::string> argv, env;
};
Started serving(const std::string& address, const std::string& dataDir,
                const std::vector<std::string>& options) {
  if (server() == Server::kBridge) {
    Started s{{KIVEXT_MCP, "--http", address, "--data-dir", dataDir}, {}};
    s.argv.insert(s.argv.end(), options.begin(), options.end());
    s.argv.insert(s.argv.end(), {"--", KIVEXT_SLOW_EXTENSION});
    return s;
  }
  Started s{{KIVEXT_SLOW_EXTENSION},
            {"KIVEXT_PROTOCOL=mcp", "KIVEXT_MCP_HTTP=" + address, "KIVEXT_DATA_DIR=" + dataDir}};
  // An option given twice (--allow-origin) is one variable, its values separated by commas.
  std::vector<std::pair<std::string, std::string>> vars;
  for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
    const std::string name = variableOf(options[i]);
    auto it =
        std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
    if (it == vars.end()) {
      vars.emplace_back(name, options[i + 1]);
    } else {
      it->second += "," + options[i + 1];
    }
  }
  for (const auto& [name, value] : vars) s.env.push_back(name + "=" + value);
  return s;
}

// slow-extension served on a free loopback port; the server's stderr is read on a thread of
// its own all along, so that no amount of diagnostics stalls it.
class HttpBridge {
 public:
  explicit HttpBridge(std::vector<std::string> options = {})
      : started_(serving("127.0.0.1:0", tmp_.path().string(), options)),
        proc_(started_.argv, started_.env) {
    drain_ = std::thread([this] {
      while (!stop_) {
        // Waits up to 20 ms for more of stderr (the text awaited never comes), so that stop_
        // is seen soon.
        proc_.AwaitStderr("\n\x01", milliseconds(20));
        std::lock_guard<std::mutex> lock(mu_);
        err_ = proc_.err();
      }
    });
    const auto deadline = Clock::now() + seconds(20);
    const std::string mark = "listening on http://127.0.0.1:";
    while (Clock::now() < deadline && !gone(proc_.pid())) {
      const std::string e = err();
      if (auto at = e.find(mark);
          at != std::string::npos && e.find('\n', at) != std::string::npos) {
        port_ = static_cast<std::uint16_t>(std::stoul(e.substr(at + mark.size())));
        break;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  ~HttpBridge() {
    if (!stopped_) Stop();
  }
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return proc_.pid(); }
  // The process that runs the extension's handlers: the bridge's child, or the server itself.
  pid_t extensionPid() const {
    if (server() == Server::kExtension) return proc_.pid();
    const auto kids = host_tests::ChildrenOf(proc_.pid());
    return kids.size() == 1 ? kids[0] : -1;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string err() {
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
  }
  long rss() const { return vmRssKiB(proc_.pid()); }
  // SIGTERM, then the wait status (nothing when it does not exit within 20 s).
  std::optional<int> Stop() {
    ::kill(proc_.pid(), SIGTERM);
    return WaitForExit();
  }
  // The wait status once it has exited by itself, or been signalled (nothing after 20 s).
  std::optional<int> WaitForExit() {
    stopped_ = true;
    stop_ = true;
    drain_.join();
    auto st = proc_.Wait(milliseconds(20000));
    err_ = proc_.err();
    return st;
  }

 private:
  host_tests::TempDir tmp_;
  Started started_;
  mcp_tests::McpProcess proc_;
  std::mutex mu_;
  std::string err_;
  std::atomic<bool> stop_{false};
  bool stopped_ = false;
  std::thread drain_;
  std::uint16_t port_ = 0;
};

// A request as sent: the request line, the headers one a line, the body.
std::string request(const std::string& line, const std::vector<std::string>& headers,
                    const std::string& body = "") {
  std::string r = line + "\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  return r + "\r\n" + body;
}

// The headers of a well-formed POST of body from a client of session (none before initialize).
std::vector<std::string> postHeaders(const HttpBridge& b, const std::string& body,
                                     const std::string& session) {
  std::vector<std::string> h = {"Host: " + b.host(), "Content-Type: application/json",
                                "Accept: application/json, text/event-stream",
                                "Content-Length: " + std::to_string(body.size())};
  if (!session.empty()) {
    h.push_back("Mcp-Session-Id: " + session);
    h.push_back(std::string("MCP-Protocol-Version: ") + kVersion);
  }
  return h;
}

std::string post(const HttpBridge& b, const std::string& body, const std::string& session,
                 const std::vector<std::string>& more = {}) {
  auto h = postHeaders(b, body, session);
  h.insert(h.end(), more.begin(), more.end());
  return request("POST /mcp HTTP/1.1", h, body);
}

// Sends bytes and reads the reply, stopping the sending as soon as the server answers (it
// may answer before it has read everything, and then read no more).
std::optional<Reply> talk(Socket& s, const std::string& bytes, bool endInput = false) {
  std::string_view rest = bytes;
  const auto deadline = Clock::now() + seconds(20);
  while (!rest.empty() && Clock::now() < deadline) {
    pollfd p{s.fd(), POLLIN | POLLOUT, 0};
    ::poll(&p, 1, 100);
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) break;
    if (p.revents & POLLOUT) {
      const auto piece = rest.substr(0, 65536);
      if (!s.Send(piece)) break;
      rest.remove_prefix(piece.size());
    }
  }
  if (endInput) s.ShutdownWrite();
  return s.Read();
}

std::optional<Reply> roundTrip(const HttpBridge& b, const std::string& bytes) {
  Socket s(b.port());
  return talk(s, bytes);
}

// Opens a session: initialize, then the initialized notification. Empty on a failure (reported).
std::string openSession(const HttpBridge& b, const std::vector<std::string>& more = {}) {
  auto init = roundTrip(b, post(b, kInitialize, "", more));
  if (!init || init->status != 200 || !init->Header("mcp-session-id")) {
    ADD_FAILURE() << "initialize: "
                  << (init ? std::to_string(init->status) + " " + init->body : "no reply");
    return "";
  }
  const std::string id = *init->Header("mcp-session-id");
  auto note = roundTrip(b, post(b, kInitialized, id, more));
  if (!note || note->status != 202) {
    ADD_FAILURE() << "initialized: " << (note ? std::to_string(note->status) : "no reply");
    return "";
  }
  return id;
}

// Whether session still has its calls answered by the extension.
::testing::AssertionResult works(const HttpBridge& b, const std::string& session,
                                 const std::vector<std::string>& more = {}) {
  static std::atomic<int> ids{100};
  const int id = ids++;
  const std::string body =
      R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
      R"(,"method":"prompts/get","params":{"name":"sleep","arguments":{"args":"0"}}})";
  auto r = roundTrip(b, post(b, body, session, more));
  if (!r) return ::testing::AssertionFailure() << "no reply";
  if (r->status != 200 || r->body.find("slept 0") == std::string::npos ||
      r->body.find(R"("id":)" + std::to_string(id)) == std::string::npos) {
    return ::testing::AssertionFailure() << r->status << " " << r->body;
  }
  return ::testing::AssertionSuccess();
}

// Names each row of a table by its own name.
template <class Row>
std::string rowName(const ::testing::TestParamInfo<Row>& row) {
  return row.param.name;
}

// What a case can use of the server it runs against.
struct Context {
  const HttpBridge& b;
  std::string session;  // open, another client's
  std::string ended;    // ended by its client with DELETE
};

constexpr int kNoReply = 0;  // the server closes the connection without a reply

struct BadInputCase {
  const char* name;
  std::function<std::string(const Context&)> bytes;
  std::vector<int> statuses;     // of the first reply, any of them
  bool closes = false;           // the server then closes: what follows cannot be trusted
  const char* header = nullptr;  // a header that reply must carry
  std::vector<int> then = {};    // when not empty: the status of a second reply, any of them
  bool endInput = false;         // the client ends its input after the bytes
};

void PrintTo(const BadInputCase& c, std::ostream* os) {
  *os << c.name;
}

// A POST from the session's client with its headers changed by edit.
std::string edited(const Context& c, const char* body, const std::string& session,
                   const std::function<void(std::vector<std::string>&)>& edit,
                   const char* line = "POST /mcp HTTP/1.1") {
  auto h = postHeaders(c.b, body, session);
  edit(h);
  return request(line, h, body);
}

std::string chunk(const std::string& s) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", s.size());
  return std::string(size) + "\r\n" + s + "\r\n";
}

// Indexes into postHeaders' list.
constexpr std::size_t kHost = 0, kLength = 3;

// The head of a POST from the session's client whose body comes in chunks.
std::string chunked(const Context& c) {
  return edited(c, "", c.session, [](auto& h) { h[kLength] = "Transfer-Encoding: chunked"; });
}

const BadInputCase kBadInput[] = {
    // The framing itself is broken: the server answers, then closes.
    {"RequestLineOfGarbage",
     [](const Context&) { return std::string("\x01\x02 nonsense\r\n\r\n"); },
     {400},
     true},
    {"RequestLineWithoutVersion",
     [](const Context& c) { return request("POST /mcp", {"Host: " + c.b.host()}); },
     {400},
     true},
    {"HeaderWithoutColon",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) { h.push_back("no colon here"); });
     },
     {400},
     true},
    {"HeaderNameWithSpace",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) { h.push_back("X Bad: 1"); });
     },
     {400},
     true},
    {"ContentLengthNotANumber",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) { h[kLength] = "Content-Length: ten"; });
     },
     {400},
     true},
    {"TwoContentLengthsThatDiffer",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) {
         h[kLength] = "Content-Length: 5";
         h.push_back("Content-Length: 6");
       });
     },
     {400},
     true},
    // Requests sent back to back, before the first reply, are answered in turn.
    {"TwoRequestsInOneWrite",
     [](const Context& c) { return post(c.b, kPing, c.session) + post(c.b, kPing, c.session); },
     {200},
     false,
     nullptr,
     {200}},
    // The bytes past the length are the next request, and garbage.
    {"BodyLongerThanItsLength",
     [](const Context& c) {
       return post(c.b, kPing, c.session) + "garbage after the body\r\n\r\n";
     },
     {200},
     true,
     nullptr,
     {400}},
    {"BodyCutByItsLengthInsideTheJson",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) { h[kLength] = "Content-Length: 10"; });
     },
     {400},
     true,
     nullptr,
     {400, kNoReply}},
    {"BodyShorterThanItsLengthThenTheEnd",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) { h[kLength] = "Content-Length: 100"; });
     },
     {kNoReply, 400},
     true,
     nullptr,
     {},
     true},
    // Refused on its length alone, before a byte of it is read.
    {"BodyOver64MiBByItsLength",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) {
         h[kLength] = "Content-Length: " + std::to_string((std::size_t{64} << 20) + 1);
       });
     },
     {413},
     true},
    {"ChunkedBody",
     [](const Context& c) {
       const std::string p(kPing);
       return chunked(c) + chunk(p.substr(0, 7)) + chunk(p.substr(7, 20)) + chunk(p.substr(27)) +
              "0\r\n\r\n";
     },
     {200}},
    {"ChunkedBodyWithABadChunkSize",
     [](const Context& c) { return chunked(c) + "zz\r\n" + kPing + "\r\n0\r\n\r\n"; },
     {400},
     true},
    {"OneMegabyteOfHeaders",
     [](const Context& c) {
       return post(c.b, kPing, c.session, {"X-Filler: " + std::string(std::size_t{1} << 20, 'a')});
     },
     {431, 400},
     true},
    {"TenThousandHeaders",
     [](const Context& c) {
       std::vector<std::string> more;
       for (int i = 0; i < 10000; ++i) more.push_back("X-" + std::to_string(i) + ": 1");
       return post(c.b, kPing, c.session, more);
     },
     {431, 400},
     true},
    // HTTP/1.1 asks for exactly one Host: with two, which one was checked is anyone's guess.
    {"NoHost",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) { h.erase(h.begin() + kHost); });
     },
     {400}},
    {"TwoHostHeaders",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) { h.push_back("Host: evil.example.com"); });
     },
     {400}},
    // Well-formed requests that are refused; the connection may go on.
    {"BodyThatIsNoJson",
     [](const Context& c) { return post(c.b, "{this is not json", c.session); },
     {400}},
    {"Put",
     [](const Context& c) {
       return edited(
           c, kPing, c.session, [](auto&) {}, "PUT /mcp HTTP/1.1");
     },
     {405},
     false,
     "allow"},
    {"Patch",
     [](const Context& c) {
       return edited(
           c, kPing, c.session, [](auto&) {}, "PATCH /mcp HTTP/1.1");
     },
     {405},
     false,
     "allow"},
    {"AnotherPath",
     [](const Context& c) {
       return edited(
           c, kPing, c.session, [](auto&) {}, "POST /other HTTP/1.1");
     },
     {404}},
    {"HostOfAnotherName",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) { h[kHost] = "Host: evil.example.com"; });
     },
     {403, 421, 400}},
    {"HostOfAnotherNameAtInitialize",
     [](const Context& c) {
       const std::string port = std::to_string(c.b.port());
       return edited(c, kInitialize, "",
                     [&](auto& h) { h[kHost] = "Host: evil.example.com:" + port; });
     },
     {403, 421, 400}},
    {"OriginOfAnotherSite",
     [](const Context& c) {
       return post(c.b, kPing, c.session, {"Origin: http://evil.example.com"});
     },
     {403, 400}},
    {"TwoOriginsTheSecondForeign",
     [](const Context& c) {
       return post(c.b, kPing, c.session,
                   {"Origin: http://" + c.b.host(), "Origin: http://evil.example.com"});
     },
     {403, 400}},
    // What a browser sends from a sandboxed page or a local file.
    {"OriginNull",
     [](const Context& c) { return post(c.b, kPing, c.session, {"Origin: null"}); },
     {403, 400}},
    {"OriginOfAnotherSiteAtInitialize",
     [](const Context& c) {
       return post(c.b, kInitialize, "", {"Origin: http://evil.example.com"});
     },
     {403, 400}},
    {"NoSessionId",
     [](const Context& c) {
       return edited(c, kPing, "", [](auto& h) {
         h.push_back(std::string("MCP-Protocol-Version: ") + kVersion);
       });
     },
     {400}},
    {"AcceptNeitherJsonNorEventStream",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) { h[2] = "Accept: text/plain"; });
     },
     {406}},
    {"ContentTypeNotJson",
     [](const Context& c) {
       return edited(c, kPing, c.session, [](auto& h) { h[1] = "Content-Type: text/plain"; });
     },
     {415, 400}},
    {"GetWithoutSessionId",
     [](const Context& c) {
       return request("GET /mcp HTTP/1.1", {"Host: " + c.b.host(), "Accept: text/event-stream"});
     },
     {400}},
    {"DeleteOfAnEndedSession",
     [](const Context& c) {
       return request("DELETE /mcp HTTP/1.1", {"Host: " + c.b.host(), "Mcp-Session-Id: " + c.ended,
                                               std::string("MCP-Protocol-Version: ") + kVersion});
     },
     {404}},
    {"ForgedSessionId",
     [](const Context& c) { return post(c.b, kPing, "0123456789abcdef0123456789abcdef"); },
     {404}},
    {"EndedSessionId", [](const Context& c) { return post(c.b, kPing, c.ended); }, {404}},
    {"DeleteWithoutSessionId",
     [](const Context& c) { return request("DELETE /mcp HTTP/1.1", {"Host: " + c.b.host()}); },
     {400}},
    {"UnknownProtocolVersion",
     [](const Context& c) {
       return edited(c, kPing, c.session,
                     [](auto& h) { h.back() = "MCP-Protocol-Version: 1999-01-01"; });
     },
     {400}},
    // What a well-behaved client may send, among the refusals above.
    {"OriginOfTheAddressListenedOn",
     [](const Context& c) { return post(c.b, kPing, c.session, {"Origin: http://" + c.b.host()}); },
     {200}},
    {"OriginAllowedByTheCommandLine",
     [](const Context& c) {
       return post(c.b, kPing, c.session, {"Origin: https://allowed.example"});
     },
     {200}},
    {"HostLocalhost",
     [](const Context& c) {
       const std::string port = std::to_string(c.b.port());
       return edited(c, kPing, c.session, [&](auto& h) { h[kHost] = "Host: localhost:" + port; });
     },
     {200}},
    // Without the header a client means the version before the header existed.
    {"NoProtocolVersion",
     [](const Context& c) { return edited(c, kPing, c.session, [](auto& h) { h.pop_back(); }); },
     {200}},
};

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, GetsItsStatusAndChangesNothingElse) {
  const BadInputCase& c = GetParam();
  HttpBridge b({"--allow-origin", "https://allowed.example"});
  ASSERT_NE(b.port(), 0) << b.err();
  const std::string session = openSession(b);
  const std::string ended = openSession(b);
  ASSERT_FALSE(session.empty() || ended.empty());
  auto del = roundTrip(
      b, request("DELETE /mcp HTTP/1.1", {"Host: " + b.host(), "Mcp-Session-Id: " + ended,
                                          std::string("MCP-Protocol-Version: ") + kVersion}));
  ASSERT_TRUE(del && (del->status == 200 || del->status == 204)) << (del ? del->status : -1);
  ASSERT_TRUE(works(b, session));
  const long before = b.rss();

  Socket s(b.port());
  auto r = talk(s, c.bytes({b, session, ended}), c.endInput);
  const int status = r ? r->status : kNoReply;
  EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
      << "got " << status << (r ? " " + r->body : std::string());
  if (c.header != nullptr && r) {
    EXPECT_TRUE(r->Header(c.header)) << c.header;
  }
  if (!c.then.empty()) {
    auto second = s.Read();
    const int then = second ? second->status : kNoReply;
    EXPECT_NE(std::find(c.then.begin(), c.then.end(), then), c.then.end()) << "then " << then;
  }
  if (c.closes) {
    EXPECT_TRUE(s.AwaitClose(milliseconds(20000)));
  }

  EXPECT_TRUE(works(b, session));
  EXPECT_TRUE(withinGrowth(b.rss(), before));
  auto st = b.Stop();
  ASSERT_TRUE(st.has_value()) << b.err();
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << b.err();
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputTest, ::testing::ValuesIn(kBadInput), rowName<BadInputCase>);

// With --token-file every request needs the token, compared whole; a refusal names the scheme
// the client should use, and the token appears in no diagnostic.
struct TokenCase {
  const char* name;
  std::function<std::vector<std::string>(const std::string& token)> headers;
  int status;
};

void PrintTo(const TokenCase& c, std::ostream* os) {
  *os << c.name;
}

const TokenCase kTokens[] = {
    {"NoAuthorization", [](const std::string&) { return std::vector<std::string>{}; }, 401},
    {"WrongToken",
     [](const std::string& t) { return std::vector<std::string>{"Authorization: Bearer x" + t}; },
     401},
    {"TokenOneByteShort",
     [](const std::string& t) {
       return std::vector<std::string>{"Authorization: Bearer " + t.substr(0, t.size() - 1)};
     },
     401},
    {"TokenWithMore",
     [](const std::string& t) {
       return std::vector<std::string>{"Authorization: Bearer " + t + "0"};
     },
     401},
    {"BasicCredentials",
     [](const std::string&) {
       return std::vector<std::string>{"Authorization: Basic dXNlcjpwYXNz"};
     },
     401},
    // The scheme's name is not case-sensitive.
    {"TheTokenSchemeInLowerCase",
     [](const std::string& t) { return std::vector<std::string>{"Authorization: bearer " + t}; },
     200},
    {"TheToken",
     [](const std::string& t) { return std::vector<std::string>{"Authorization: Bearer " + t}; },
     200},
};

class TokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTest, EveryRequestNeedsTheToken) {
  const TokenCase& c = GetParam();
  host_tests::TempDir dir;
  const std::string token = "kivext-test-token-4f1c9a7e2b";
  const std::string file = (dir.path() / "token").string();
  std::ofstream(file) << token << "\n";
  HttpBridge b({"--token-file", file});
  ASSERT_NE(b.port(), 0) << b.err();
  const std::vector<std::string> good = {"Authorization: Bearer " + token};
  const std::string session = openSession(b, good);
  ASSERT_FALSE(session.empty());

  for (const bool initialize : {true, false}) {
    SCOPED_TRACE(initialize ? "initialize" : "ping");
    auto r = roundTrip(b, initialize ? post(b, kInitialize, "", c.headers(token))
                                     : post(b, kPing, session, c.headers(token)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    if (c.status == 401) {
      auto how = r->Header("www-authenticate");
      ASSERT_TRUE(how);
      EXPECT_EQ(how->rfind("Bearer", 0), 0u) << *how;
    }
    EXPECT_EQ(r->body.find(token), std::string::npos);
  }
  EXPECT_TRUE(works(b, session, good));
  auto st = b.Stop();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0);
  // Its distinctive part: no variant of it, right or wrong, is shown either.
  EXPECT_EQ(b.err().find("4f1c9a7e2b"), std::string::npos) << b.err();
}

INSTANTIATE_TEST_SUITE_P(Rows, TokenTest, ::testing::ValuesIn(kTokens), rowName<TokenCase>);

// A non-loopback address without a token is refused before anything listens: kivext-mcp
// exits 2 as for any bad command line, an extension exits 1 as for any start-up error of Run.
struct AddressCase {
  const char* name;
  const char* address;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << c.name;
}

const AddressCase kOpenAddresses[] = {
    {"AnyIpv4", "0.0.0.0:0"},
    {"AnyIpv6", "[::]:0"},
    {"AnotherHost", "192.0.2.1:8080"},
};

class OpenAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(OpenAddressTest, WithoutATokenFailsSayingWhy) {
  host_tests::TempDir tmp;
  const Started started = serving(GetParam().address, tmp.path().string(), {});
  mcp_tests::McpProcess p(started.argv, started.env);
  auto st = p.Wait(milliseconds(20000));
  ASSERT_TRUE(st.has_value());
  const bool bridge = server() == Server::kBridge;
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == (bridge ? 2 : 1)) << p.err();
  EXPECT_NE(p.err().find(bridge ? "without --token-file" : "without KIVEXT_MCP_TOKEN_FILE"),
            std::string::npos)
      << p.err();
  EXPECT_EQ(p.err().find("listening on"), std::string::npos) << p.err();
}

INSTANTIATE_TEST_SUITE_P(Rows, OpenAddressTest, ::testing::ValuesIn(kOpenAddresses),
                         rowName<AddressCase>);

// A body of exactly the 64 MiB a body may hold, one call whose arguments fill it: the call is
// answered (it is longer than a frame to the extension may be, so as an error), not lost on its
// way, and the session goes on. Memory is not measured here: the body alone is the bound.
TEST(HttpHostile, ACallAsLongAsABodyMayBeIsAnswered) {
  HttpBridge b;
  ASSERT_NE(b.port(), 0) << b.err();
  const std::string session = openSession(b);
  ASSERT_FALSE(session.empty());
  const std::string head =
      R"({"jsonrpc":"2.0","id":42,"method":"tools/call","params":{"name":"fill","arguments":{"pad":")";
  const std::string tail = R"("}}})";
  const std::size_t limit = std::size_t{64} << 20;
  const std::string body = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(body.size(), limit);
  Socket s(b.port());
  auto r = talk(s, post(b, body, session));
  ASSERT_TRUE(r) << "no answer";
  EXPECT_EQ(r->status, 200) << r->body.substr(0, 200);
  EXPECT_NE(r->body.find(R"("id":42)"), std::string::npos) << r->body.substr(0, 200);
  EXPECT_TRUE(works(b, session));
  auto st = b.Stop();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << b.err();
}

// Whether a thread of process pid sleeps in nanosleep (a handler in sleep_for).
// Not a client's fault, but the other end of a server's life: SIGTERM while a call runs. The
// call is still answered on its stream, and the server exits 0.
TEST(HttpHostile, ASignalWhileACallRunsStillAnswersIt) {
  HttpBridge b;
  ASSERT_NE(b.port(), 0) << b.err();
  const std::string session = openSession(b);
  ASSERT_FALSE(session.empty());
  Socket s(b.port());
  ASSERT_TRUE(s.Send(post(
      b,
      R"({"jsonrpc":"2.0","id":9,"method":"prompts/get","params":{"name":"nap","arguments":{"args":"1500"}}})",
      session)));
  const auto deadline = Clock::now() + seconds(20);
  while (b.err().find("napping 1500 ms") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_NE(b.err().find("napping 1500 ms"), std::string::npos)
      << "the call never reached its handler; " << b.err();
  ASSERT_EQ(::kill(b.pid(), SIGTERM), 0);
  auto r = s.Read();
  ASSERT_TRUE(r) << "no answer; " << b.err();
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_NE(r->body.find("slept 1500"), std::string::npos) << r->body;
  auto st = b.WaitForExit();
  ASSERT_TRUE(st.has_value()) << b.err();
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << b.err();
}

// Makes room for n more descriptors in this process (and the server it starts).
void raiseFdLimit(rlim_t n) {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  if (l.rlim_cur < n) l.rlim_cur = std::min(n, l.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &l);
}

// 2,000 connections at once, none of them sending anything: the server holds no more than its
// bound (1,024 by default) and cuts the idle ones in time, so a session opened before is
// served again while they are all still open.
TEST(HttpHostile, TwoThousandConnectionsAtOnce) {
  raiseFdLimit(8192);
  HttpBridge b;
  ASSERT_NE(b.port(), 0) << b.err();
  const std::string session = openSession(b);
  ASSERT_FALSE(session.empty());
  const long before = b.rss();
  // The most descriptors the server holds, sampled all along the flood.
  std::atomic<bool> sampling{true};
  std::atomic<std::size_t> most{0};
  std::thread sampler([&] {
    while (sampling) {
      most = std::max<std::size_t>(most, openFds(b.pid()));
      std::this_thread::sleep_for(milliseconds(50));
    }
  });
  std::vector<Socket> flood;
  flood.reserve(2000);
  for (int i = 0; i < 2000; ++i) {
    flood.emplace_back(b.port(), 0, true);
    if (!flood.back().ok()) ADD_FAILURE() << "connection " << i << ": " << std::strerror(errno);
  }
  // Served within a generous deadline: at worst once the idle connections ahead are cut.
  std::optional<Reply> r;
  const auto deadline = Clock::now() + seconds(60);
  while (Clock::now() < deadline) {
    Socket s(b.port());
    r = talk(s, post(b, kPing, session));
    if (r && r->status == 200) break;
    // Refused while the server is full: try again a little later, not in a tight loop.
    std::this_thread::sleep_for(milliseconds(50));
  }
  sampling = false;
  sampler.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LE(most.load(), std::size_t{1024 + 64});
  EXPECT_TRUE(withinGrowth(b.rss(), before));
  flood.clear();
  EXPECT_TRUE(works(b, session));
  auto st = b.Stop();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << b.err();
}

// A client that sends its headers a byte a second is cut after about 10 s, long before it
// would have finished, and meanwhile others are served.
TEST(HttpHostile, HeadersAByteASecondAreCut) {
  HttpBridge b;
  ASSERT_NE(b.port(), 0) << b.err();
  const std::string session = openSession(b);
  ASSERT_FALSE(session.empty());
  Socket slow(b.port());
  const std::string bytes = post(b, kPing, session);
  const auto start = Clock::now();
  std::size_t sent = 0;
  bool served = false;
  while (sent < bytes.size() && !slow.closed()) {
    if (!slow.Send(std::string_view(bytes).substr(sent, 1))) break;
    ++sent;
    if (!served) served = works(b, session);
    // The pace of the client is the case itself: a byte a second, and the close awaited
    // between bytes.
    if (slow.AwaitClose(milliseconds(1000))) break;
  }
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_TRUE(slow.closed()) << "sent all " << sent << " bytes";
  EXPECT_LT(sent, bytes.size());
  EXPECT_GE(took, milliseconds(5000)) << "cut before its time";
  EXPECT_LE(took, milliseconds(40000));
  EXPECT_TRUE(served);
  EXPECT_TRUE(works(b, session));
  auto st = b.Stop();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << b.err();
}

// Past --max-sessions a new session is refused, and the sessions already open go on; one
// ended makes room for another.
TEST(HttpHostile, SessionsPastTheBoundAreRefused) {
  HttpBridge b({"--max-sessions", "3"});
  ASSERT_NE(b.port(), 0) << b.err();
  std::vector<std::string> open;
  for (int i = 0; i < 3; ++i) open.push_back(openSession(b));
  for (const auto& s : open) ASSERT_FALSE(s.empty());
  auto refused = roundTrip(b, post(b, kInitialize, ""));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->status == 503 || refused->status == 429) << refused->status;
  EXPECT_FALSE(refused->Header("mcp-session-id"));
  for (const auto& s : open) EXPECT_TRUE(works(b, s));
  auto del = roundTrip(
      b, request("DELETE /mcp HTTP/1.1", {"Host: " + b.host(), "Mcp-Session-Id: " + open[0],
                                          std::string("MCP-Protocol-Version: ") + kVersion}));
  ASSERT_TRUE(del && (del->status == 200 || del->status == 204));
  const std::string again = openSession(b);
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(works(b, again));
}

// A session left idle past --session-idle is ended; one in use meanwhile is not.
TEST(HttpHostile, AnIdleSessionExpires) {
  HttpBridge b({"--session-idle", "2"});
  ASSERT_NE(b.port(), 0) << b.err();
  const std::string idle = openSession(b);
  const std::string busy = openSession(b);
  ASSERT_FALSE(idle.empty() || busy.empty());
  // Each look at the idle session is a request of its own that makes it busy again, so the
  // looks come after ever longer quiet spells (the quiet itself is the case), while the other
  // session is used all along, more often than the idle time.
  std::optional<Reply> r;
  for (const int quietMs : {3000, 6000, 12000, 24000}) {
    const auto until = Clock::now() + milliseconds(quietMs);
    while (Clock::now() < until) {
      ASSERT_TRUE(works(b, busy));
      std::this_thread::sleep_for(milliseconds(200));
    }
    r = roundTrip(b, post(b, kPing, idle));
    ASSERT_TRUE(r);
    if (r->status != 200) break;
  }
  EXPECT_EQ(r->status, 404) << r->body;
  EXPECT_TRUE(works(b, busy));
}

// The bytes process pid has written so far (to its pipes included).
long long bytesWritten(pid_t pid) {
  const std::string io = host_tests::ReadFile("/proc/" + std::to_string(pid) + "/io");
  const auto at = io.find("wchar:");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 6));
}

// A client whose streams are never read, while the extension sends messages on them: what
// waits for the client is bounded, past the bound its session ends (and says so), and another
// session is served throughout. Each round is one more call whose messages go on its own stream,
// not read either; rounds go on until the session is gone, up to 1 GB.
struct UnreadCase {
  const char* name;
  int notesPerRound;  // messages of 1,000 bytes
};

void PrintTo(const UnreadCase& c, std::ostream* os) {
  *os << c.name;
}

const UnreadCase kUnread[] = {
    // Past any bound on one stream in one round.
    {"OneStreamOverflows", 40000},
    // Within a bound on one stream each round, but not within one on the session.
    {"ManyStreamsOverflowTogether", 10000},
};

class UnreadStreamTest : public ::testing::TestWithParam<UnreadCase> {};

TEST_P(UnreadStreamTest, EndsItsSessionNotTheServer) {
  const UnreadCase& c = GetParam();
  HttpBridge b;
  ASSERT_NE(b.port(), 0) << b.err();
  const std::string reader = openSession(b);
  const std::string stuck = openSession(b);
  ASSERT_FALSE(reader.empty() || stuck.empty());
  const pid_t ext = b.extensionPid();
  ASSERT_GT(ext, 0);
  const long before = b.rss();
  const std::size_t errBefore = b.err().size();

  // The session's standing stream, opened and never read.
  Socket get(b.port(), 4096);
  ASSERT_TRUE(
      get.Send(request("GET /mcp HTTP/1.1", {"Host: " + b.host(), "Accept: text/event-stream",
                                             "Mcp-Session-Id: " + stuck,
                                             std::string("MCP-Protocol-Version: ") + kVersion})));
  // A round ends once the extension has written all its messages: a bridge that stopped
  // reading the extension for one client's sake would hold up every session.
  const long long perRound = 1000LL * c.notesPerRound;
  std::vector<Socket> calls;
  bool ended = false;
  long most = 0;
  int round = 0;
  for (; round * perRound < (1LL << 30) && !ended; ++round) {
    const long long written = bytesWritten(ext);
    calls.emplace_back(b.port(), 4096);
    const std::string body =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(1000 + round) +
        R"(,"method":"prompts/get","params":{"name":"notes","arguments":{"args":")" +
        std::to_string(c.notesPerRound) + R"("}}})";
    ASSERT_TRUE(calls.back().Send(post(b, body, stuck)));
    const auto deadline = Clock::now() + seconds(30);
    while (bytesWritten(ext) < written + perRound && Clock::now() < deadline) {
      most = std::max(most, b.rss());
      std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_GE(bytesWritten(ext), written + perRound) << "the extension held up in round " << round;
    ASSERT_TRUE(works(b, reader)) << "round " << round;
    auto ping = roundTrip(b, post(b, kPing, stuck));
    ended = ping && ping->status == 404;
    most = std::max(most, b.rss());
    // Past the bound the case has failed; more rounds would only take the machine's memory.
    if (most >= before + (kMemoryMeasured ? 4 : 16) * kRssGrowthKiB) break;
  }
  EXPECT_TRUE(ended) << "the unread session still open after " << round << " rounds of " << perRound
                     << " bytes";
  // Bounded, and far below what was sent.
  EXPECT_TRUE(withinGrowth(most, before, 4 * kRssGrowthKiB)) << "after " << round << " rounds";
  // The diagnostic reaches this test through the stderr reader, a moment after the 404.
  const auto noted = Clock::now() + seconds(10);
  while (b.err().size() <= errBefore && Clock::now() < noted) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_GT(b.err().size(), errBefore) << "no diagnostic";
  calls.clear();
  EXPECT_TRUE(works(b, reader));
  auto st = b.Stop();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << b.err();
}

INSTANTIATE_TEST_SUITE_P(Rows, UnreadStreamTest, ::testing::ValuesIn(kUnread), rowName<UnreadCase>);

}  // namespace

#endif
