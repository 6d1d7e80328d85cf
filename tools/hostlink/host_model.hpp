// What the host knows of the extension, built from the frames it sends: its introduction, its
// registrations, and the panels it has opened and rendered. Pure: no I/O.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/wire_names.hpp>

#include "ext_event.hpp"
#include "extproto/records.hpp"
#include "panel_view.hpp"

namespace kivext_host {

// The actions of a command reply the host acts on (those the runtime's reply constructors
// make), with the field of the reply that holds each one's text and the words the interactive
// host shows before that text.
struct ReplyAction {
  const char* name;
  std::string extproto::CommandResponseFromExt::*text;  // nullptr: the action carries none
  const char* shownAs;
};
inline const ReplyAction kReplyActions[] = {
    {kivext::action::kNoop, nullptr, ""},
    {kivext::action::kOpenPanel, nullptr, ""},
    {kivext::action::kPrompt, &extproto::CommandResponseFromExt::Prompt, "prompt: "},
    {kivext::action::kInsert, &extproto::CommandResponseFromExt::Insert, "insert: "},
    {kivext::action::kDisplay, &extproto::CommandResponseFromExt::Display, ""},
};

struct Registration {
  std::string name;
  std::string description;
  std::string schema;  // tools only: the raw JSON schema
};

// A request the host sent that has no reply yet.
struct PendingRequest {
  std::string type;  // command_invoked, tool_call or event_intercept
  std::string name;  // the command's or tool's name, the intercept's kind
  std::chrono::steady_clock::time_point sent;
  bool reportedLate = false;  // the host has said it waited too long for the reply
};

// What one frame changed, for the caller to show.
struct Applied {
  std::string problem;             // the frame broke the protocol, in words; empty when fine
  std::optional<PanelView> panel;  // the panel a render or an open_panel reply showed
  bool opened = false;             // the frame was a reply that opened the panel
  std::optional<PendingRequest> answered;  // the request the frame is the reply to
};

// Returns the reply type that answers a request type ("command_response" for
// "command_invoked"), empty for none.
std::string ReplyTypeOf(std::string_view requestType);
// Returns the problem of an over-long line from the extension, naming the limit and, when
// its head said, the frame's type and id.
std::string OverlongProblem(const ExtEvent& ev);
// Returns a request as the user typed it: "/todo", "tool todo_manage", "intercept tool_call".
std::string DescribeRequest(const PendingRequest& req);

class HostModel {
 public:
  // Takes in a line the host sent: requests wait for their replies, and a "shutdown" makes
  // its "shutdown_ack" expected.
  void NoteSent(std::string_view line, std::chrono::steady_clock::time_point now);
  // The same for a request whose frame a caller wrote itself and already knows: type
  // (command_invoked, tool_call or event_intercept), id and name, with no decoding.
  void NoteRequest(std::string_view type, std::string id, std::string name,
                   std::chrono::steady_clock::time_point now);
  // A request that will get no reply (its frame could not be written): it waits no more.
  void Forget(const std::string& id) { pending_.erase(id); }
  // The requests without a reply, by id.
  std::map<std::string, PendingRequest>& pending() noexcept { return pending_; }
  const std::map<std::string, PendingRequest>& pending() const noexcept { return pending_; }

  // Takes in one event. Frames are decoded by their type; a frame of a known type that fails
  // to decode, one of an unknown type, and a malformed or over-long line give a problem.
  Applied Apply(const ExtEvent& ev);

  bool ready() const noexcept { return ready_; }
  bool helloSeen() const noexcept { return helloSeen_; }
  const std::string& name() const noexcept { return name_; }
  const std::string& version() const noexcept { return version_; }
  const std::vector<Registration>& commands() const noexcept { return commands_; }
  const std::vector<Registration>& tools() const noexcept { return tools_; }
  // What the extension subscribed to: event names, and intercepts ("tool_call", ...).
  const std::vector<std::string>& events() const noexcept { return events_; }
  const std::vector<std::string>& intercepts() const noexcept { return intercepts_; }
  bool subscribedEvent(const std::string& name) const;
  bool intercepts(const std::string& kind) const;
  bool hasTool(const std::string& name) const;

  // Returns the last content shown in panel id, if any.
  const PanelView* panel(const std::string& id) const;
  // The panel the host shows: the one opened last, until it is closed.
  const std::string& openPanel() const noexcept { return openPanel_; }
  // Closes the panel the host shows; its later renders are reported, until a reply opens it.
  void ClosePanel() {
    if (!openPanel_.empty()) closed_.insert(openPanel_);
    openPanel_.clear();
  }
  // Closes panel id, shown or not.
  void ClosePanel(const std::string& id) {
    if (id == openPanel_) openPanel_.clear();
    closed_.insert(id);
  }
  bool closed(const std::string& id) const { return closed_.count(id) != 0; }

 private:
  bool ready_ = false;
  bool helloSeen_ = false;
  std::string name_;
  std::string version_;
  std::vector<Registration> commands_;
  std::vector<Registration> tools_;
  std::vector<std::string> events_;
  std::vector<std::string> intercepts_;
  std::map<std::string, PanelView> panels_;
  std::string openPanel_;
  std::set<std::string> closed_;
  Applied applyFrame(const ExtEvent& ev);
  // Checks a reply against the request it answers; says what is wrong in words.
  std::string takeReply(const std::string& type, const std::string& id,
                        std::optional<PendingRequest>& answered);
  std::map<std::string, PendingRequest> pending_;
  // The ids answered, the oldest dropped past a bound, to tell a second reply from one to an
  // id never sent.
  std::set<std::string> answered_;
  std::deque<std::string> answeredOrder_;
  bool shutdownSent_ = false;
  bool shutdownAcked_ = false;
};

}  // namespace kivext_host
