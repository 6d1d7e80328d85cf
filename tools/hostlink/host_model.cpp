#include "host_model.hpp"

#include <algorithm>
#include <iterator>

#include <kivext/wire_names.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"

namespace kivext_host {
namespace {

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
    if (i > 0) out += i + 1 == n ? " and " : ", ";
    out += '"';
    out += kReplyActions[i].name;
    out += '"';
  }
  return out;
}

}  // namespace

const PanelView* HostModel::panel(const std::string& id) const {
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
      out.problem = "line of " + std::to_string(ev.bytes) +
                    " bytes from extension is longer than the line limit; skipped";
      return out;
    case ExtEvent::Kind::kFrame:
      break;
    default:
      return out;
  }

  const std::string& t = ev.type;
  if (t == extproto::kTypeOf<extproto::HelloFromExt>) {
    if (auto f = decodeAs<extproto::HelloFromExt>(ev, out)) {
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
      events_.insert(events_.end(), f->Events.begin(), f->Events.end());
      intercepts_.insert(intercepts_.end(), f->Intercept.begin(), f->Intercept.end());
    }
  } else if (t == extproto::kTypeOf<extproto::ReadyFromExt>) {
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
      const auto& p = *f->OpenPanel;
      PanelView view{p.ID, p.Title, p.Lines, p.Footer};
      panels_[p.ID] = view;
      openPanel_ = p.ID;
      out.panel = std::move(view);
      out.opened = true;
    }
  } else if (t == extproto::kTypeOf<extproto::PanelRenderFromExt>) {
    if (auto f = decodeAs<extproto::PanelRenderFromExt>(ev, out)) {
      PanelView view{f->PanelID, f->Title, f->Lines, f->Footer};
      panels_[f->PanelID] = view;
      out.panel = std::move(view);
    }
  } else if (t == extproto::kTypeOf<extproto::ToolResultFromExt>) {
    decodeAs<extproto::ToolResultFromExt>(ev, out);
  } else if (t == extproto::kTypeOf<extproto::NotifyFromExt>) {
    decodeAs<extproto::NotifyFromExt>(ev, out);
  } else if (t == extproto::kTypeOf<extproto::EventInterceptResponseFromExt>) {
    decodeAs<extproto::EventInterceptResponseFromExt>(ev, out);
  } else if (t == extproto::kTypeOf<extproto::ShutdownAckFromExt>) {
    // nothing to keep
  } else {
    out.problem = "unknown frame type \"" + t + "\" from extension";
  }
  return out;
}

}  // namespace kivext_host
