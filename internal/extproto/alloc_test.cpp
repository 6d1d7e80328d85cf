// Decoding allocates nothing but the decoded values' own storage: with values short enough
// to sit inside their strings, a decode allocates nothing at all.
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "extproto/extproto.hpp"

// The thread sanitizer's runtime owns operator new and cannot have it replaced; the count is
// taken in the other builds.
#if defined(__SANITIZE_THREAD__)
#define EXTPROTO_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define EXTPROTO_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef EXTPROTO_COUNT_ALLOCATIONS
#define EXTPROTO_COUNT_ALLOCATIONS 1
#endif

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

#if EXTPROTO_COUNT_ALLOCATIONS
void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// GCC takes the malloc inside the replaced operator new for the real one and warns on the
// pairing; both sides are ours here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#endif

namespace extproto {
namespace {

template <class R>
long AllocationsOf(std::string_view line) {
  allocations = 0;
  counting = true;
  Result<R> got = Decode<R>(line);
  counting = false;
  EXPECT_TRUE(got.ok()) << got.error().message;
  return allocations;
}

struct AllocCase {
  const char* name;
  std::string line;
  long (*count)(std::string_view);
};

const AllocCase kCases[] = {
    {"envelope_with_long_unknown_keys",
     R"({"type":"tool_call","id":"17","some_rather_long_unknown_key":{"nested":[1,2,"three"]}})",
     AllocationsOf<Frame>},
    {"tool_call_short_values", R"({"type":"tool_call","id":"17","name":"todo","args":{}})",
     AllocationsOf<ToolCallFromHost>},
    {"hello_ack_long_key", R"({"type":"hello_ack","protocol_version":1,"cwd":"/w"})",
     AllocationsOf<HelloAckFromHost>},
    {"escaped_key", R"({"\u0074ype":"x","TYPE":"y"})", AllocationsOf<PanelKeyFromHost>},
};

class DecodeAllocations : public testing::TestWithParam<AllocCase> {};

TEST_P(DecodeAllocations, NoneBeyondTheValues) {
  if (!EXTPROTO_COUNT_ALLOCATIONS) GTEST_SKIP() << "operator new cannot be replaced here";
  const AllocCase& c = GetParam();
  c.count(c.line);  // warms the per-thread key buffer
  EXPECT_EQ(c.count(c.line), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, DecodeAllocations, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace extproto
