// The extension handle: one per process. Extension code registers its commands, tools, panel
// handlers, event handlers and intercepts on it, then calls Run(), which speaks the protocol
// with the host over stdin/stdout until the host shuts the extension down.
//
// Thread safety: every public operation may be called from any thread, also while Run() is
// going (from inside handlers included). Frames are written whole, one line each, never
// interleaved; diagnostic lines go to stderr in one write each.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <kivext/format.hpp>
#include <kivext/panel_lines.hpp>
#include <kivext/prompt_args.hpp>
#include <kivext/raw_json.hpp>
#include <kivext/replies.hpp>
#include <kivext/request_context.hpp>
#include <kivext/resources.hpp>
#include <kivext/result.hpp>
#include <kivext/structured_tool.hpp>
#include <kivext/tool_options.hpp>
#include <kivext/typed_tool.hpp>
#include <kivext/types.hpp>

namespace kivext {

// The file descriptors a handle speaks on. The defaults are the process's own standard
// streams; tests pass pipes instead.
struct Streams {
  int in = 0;
  int out = 1;
  int err = 2;
};

// Bounds on what a running handle may take of the machine.
struct Options {
  // Handler threads alive at most. A request that finds all of them busy waits, in arrival
  // order, for the next one to be free. Values below 1 count as 1.
  std::size_t MaxThreads = 256;
  // Requests read but not yet finished (running, queued for a thread, or keys queued behind
  // their panel's running key), and the bytes of their lines. While either bound is reached
  // the handle reads no more host lines; the host's writes then wait on the full pipe.
  // Nothing is dropped, and one request is always read, however long its line.
  std::size_t MaxPendingRequests = 10000;
  std::size_t MaxPendingBytes = std::size_t{64} << 20;
};

class Extension;

namespace detail {
struct ExtensionImpl;
ExtensionImpl& implOf(const Extension& e) noexcept;
void logLine(const Extension& e, std::string_view message);
}  // namespace detail

// A handler of the form that receives the handle first, before what its plain kind receives:
//   [](kivext::Extension& ext, const std::string& args) { ... }   // a command
// Every registration takes this form beside the plain one, so a handler reaches the handle
// without capturing it.
template <class F, class... Args>
concept HandlerTakingHandle = std::is_invocable_v<F&, Extension&, Args...>;

// A handler of the form that receives its request's context first (<kivext/request_context.hpp>),
// which also gives the handle:
//   [](kivext::RequestContext& ctx, const kivext::RawJSON& args) { ... }   // a tool
template <class F, class... Args>
concept HandlerTakingContext =
    std::is_invocable_v<F&, RequestContext&, Args...> && !HandlerTakingHandle<F, Args...>;

// Returns a new handle named `name` at `version`, speaking on `streams`, with the default
// Options. A handle on the real stdout moves the protocol to a private duplicate of it at
// once and points fd 1 at stderr, so that a stray print, before Run or from a handler, lands
// among the diagnostics instead of corrupting the frames.
std::shared_ptr<Extension> New(std::string name, std::string version, Streams streams = {});
// The same with the given bounds.
std::shared_ptr<Extension> New(std::string name, std::string version, Options options,
                               Streams streams = {});

class Extension : public std::enable_shared_from_this<Extension> {
 public:
  ~Extension();
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;

  // Registers the handler of command `name` (replacing an earlier one) and appends its
  // description to the announcement list, so a name registered twice is announced twice.
  void Command(const std::string& name, const std::string& description, CommandHandler fn);
  // The same for tools; `schema` is announced as given (absent: null).
  void Tool(const std::string& name, const std::string& description, RawJSON schema,
            ToolHandler fn);
  // Registers the key and/or close handler of panel `panelID`. An empty handler leaves the
  // earlier registration of that kind in place. Keys and closes of one panel are handled one
  // at a time, in arrival order.
  void OnPanelKey(const std::string& panelID, PanelKeyHandler onKey,
                  PanelCloseHandler onClose = {});
  // Registers the handler of event `name` and subscribes to it (once per name). Event
  // handlers run on the reader loop, one at a time: keep them short.
  void OnEvent(const std::string& name, EventHandler fn);
  // Intercepts tool calls with a plain allow/deny handler; announces the "tool_call" intercept.
  void InterceptToolCall(InterceptHandler fn);
  // Intercepts tool calls with a handler that may also rewrite the arguments; takes precedence
  // over the plain one, which is then never called (registering both logs so). Announces the
  // "tool_call" intercept.
  void InterceptToolCallRich(ToolCallHandler fn);
  // Intercepts the start of each model turn; announces "turn_start".
  void InterceptTurnStart(TurnStartHandler fn);
  // Intercepts each assistant message; announces "assistant_message".
  void InterceptAssistantMessage(AssistantMessageHandler fn);

  // Calls fn with the host information each time a "hello_ack" has been stored, on the thread
  // that reads the host's lines, in frame order with the event handlers (keep it short). State
  // that depends on the host (the data directory, say) can be set up here instead of being
  // polled from Host(). A throw is reported on stderr and the run goes on.
  void OnHostInfo(HostInfoHandler fn);

  // The forms of the registrations above whose handler receives the handle first. The handle
  // owns its handlers, so the handle they receive outlives every call.
  template <HandlerTakingHandle<const std::string&> F>
  void Command(const std::string& name, const std::string& description, F fn) {
    Command(name, description, CommandHandler(withHandle<const std::string&>(std::move(fn))));
  }
  template <HandlerTakingHandle<const RawJSON&> F>
  void Tool(const std::string& name, const std::string& description, RawJSON schema, F fn) {
    Tool(name, description, std::move(schema),
         ToolHandler(withHandle<const RawJSON&>(std::move(fn))));
  }
  // Registers tool `name` declared once by the table `fields` of its arguments' struct Args
  // (see <kivext/typed_tool.hpp>): the schema announced is json::SchemaOf(fields), and each
  // call's arguments are decoded by the same table into the Args that fn receives. `check`
  // says whether calls are first checked against that schema (see ArgsCheck).
  template <class Args, class Table, TypedToolHandler<Args> F>
  void Tool(const std::string& name, const std::string& description, const Table& fields, F fn,
            ArgsCheck check = ArgsCheck::kOff) {
    std::string schema = json::SchemaOf(fields);
    std::optional<json::SchemaCheck> checker;
    if (check == ArgsCheck::kOn) checker = detail::typedToolCheck(*this, schema);
    Tool(name, description, RawJSON(std::move(schema)),
         detail::typedToolHandler<Args>(*this, fields, std::move(fn), std::move(checker)));
  }
  // Either handler, or both, may take the handle first.
  template <class K, class C = PanelCloseHandler>
  requires(HandlerTakingHandle<K, const std::string&, const std::string&> ||
           HandlerTakingHandle<C>) void OnPanelKey(const std::string& panelID, K onKey,
                                                   C onClose = {}) {
    OnPanelKey(
        panelID,
        PanelKeyHandler(withHandle<const std::string&, const std::string&>(std::move(onKey))),
        PanelCloseHandler(withHandle<>(std::move(onClose))));
  }
  template <HandlerTakingHandle<const Event&> F>
  void OnEvent(const std::string& name, F fn) {
    OnEvent(name, EventHandler(withHandle<const Event&>(std::move(fn))));
  }
  template <HandlerTakingHandle<const std::string&, const RawJSON&> F>
  void InterceptToolCall(F fn) {
    InterceptToolCall(
        InterceptHandler(withHandle<const std::string&, const RawJSON&>(std::move(fn))));
  }
  template <HandlerTakingHandle<const std::string&, const RawJSON&> F>
  void InterceptToolCallRich(F fn) {
    InterceptToolCallRich(
        ToolCallHandler(withHandle<const std::string&, const RawJSON&>(std::move(fn))));
  }
  template <HandlerTakingHandle<std::int64_t> F>
  void InterceptTurnStart(F fn) {
    InterceptTurnStart(TurnStartHandler(withHandle<std::int64_t>(std::move(fn))));
  }
  template <HandlerTakingHandle<const std::string&> F>
  void InterceptAssistantMessage(F fn) {
    InterceptAssistantMessage(
        AssistantMessageHandler(withHandle<const std::string&>(std::move(fn))));
  }
  template <HandlerTakingHandle<const HostInfo&> F>
  void OnHostInfo(F fn) {
    OnHostInfo(HostInfoHandler(withHandle<const HostInfo&>(std::move(fn))));
  }

  // ---- Handlers that take the request context ----
  // The forms of Command and Tool whose handler receives its request's context first: in MCP
  // mode it reports progress, sees a cancellation and asks the client; under the host it does
  // nothing of that and the frames are those of the plain forms, byte for byte.
  template <HandlerTakingContext<const std::string&> F>
  void Command(const std::string& name, const std::string& description, F fn) {
    Command(name, description, CommandHandler(withContext<const std::string&>(std::move(fn))));
  }
  template <HandlerTakingContext<const RawJSON&> F>
  void Tool(const std::string& name, const std::string& description, RawJSON schema, F fn) {
    Tool(name, description, std::move(schema),
         ToolHandler(withContext<const RawJSON&>(std::move(fn))));
  }
  template <HandlerTakingContext<const RawJSON&> F>
  void Tool(const std::string& name, const std::string& description, const ToolOptions& options,
            RawJSON schema, F fn) {
    Tool(name, description, options, std::move(schema),
         ToolHandler(withContext<const RawJSON&>(std::move(fn))));
  }
  template <HandlerTakingContext<const PromptArgs&> F>
  void Command(const std::string& name, const std::string& description,
               std::vector<PromptArgument> arguments, F fn) {
    Command(name, description, std::move(arguments),
            PromptHandler(withContext<const PromptArgs&>(std::move(fn))));
  }

  // ---- Tool titles and annotations, structured output, prompt arguments. What these add
  // beside the plain registrations above reaches MCP clients alone: under the host each
  // registers and announces exactly what its plain form does, byte for byte.

  // Registers tool `name` as Tool(name, description, schema, fn) does, with the title and
  // annotations of options, which MCP clients get in tools/list. Under the host they are not
  // sent.
  void Tool(const std::string& name, const std::string& description, const ToolOptions& options,
            RawJSON schema, ToolHandler fn);
  template <HandlerTakingHandle<const RawJSON&> F>
  void Tool(const std::string& name, const std::string& description, const ToolOptions& options,
            RawJSON schema, F fn) {
    Tool(name, description, options, std::move(schema),
         ToolHandler(withHandle<const RawJSON&>(std::move(fn))));
  }
  // The typed tool of Tool<Args>(name, description, fields, fn, check), with options.
  template <class Args, class Table, TypedToolHandler<Args> F>
  void Tool(const std::string& name, const std::string& description, const ToolOptions& options,
            const Table& fields, F fn, ArgsCheck check = ArgsCheck::kOff) {
    std::string schema = json::SchemaOf(fields);
    std::optional<json::SchemaCheck> checker;
    if (check == ArgsCheck::kOn) checker = detail::typedToolCheck(*this, schema);
    registerTool(name, description, options, RawJSON(std::move(schema)), {},
                 detail::typedToolHandler<Args>(*this, fields, std::move(fn), std::move(checker)));
  }
  // Registers a typed tool whose result is a struct Out too (see <kivext/structured_tool.hpp>):
  // MCP clients get json::SchemaOf(outFields) as its "outputSchema", and each result's value
  // as "structuredContent" beside the same JSON as a text block. Under the host the tool is
  // announced as Tool<Args> announces it, and a result is that text block alone. A handler's
  // error value is an error result of its message, without structured content.
  template <class Args, class Out, class Table, class OutTable, StructuredToolHandler<Args, Out> F>
  void Tool(const std::string& name, const std::string& description, const ToolOptions& options,
            const Table& fields, const OutTable& outFields, F fn,
            ArgsCheck check = ArgsCheck::kOff) {
    std::string schema = json::SchemaOf(fields);
    std::optional<json::SchemaCheck> checker;
    if (check == ArgsCheck::kOn) checker = detail::typedToolCheck(*this, schema);
    registerTool(name, description, options, RawJSON(std::move(schema)), json::SchemaOf(outFields),
                 detail::structuredToolHandler<Args, Out>(*this, fields, outFields, std::move(fn),
                                                          std::move(checker)));
  }

  // Registers command `name` with named arguments (see <kivext/prompt_args.hpp>), which MCP
  // clients get as its prompt's "arguments" and fill by name; prompts/get without a required
  // one is refused, naming it. Under the host the command is announced as Command(name,
  // description, fn) announces it, and the text typed after it fills the arguments: one word
  // each, in order, the last taking the rest; a required one without a word is answered with
  // the error `missing required argument "NAME"`, and fn is not called.
  void Command(const std::string& name, const std::string& description,
               std::vector<PromptArgument> arguments, PromptHandler fn);
  template <HandlerTakingHandle<const PromptArgs&> F>
  void Command(const std::string& name, const std::string& description,
               std::vector<PromptArgument> arguments, F fn) {
    Command(name, description, std::move(arguments),
            PromptHandler(withHandle<const PromptArgs&>(std::move(fn))));
  }

  // ---- For MCP clients: resources, completion, instructions (<kivext/resources.hpp>) ----
  // Under the host none of these is announced and none writes a frame (the host protocol has
  // no resources, completion or instructions), so the host-protocol bytes stay as they are. In
  // MCP mode they are announced at start; one registered after Run has started is added to the
  // client's lists at once, and the client is told the list changed.

  // Registers the resource at info.Uri (replacing an earlier one at that URI), read by read.
  // A resource without a URI or a name, or with a URI longer than 8 KiB, is not registered
  // (logged).
  void Resource(ResourceInfo info, ResourceReader read);
  // Registers a template (replacing an earlier one of the same text), read by read with the
  // variables a URI fills. A URI is matched against the resources first, then the templates
  // in registration order. A template that does not parse is not registered (logged).
  void ResourceTemplate(ResourceTemplateInfo info, ResourceReader read);
  // Tells every MCP client subscribed to uri that it changed (notifications/resources/updated).
  // Under the host, and before Run, it does nothing. A failed write is dropped.
  void ResourceUpdated(const std::string& uri);
  // Registers the completer of argument of command (prompt) name, and of variable of the
  // template uriTemplate, replacing an earlier one. Keyed by names alone: the prompt or
  // template may be registered before or after it. An argument without a completer completes
  // to nothing.
  void CompletePromptArgument(const std::string& prompt, const std::string& argument, Completer fn);
  void CompleteTemplateVariable(const std::string& uriTemplate, const std::string& variable,
                                Completer fn);
  // The text an MCP client gets as the server's instructions in its initialize result. Set it
  // before Run: set afterwards it is not sent (logged).
  void SetInstructions(std::string text);

  template <HandlerTakingHandle<const ResourceRead&> F>
  void Resource(ResourceInfo info, F read) {
    Resource(std::move(info), ResourceReader(withHandle<const ResourceRead&>(std::move(read))));
  }
  template <HandlerTakingHandle<const ResourceRead&> F>
  void ResourceTemplate(ResourceTemplateInfo info, F read) {
    ResourceTemplate(std::move(info),
                     ResourceReader(withHandle<const ResourceRead&>(std::move(read))));
  }
  template <HandlerTakingHandle<const CompletionRequest&> F>
  void CompletePromptArgument(const std::string& prompt, const std::string& argument, F fn) {
    CompletePromptArgument(prompt, argument,
                           Completer(withHandle<const CompletionRequest&>(std::move(fn))));
  }
  template <HandlerTakingHandle<const CompletionRequest&> F>
  void CompleteTemplateVariable(const std::string& uriTemplate, const std::string& variable, F fn) {
    CompleteTemplateVariable(uriTemplate, variable,
                             Completer(withHandle<const CompletionRequest&>(std::move(fn))));
  }

  // ---- Readers and completers that take the request context ----
  // The forms of Resource, ResourceTemplate and the completers whose handler receives its
  // request's context first: a reader reports progress to a client that gave a progress token
  // with resources/read, sees the client's cancellation of the read, and may ask the client
  // (elicitation, sampling); a completer sees a cancellation. Under the host none of them runs.
  template <HandlerTakingContext<const ResourceRead&> F>
  void Resource(ResourceInfo info, F read) {
    Resource(std::move(info), ResourceReader(withContext<const ResourceRead&>(std::move(read))));
  }
  template <HandlerTakingContext<const ResourceRead&> F>
  void ResourceTemplate(ResourceTemplateInfo info, F read) {
    ResourceTemplate(std::move(info),
                     ResourceReader(withContext<const ResourceRead&>(std::move(read))));
  }
  template <HandlerTakingContext<const CompletionRequest&> F>
  void CompletePromptArgument(const std::string& prompt, const std::string& argument, F fn) {
    CompletePromptArgument(prompt, argument,
                           Completer(withContext<const CompletionRequest&>(std::move(fn))));
  }
  template <HandlerTakingContext<const CompletionRequest&> F>
  void CompleteTemplateVariable(const std::string& uriTemplate, const std::string& variable, F fn) {
    CompleteTemplateVariable(uriTemplate, variable,
                             Completer(withContext<const CompletionRequest&>(std::move(fn))));
  }

  // Returns a copy of what the latest "hello_ack" said; never a mixture of two.
  HostInfo Host() const;

  // Writes "[name] " + the formatted message + "\n" to stderr in one write; failures ignored.
  // The name is written as it stands, even when it holds a '%'.
  template <class... Args>
  void Logf(std::string_view format, const Args&... args) const {
    detail::logLine(*this, Format(format, args...));
  }

  // Sends a "notify" frame. A failed write is dropped.
  void Notify(const std::string& level, const std::string& message);
  // Sends a "panel_render" frame; returns the failure of the write, if any.
  Status RenderPanel(const std::string& panelID, const std::string& title,
                     const std::vector<std::string>& lines, const std::string& footer);
  // The same, taking the lines over instead of copying them, for a long list.
  Status RenderPanel(const std::string& panelID, const std::string& title,
                     std::vector<std::string>&& lines, const std::string& footer);
  // Sends the same frame with the lines that fill adds, in order, to the PanelLines it is
  // given, each encoded as it is added: a long list goes out without a string per line. A
  // long render is written while fill runs, a piece at a time, so its lines never sit in
  // memory whole and the host reads the first while the last are added. No other frame can
  // be written meanwhile, so fill must only add lines: a frame it sends through the handle is
  // not sent (RenderPanel returns the failure), and it must not wait for anything that a
  // thread sending a frame may hold. When fill throws,
  // the lines already written are closed into a whole frame (when none were, nothing is
  // sent) and the exception goes on.
  Status RenderPanelLines(const std::string& panelID, const std::string& title,
                          const std::function<void(PanelLines&)>& fill, const std::string& footer);
  // Encodes the frame RenderPanelLines would send, byte for byte, without sending it, for
  // SendPreparedRender to send later: a handler can lay its panel out while it waits for
  // something else. The whole frame sits in memory, so it is bounded: the render fails as soon
  // as its lines could take more than maxBytes, without making room for more (the lines still
  // to come are then dropped at once), and the caller sends it the streamed way instead.
  // Sends nothing and touches no state of the handle, so any thread may call it. When fill
  // throws, the exception goes on.
  Result<PreparedRender> PrepareRenderPanelLines(const std::string& panelID,
                                                 const std::string& title,
                                                 const std::function<void(PanelLines&)>& fill,
                                                 const std::string& footer, std::size_t maxBytes);
  // Sends a prepared render; returns the failure of the write, if any. Fails, sending
  // nothing, for a render that holds none.
  Status SendPreparedRender(PreparedRender render);
  // Sends nothing and changes nothing: the protocol has no frame that closes a panel from the
  // extension's side, so closing is the host's (and the user's) decision, and the panel stays
  // open. Kept so extension code can say what it means, and so a later protocol version can
  // give it a frame.
  void ClosePanel(const std::string& panelID);

  // Introduces the extension, announces what is registered, then reads and dispatches the
  // host's frames until "shutdown" (success), the end of input (success), a read failure or
  // an over-long line (the failure). Returns without waiting for handlers still running.
  //
  // Command, tool, intercept, panel key and close handlers run on handler threads, never on
  // the calling thread, and each holds up only itself: a request behind a handler that blocks
  // is still read and handled, a little later. Event handlers and OnHostInfo run on whichever
  // thread reads at the time (the calling thread included), one at a time and in frame order,
  // and hold up every later frame. At most Options::MaxThreads handlers run at once; beyond
  // them requests wait in arrival order for a free thread, so once that many handlers are
  // blocked every later request waits for one of them to return. Replies go out in the order
  // their handlers finish, each with its request's id; the replies of requests read together
  // may go out together, each held back briefly, never behind a handler that blocks, and in
  // order with every other frame. While the requests read but not finished reach
  // Options::MaxPendingRequests or MaxPendingBytes, no more lines are read: the host's writes
  // wait on the full pipe, and nothing is dropped.
  Status Run();

  // Waits until every request read so far (keys queued behind a running key included) has
  // finished, or until `timeout` passes. Returns true when all finished.
  bool WaitForTasks(std::chrono::milliseconds timeout);

 private:
  // Returns fn bound to this handle when it takes the handle first, else fn as it is.
  template <class... Args, class F>
  auto withHandle(F fn) {
    if constexpr (HandlerTakingHandle<F, Args...>) {
      return [self = this, fn = std::move(fn)](Args... args) mutable -> decltype(auto) {
        return fn(*self, std::forward<Args>(args)...);
      };
    } else {
      return fn;
    }
  }

  // Returns fn taking its request's context, which the runtime sets for the handler's call.
  template <class... Args, class F>
  auto withContext(F fn) {
    return [self = this, fn = std::move(fn)](Args... args) mutable -> decltype(auto) {
      RequestContext ctx = detail::currentContext(*self);
      return fn(ctx, std::forward<Args>(args)...);
    };
  }

  // Every tool registration comes here: outputSchema empty for a tool without one.
  void registerTool(const std::string& name, const std::string& description,
                    const ToolOptions& options, RawJSON schema, std::string outputSchema,
                    ToolHandler fn);

  friend std::shared_ptr<Extension> New(std::string, std::string, Options, Streams);
  friend detail::ExtensionImpl& detail::implOf(const Extension& e) noexcept;

  explicit Extension(std::unique_ptr<detail::ExtensionImpl> impl);

  const std::unique_ptr<detail::ExtensionImpl> impl_;
};

}  // namespace kivext
