// Decodes arbitrary input as every record. Whatever decodes must encode (a decoded raw value
// is always one valid JSON value), and the encoded line must decode back to the same record,
// raw values compacted as the writer compacts them. Crashes, sanitizer reports and broken
// round trips abort. The reader loop's decoding of a line read once must agree with Decode.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include <kivext/json/writer.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"

namespace {

using namespace extproto;

[[noreturn]] void Fail(const char* record, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n%s\n", record, what, detail.c_str());
  std::abort();
}

// What the first decode becomes after one trip through the writer: raw values compacted,
// and an absent raw value that is always written comes back as null.
template <class R>
R AsWritten(R r) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          auto& v = r.*field.member;
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, RawJSON>) {
            if (v.empty()) {
              if (field.omit == Omit::kNever) v = RawJSON{"null"};
              return;
            }
            std::string compact;
            if (!kivext::json::AppendCompact(compact, v.bytes())) {
              Fail("raw", "decoded raw value does not compact", v.bytes());
            }
            v = RawJSON{std::move(compact)};
          }
        };
        (one(f), ...);
      },
      RecordTable<R>::fields);
  return r;
}

template <class R>
void Check(const char* name, std::string_view input) {
  Result<R> first = Decode<R>(input);
  if (!first.ok()) return;
  Result<std::string> line = Encode(*first);
  if (!line.ok()) Fail(name, "decoded record does not encode", line.error().message);
  if (line->empty() || line->back() != '\n' || line->find('\n') != line->size() - 1) {
    Fail(name, "encoded frame is not one line", *line);
  }
  std::string_view body(line->data(), line->size() - 1);
  Result<R> second = Decode<R>(body);
  if (!second.ok())
    Fail(name, "encoded line does not decode", second.error().message + "\n" + *line);
  if (!(*second == AsWritten(*first))) Fail(name, "round trip changed the record", *line);
  Result<std::string> again = Encode(*second);
  if (!again.ok() || *again != *line) Fail(name, "second encoding differs", *line);
}

// The reader loop's decoding of a line read once gives what Decode gives: the envelope and
// each record from the host, or the same error.
template <class R>
std::string Outcome(const Result<R>& got) {
  if (!got.ok()) return "error: " + got.error().message;
  Result<std::string> line = Encode(*got);
  return line.ok() ? *line : "unencodable";
}

template <class R>
void CheckReadOnce(const char* name, std::string_view input, const LineMembers& members,
                   const Frame& envelope) {
  const Result<R> want = Decode<R>(input);
  const Result<R> got = DecodeMembers<R>(input, members, Frame(envelope));
  if (Outcome(got) != Outcome(want) || (got.ok() && want.ok() && !(*got == *want))) {
    Fail(name, "the record read once differs from Decode's", Outcome(got) + "\n" + Outcome(want));
  }
}

void CheckReadOnce(std::string_view input) {
  LineMembers members;
  const Result<Frame> envelope = DecodeEnvelope(input, members);
  if (Outcome(envelope) != Outcome(Decode<Frame>(input))) {
    Fail("Frame", "the envelope read once differs from Decode's", Outcome(envelope));
  }
  if (!envelope.ok()) return;
  CheckReadOnce<HelloAckFromHost>("HelloAckFromHost", input, members, *envelope);
  CheckReadOnce<CommandInvokedFromHost>("CommandInvokedFromHost", input, members, *envelope);
  CheckReadOnce<ToolCallFromHost>("ToolCallFromHost", input, members, *envelope);
  CheckReadOnce<EventFromHost>("EventFromHost", input, members, *envelope);
  CheckReadOnce<EventInterceptFromHost>("EventInterceptFromHost", input, members, *envelope);
  CheckReadOnce<PanelKeyFromHost>("PanelKeyFromHost", input, members, *envelope);
  CheckReadOnce<PanelCloseFromHost>("PanelCloseFromHost", input, members, *envelope);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
#define EXTPROTO_FUZZ_ONE(R) Check<R>(#R, input);
  EXTPROTO_FOR_EACH_RECORD(EXTPROTO_FUZZ_ONE)
#undef EXTPROTO_FUZZ_ONE
  CheckReadOnce(input);
  return 0;
}
