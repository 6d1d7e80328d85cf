/*
 * Turns events from the extension into changed state and, where the protocol was broken, a problem
 * in words. Requests going out pass through NoteSent or NoteRequest, which fill pending_; Apply
 * matches an incoming reply against that map, then applyFrame decodes the frame by its type and
 * updates the rest of the state. A request must therefore be noted before its reply is applied, or
 * the reply is reported as one to an id never sent. A problem does not undo state: a reply of the
 * wrong type, for one, still ends its request.
 */
#include "host_model.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include <kivext/wire_names.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"
#include "line_splitter.hpp"

namespace kivext_host {
namespace {

// "a tool_result", "an event_intercept_response": frame types are English words.
std::string withArticle(const std::string& type) {
  const bool vowel =
      !type.empty() && std::string_view("aeiou").find(type[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + type;
}

// On failure the reason goes into out.problem, so a caller that needs only the check can drop the
// result. On success out is left as it was.
template <class Record>
std::optional<Record> decodeAs(const ExtEvent& ev, Applied& out) {
  auto r = extproto::Decode<Record>(ev.line);
  if (!r) {
    out.problem = "bad " + ev.type + " frame: " + r.error().message;
    return std::nullopt;
  }
  return std::move(*r);
}

bool knownAction(const std::string& action) {
  return std::any_of(std::begin(kReplyActions), std::end(kReplyActions),
                     [&](const ReplyAction& known) { return action == known.name; });
}

// Returns the actions the host knows, for a problem's text: "noop", ... and "display".
std::string knownActionNames() {
  std::string out;
  const std::size_t n = std::size(kReplyActions);
  for (std::size_t i = 0; i < n; ++i) {
    // With five actions, i = 1 to 3 put a comma in front and i = 4, the last, puts " and ".
    if (i > 0) out += i + 1 == n ? " and " : ", ";
    out += '"';
    out += kReplyActions[i].name;
    out += '"';
  }
  return out;
}

// Answered ids kept to recognise a second reply.
constexpr std::size_t kAnsweredKeep = 4096;

// The request each reply answers.
std::string_view requestOf(std::string_view reply) {
  if (reply == extproto::kTypeOf<extproto::CommandResponseFromExt>) {
    return extproto::kTypeOf<extproto::CommandInvokedFromHost>;
  }
  if (reply == extproto::kTypeOf<extproto::ToolResultFromExt>) {
    return extproto::kTypeOf<extproto::ToolCallFromHost>;
  }
  if (reply == extproto::kTypeOf<extproto::EventInterceptResponseFromExt>) {
    return extproto::kTypeOf<extproto::EventInterceptFromHost>;
  }
  // Empty marks a type that is no reply; Apply relies on it to tell replies from other frames.
  return {};
}

}  // namespace

std::string ReplyTypeOf(std::string_view requestType) {
  // Searches requestOf backwards, so the pairs stand in one place; a new reply type has to join
  // this list as well as requestOf.
  for (std::string_view reply : {extproto::kTypeOf<extproto::CommandResponseFromExt>,
                                 extproto::kTypeOf<extproto::ToolResultFromExt>,
                                 extproto::kTypeOf<extproto::EventInterceptResponseFromExt>}) {
    if (requestOf(reply) == requestType) return std::string(reply);
  }
  return {};
}

std::string OverlongProblem(const ExtEvent& ev) {
  std::string what = "line of " + std::to_string(ev.bytes) + " bytes from extension";
  if (!ev.type.empty()) {
    what = withArticle(ev.type) + (ev.id.empty() ? "" : " for id \"" + ev.id + "\"") + " of " +
           std::to_string(ev.bytes) + " bytes";
  }
  return what + " is longer than the limit of " + std::to_string(kMaxFrameBytes) +
         " bytes; skipped";
}

std::string DescribeRequest(const PendingRequest& req) {
  if (req.type == extproto::kTypeOf<extproto::CommandInvokedFromHost>) return "/" + req.name;
  if (req.type == extproto::kTypeOf<extproto::ToolCallFromHost>) return "tool " + req.name;
  return "intercept " + req.name;
}

void HostModel::NoteSent(std::string_view line, std::chrono::steady_clock::time_point now) {
  auto env = extproto::Decode<extproto::Frame>(line);
  if (!env) return;
  // A shutdown is tracked by a flag, not in pending_: applyFrame checks the shutdown_ack against
  // shutdownSent_ and looks at no id.
  if (env->Type == extproto::kShutdownType) {
    shutdownSent_ = true;
    return;
  }
  // The envelope gives only type and id, so the line is decoded again as its own record to find
  // the name. Should that fail, the name stays empty but the request is still recorded, since its
  // reply is matched by id and type.
  std::string name;
  if (env->Type == extproto::kTypeOf<extproto::CommandInvokedFromHost>) {
    if (auto f = extproto::Decode<extproto::CommandInvokedFromHost>(line)) name = f->Name;
  } else if (env->Type == extproto::kTypeOf<extproto::ToolCallFromHost>) {
    if (auto f = extproto::Decode<extproto::ToolCallFromHost>(line)) name = f->Name;
  } else if (env->Type == extproto::kTypeOf<extproto::EventInterceptFromHost>) {
    if (auto f = extproto::Decode<extproto::EventInterceptFromHost>(line)) name = f->Event;
  } else {
    return;
  }
  // An id already waiting is replaced: one id holds one request, with the new time and
  // reportedLate false again.
  pending_[env->ID] = PendingRequest{env->Type, std::move(name), now};
}

void HostModel::NoteRequest(std::string_view type, std::string id, std::string name,
                            std::chrono::steady_clock::time_point now) {
  pending_[std::move(id)] = PendingRequest{std::string(type), std::move(name), now};
}

std::string HostModel::takeReply(const std::string& type, const std::string& id,
                                 std::optional<PendingRequest>& answered) {
  // pending_ is searched before answered_, so an id sent again after its reply counts as a new
  // request, not as a second reply.
  auto it = pending_.find(id);
  if (it == pending_.end()) {
    if (answered_.count(id) != 0) return "a second reply for id \"" + id + "\" (" + type + ")";
    return withArticle(type) + " for id \"" + id + "\", which the host never sent";
  }
  std::string problem;
  // A reply of the wrong kind is reported but still ends the request. For a command_response to a
  // waiting tool_call, requestOf gives command_invoked, which differs from tool_call.
  if (it->second.type != requestOf(type)) {
    problem =
        withArticle(type) + " for id \"" + id + "\", which was " + withArticle(it->second.type);
  }
  // The entry may be emptied only now, as the text above reads its type. id must not refer to the
  // key inside pending_, since it is used again after the erase.
  answered = std::move(it->second);
  pending_.erase(it);
  answered_.insert(id);
  answeredOrder_.push_back(id);
  // Set and queue go together: the set answers the lookup, the queue knows the oldest. The 4097th
  // answer pushes out the first, and a repeat of that first id then reads as never sent.
  if (answeredOrder_.size() > kAnsweredKeep) {
    answered_.erase(answeredOrder_.front());
    answeredOrder_.pop_front();
  }
  return problem;
}

const PanelView* HostModel::panel(const std::string& id) const {
  // Nothing erases from panels_, so the pointer holds across later Apply calls, while a new render
  // of the same id changes what it points to. A closed panel is still found.
  auto it = panels_.find(id);
  return it == panels_.end() ? nullptr : &it->second;
}

bool HostModel::subscribedEvent(const std::string& name) const {
  return std::find(events_.begin(), events_.end(), name) != events_.end();
}

bool HostModel::intercepts(const std::string& kind) const {
  return std::find(intercepts_.begin(), intercepts_.end(), kind) != intercepts_.end();
}

bool HostModel::hasTool(const std::string& name) const {
  return std::any_of(tools_.begin(), tools_.end(), [&](const auto& t) { return t.name == name; });
}

Applied HostModel::Apply(const ExtEvent& ev) {
  Applied out;
  switch (ev.kind) {
    case ExtEvent::Kind::kMalformed:
      out.problem = "malformed line from extension: " + ev.error;
      return out;
    case ExtEvent::Kind::kOverlong:
      // The over-long text stands as the problem; takeReply is called below only for its effect on
      // the request, and its own words are dropped.
      out.problem = OverlongProblem(ev);
      // A reply too long to read still ends its request, which waits for nothing more.
      if (!requestOf(ev.type).empty() && pending_.count(ev.id) != 0) {
        (void)takeReply(ev.type, ev.id, out.answered);
      }
      return out;
    case ExtEvent::Kind::kFrame:
      break;
    case ExtEvent::Kind::kExited:
      pending_.clear();  // no reply can come any more
      return out;
    default:
      return out;
  }

  const std::string& t = ev.type;
  if (!requestOf(t).empty()) {
    // Reported even when the frame does not decode further; a decoding problem comes first.
    std::optional<PendingRequest> answered;
    // Held in locals because applyFrame returns a fresh Applied that replaces out whole; an
    // answered set on out before that would be lost.
    std::string reply = takeReply(t, ev.id, answered);
    out = applyFrame(ev);
    out.answered = std::move(answered);
    if (out.problem.empty()) out.problem = std::move(reply);
    return out;
  }
  return applyFrame(ev);
}

Applied HostModel::applyFrame(const ExtEvent& ev) {
  Applied out;
  const std::string& t = ev.type;
  if (t == extproto::kTypeOf<extproto::HelloFromExt>) {
    // Decoded even when a hello was seen, so a broken second one is reported as broken. A first
    // hello that fails to decode leaves helloSeen_ false, and a later good one is taken.
    auto f = decodeAs<extproto::HelloFromExt>(ev, out);
    if (helloSeen_) {
      if (out.problem.empty()) out.problem = "a second hello frame";  // the first one stands
    } else if (f) {
      helloSeen_ = true;
      name_ = f->Name;
      version_ = f->Version;
    }
  } else if (t == extproto::kTypeOf<extproto::RegisterCommandFromExt>) {
    if (auto f = decodeAs<extproto::RegisterCommandFromExt>(ev, out)) {
      commands_.push_back({f->Name, f->Description, {}});
    }
  } else if (t == extproto::kTypeOf<extproto::RegisterToolFromExt>) {
    if (auto f = decodeAs<extproto::RegisterToolFromExt>(ev, out)) {
      tools_.push_back({f->Name, f->Description, f->Schema.bytes()});
    }
  } else if (t == extproto::kTypeOf<extproto::SubscribeFromExt>) {
    if (auto f = decodeAs<extproto::SubscribeFromExt>(ev, out)) {
      // Subscribe frames add up: a later one extends both lists and takes nothing away.
      events_.insert(events_.end(), f->Events.begin(), f->Events.end());
      intercepts_.insert(intercepts_.end(), f->Intercept.begin(), f->Intercept.end());
    }
  } else if (t == extproto::kTypeOf<extproto::ReadyFromExt>) {
    if (ready_) out.problem = "a second ready frame";
    ready_ = true;
  } else if (t == extproto::kTypeOf<extproto::CommandResponseFromExt>) {
    auto f = decodeAs<extproto::CommandResponseFromExt>(ev, out);
    if (f && !knownAction(f->Action)) {
      out.problem = "command_response for id \"" + f->ID + "\" has the action \"" + f->Action +
                    "\", which the host does not know (it knows " + knownActionNames() + ")";
    } else if (f && f->Action == kivext::action::kOpenPanel && !f->OpenPanel) {
      out.problem = "command_response for id \"" + f->ID +
                    "\" has the action \"open_panel\" but no panel to open";
    }
    if (f && f->OpenPanel) {
      // Goes by the panel, not the action: a reply that carries one opens it whatever its action,
      // even after a problem above.
      const auto& p = *f->OpenPanel;
      PanelView view{p.ID, p.Title, p.Lines, p.Footer};
      panels_[p.ID] = view;
      openPanel_ = p.ID;
      // Opening again lifts an earlier close, so later renders of this panel are no longer
      // reported.
      closed_.erase(p.ID);
      out.panel = std::move(view);
      out.opened = true;
    }
  } else if (t == extproto::kTypeOf<extproto::PanelRenderFromExt>) {
    if (auto f = decodeAs<extproto::PanelRenderFromExt>(ev, out)) {
      PanelView view{f->PanelID, f->Title, f->Lines, f->Footer};
      // Content is kept even for a closed panel, so panel() has the latest, but out.panel stays
      // empty then. A render leaves openPanel_ alone.
      panels_[f->PanelID] = view;
      if (closed_.count(f->PanelID) != 0) {
        out.problem = "a panel_render for panel \"" + f->PanelID + "\", which the host closed";
      } else {
        out.panel = std::move(view);
      }
    }
  } else if (t == extproto::kTypeOf<extproto::ToolResultFromExt>) {
    // Decoded only to find a problem; the model keeps nothing of the result.
    decodeAs<extproto::ToolResultFromExt>(ev, out);
  } else if (t == extproto::kTypeOf<extproto::NotifyFromExt>) {
    decodeAs<extproto::NotifyFromExt>(ev, out);
  } else if (t == extproto::kTypeOf<extproto::EventInterceptResponseFromExt>) {
    decodeAs<extproto::EventInterceptResponseFromExt>(ev, out);
  } else if (t == extproto::kTypeOf<extproto::ShutdownAckFromExt>) {
    if (!shutdownSent_) {
      out.problem = "a shutdown_ack the host did not ask for";
    } else if (shutdownAcked_) {
      out.problem = "a second shutdown_ack";
    }
    shutdownAcked_ = true;
  } else {
    out.problem = "unknown frame type \"" + t + "\" from extension";
  }
  return out;
}

}  // namespace kivext_host
