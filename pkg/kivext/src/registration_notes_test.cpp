// Registrations that cannot take full effect say so on stderr instead of being silently
// ignored.
#include <kivext/extension.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "piped_handle.hpp"

namespace kivext {
namespace {

using detail::PipedHandle;

// Registers pairs of tool_call handlers on a fresh handle per row and compares what was written to
// stderr with the expected note. The rows cover each kind alone, both kinds in either order, and
// an empty plain handler next to a rich one, which must not count as registered.
void plain(Extension& e) {
  e.InterceptToolCall([](const std::string&, const RawJSON&) { return InterceptVerdict{}; });
}
void rich(Extension& e) {
  e.InterceptToolCallRich([](const std::string&, const RawJSON&) { return ToolCallDecision{}; });
}
void emptyPlain(Extension& e) {
  e.InterceptToolCall(InterceptHandler{});
}

TEST(RegistrationNotes, BothToolCallInterceptsLogThatThePlainOneIsUnused) {
  const std::string note =
      "[todo-panel] both tool_call intercept handlers are registered: the rich one answers, the "
      "plain one is unused\n";
  const struct {
    const char* name;
    std::function<void(Extension&)> first, second;
    std::string want;
  } cases[] = {
      {"plain alone", plain, [](Extension&) {}, ""},
      {"rich alone", rich, [](Extension&) {}, ""},
      {"plain then rich", plain, rich, note},
      {"rich then plain", rich, plain, note},
      {"an empty plain one beside the rich", rich, emptyPlain, ""},
  };
  for (const auto& c : cases) {
    PipedHandle h;
    c.first(h.ext());
    c.second(h.ext());
    // The match is exact, so an empty want means nothing may be logged, and a note printed twice
    // would fail.
    EXPECT_EQ(h.readErr(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kivext
