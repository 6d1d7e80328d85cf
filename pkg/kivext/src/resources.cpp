// The handle's registrations for MCP clients alone (resources, templates, completers,
// instructions), the update of a resource, and the private frames that tell the mapping of
// registrations made after start.
#include <kivext/extension.hpp>
#include <kivext/resources.hpp>

#include <algorithm>
#include <mutex>
#include <utility>

#include "extension_impl.hpp"
#include "extproto/resource_records.hpp"
#include "late_registration.hpp"
#include "mcp/resource_mapping.hpp"
#include "send.hpp"

namespace kivext {

// Returns a reference into Variables, or to a static empty string when the name is unknown, so a
// missing variable looks the same as an empty one. The reference to a found value lasts no longer
// than this ResourceRead.
const std::string& ResourceRead::Variable(std::string_view name) const {
  static const std::string kNone;
  for (const UriVariable& v : Variables) {
    if (v.Name == name) return v.Value;
  }
  return kNone;
}

namespace {

// Replaces the entry that same() finds equal, or appends. A replaced entry keeps its place, which
// matters for templates: they are tried in order, so registering the first one again does not move
// it behind the others. The caller holds the registry lock.
template <class Def, class Same>
void upsert(std::vector<Def>& defs, Def def, Same same) {
  auto it = std::find_if(defs.begin(), defs.end(), [&](const Def& d) { return same(d, def); });
  if (it == defs.end()) {
    defs.push_back(std::move(def));
  } else {
    *it = std::move(def);
  }
}

// Callers fill either uri or uriTemplate and leave the other empty, which tells a resource from a
// template in the one frame type.
extproto::ResourceAddedFromExt addedFrame(std::string uri, std::string uriTemplate,
                                          const std::string& name, const std::string& title,
                                          const std::string& description,
                                          const std::string& mimeType) {
  return extproto::MakeFrame<extproto::ResourceAddedFromExt>(std::move(uri), std::move(uriTemplate),
                                                             name, title, description, mimeType);
}

void registerCompleter(detail::ExtensionImpl& m, std::string_view refType,
                       const std::string& refName, const std::string& argument, Completer fn) {
  // Read under the same lock as the change to the registry and used after the lock is released, so
  // that no frame is sent while holding it.
  bool live;
  {
    std::lock_guard lock(m.mu);
    upsert(
        m.mcpRegistry.completers,
        detail::McpRegistry::completerDef{std::string(refType), refName, argument, std::move(fn)},
        [](const auto& a, const auto& b) {
          // These three fields are the key that complete() searches by; registering them again
          // replaces the completer.
          return a.refType == b.refType && a.refName == b.refName && a.argument == b.argument;
        });
    live = m.mcpRegistry.live;
  }
  if (live) {
    (void)m.send(extproto::MakeFrame<extproto::CompleterAddedFromExt>(std::string(refType), refName,
                                                                      argument));
  }
}

}  // namespace

// An empty reader is accepted here; a read of such a resource is then answered as not found.
void Extension::Resource(ResourceInfo info, ResourceReader read) {
  detail::ExtensionImpl& m = *impl_;
  if (info.Uri.empty() || info.Name.empty() || info.Uri.size() > mcp::kMaxUriBytes) {
    Logf("resource %q not registered: it needs a URI of at most %d bytes and a name", info.Uri,
         mcp::kMaxUriBytes);
    return;
  }
  // Built before info is moved into the registry below, and dropped unused when the registry is
  // not live.
  auto frame = addedFrame(info.Uri, {}, info.Name, info.Title, info.Description, info.MimeType);
  bool live;
  {
    std::lock_guard lock(m.mu);
    // The URI alone is the key, so registering it again replaces the name, the type and the reader
    // together.
    upsert(m.mcpRegistry.resources,
           detail::McpRegistry::resourceDef{std::move(info), std::move(read)},
           [](const auto& a, const auto& b) { return a.info.Uri == b.info.Uri; });
    live = m.mcpRegistry.live;
  }
  if (live) (void)m.send(frame);
}

void Extension::ResourceTemplate(ResourceTemplateInfo info, ResourceReader read) {
  detail::ExtensionImpl& m = *impl_;
  Result<mcp::UriTemplate> parsed = mcp::UriTemplate::Parse(info.UriTemplate);
  if (!parsed.ok() || info.Name.empty()) {
    // The parser's message is used only when parsing failed, so a template that is both malformed
    // and unnamed is reported as malformed.
    Logf("resource template %q not registered: %s", info.UriTemplate,
         parsed.ok() ? std::string("it needs a name") : parsed.error().message);
    return;
  }
  auto frame =
      addedFrame({}, info.UriTemplate, info.Name, info.Title, info.Description, info.MimeType);
  bool live;
  {
    std::lock_guard lock(m.mu);
    upsert(m.mcpRegistry.templates,
           detail::McpRegistry::templateDef{std::move(info), std::move(*parsed), std::move(read)},
           [](const auto& a, const auto& b) { return a.info.UriTemplate == b.info.UriTemplate; });
    live = m.mcpRegistry.live;
  }
  if (live) (void)m.send(frame);
}

// Does not check that uri is registered here; which clients hear of the update is decided where
// the frame is received.
void Extension::ResourceUpdated(const std::string& uri) {
  detail::ExtensionImpl& m = *impl_;
  bool live;
  {
    std::lock_guard lock(m.mu);
    live = m.mcpRegistry.live;
  }
  // Under the host there is nobody to tell: nothing is written.
  if (live) (void)m.send(extproto::MakeFrame<extproto::ResourceUpdatedFromExt>(uri));
}

// The prompt need not exist: the names are stored unchecked and compared as text when a completion
// is asked for.
void Extension::CompletePromptArgument(const std::string& prompt, const std::string& argument,
                                       Completer fn) {
  registerCompleter(*impl_, mcp::kPromptRef, prompt, argument, std::move(fn));
}

// uriTemplate has to be the same text that the client's reference will name, as it is compared
// character by character and not matched as a template.
void Extension::CompleteTemplateVariable(const std::string& uriTemplate,
                                         const std::string& variable, Completer fn) {
  registerCompleter(*impl_, mcp::kTemplateRef, uriTemplate, variable, std::move(fn));
}

void Extension::SetInstructions(std::string text) {
  detail::ExtensionImpl& m = *impl_;
  // Whether the announcement has gone is read under the lock that guards the text, and the log
  // line is written after its release.
  bool late;
  {
    std::lock_guard lock(m.mu);
    m.mcpRegistry.instructions = std::move(text);
    late = m.announced;
  }
  if (late) Logf("instructions set after Run announced the extension: not sent");
}

namespace detail {

namespace {

// Packs three states into a number: 0 for unset, 1 for false and 2 for true. Unset has to stay
// distinct from false, because a hint that was never given is left out of the tool's listing.
std::int64_t hint(const std::optional<bool>& h) {
  return !h ? 0 : *h ? 2 : 1;
}

}  // namespace

// Does not look at the registry's live flag, unlike the registrations above, so the caller has to
// decide whether there is a mapping to tell.
void tellMappingOfTool(ExtensionImpl& m, const std::string& name, const std::string& description,
                       const RawJSON& schema, const ToolOptions& options,
                       std::string_view outputSchema) {
  auto f = extproto::MakeFrame<extproto::ToolAddedFromExt>();
  f.Name = name;
  f.Description = description;
  f.Schema = schema;
  f.Title = options.Title;
  f.ReadOnly = hint(options.Annotations.ReadOnly);
  f.Destructive = hint(options.Annotations.Destructive);
  f.Idempotent = hint(options.Annotations.Idempotent);
  f.OpenWorld = hint(options.Annotations.OpenWorld);
  // The view is copied into a string of its own, so the frame does not depend on the caller's
  // buffer.
  f.OutputSchema = RawJSON(std::string(outputSchema));
  (void)m.send(f);
}

void tellMappingOfCommand(ExtensionImpl& m, const std::string& name, const std::string& description,
                          bool declared, const std::vector<PromptArgument>& arguments) {
  auto f = extproto::MakeFrame<extproto::PromptAddedFromExt>();
  f.Name = name;
  f.Description = description;
  // Sent beside the list, so that an empty list does not have to stand for undeclared arguments.
  f.Declared = declared;
  for (const PromptArgument& a : arguments)
    f.Arguments.push_back({a.Name, a.Description, a.Required});
  (void)m.send(f);
}

}  // namespace detail
}  // namespace kivext
