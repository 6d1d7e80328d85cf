// Fuzzes the JSON reader and the compactor: neither may crash, hang or read out of bounds, and
// the properties that callers rely on must hold on any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

namespace {

using kivext::Status;
using kivext::json::Kind;
using kivext::json::Reader;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool AcceptsOneValue(std::string_view text) {
  Reader r(text);
  return r.Skip().ok() && r.Finish().ok();
}

// Checks that an integer ReadInt accepts is exactly the number's text.
void CheckInt(Reader r) {
  Reader raw = r;
  kivext::Result<std::int64_t> v = r.ReadInt();
  kivext::Result<std::string_view> bytes = raw.ReadRaw();
  if (!v) return;
  Check(bytes.ok());
  Check(*bytes == std::to_string(*v) || (*v == 0 && *bytes == "-0"));
}

// Walks the text through the pull API alone, the way a decoder drives the reader, keeping
// the kinds of the open containers in a bounded array.
Status Walk(std::string_view text) {
  constexpr int kLimit = 64;
  Reader r(text, kLimit);
  std::string s;
  bool isObject[kLimit] = {};
  int open = 0;
  for (;;) {
    if (open > 0) {
      kivext::Result<bool> more = isObject[open - 1] ? r.NextKey(s) : r.NextElement();
      if (!more) return more.error();
      if (!*more) {
        if (--open == 0) return r.Finish();
        continue;
      }
    }
    kivext::Result<Kind> k = r.Peek();
    if (!k) return k.error();
    Status st;
    switch (*k) {
      case Kind::kNull:
        st = r.ReadNull();
        break;
      case Kind::kBool: {
        kivext::Result<bool> b = r.ReadBool();
        if (!b) st = b.error();
        break;
      }
      case Kind::kNumber: {
        CheckInt(r);
        kivext::Result<std::string_view> raw = r.ReadRaw();
        if (!raw) st = raw.error();
        break;
      }
      case Kind::kString:
        st = r.ReadString(s);
        break;
      case Kind::kArray:
      case Kind::kObject:
        st = *k == Kind::kArray ? r.BeginArray() : r.BeginObject();
        if (st) isObject[open++] = *k == Kind::kObject;
        break;
    }
    if (!st) return st;
    if (open == 0) return r.Finish();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool accepted = AcceptsOneValue(text);

  // The compactor accepts exactly what the reader accepts, its output reads again, and
  // compacting twice changes nothing.
  std::string compact = "x";
  const bool compacted = kivext::json::AppendCompact(compact, text).ok();
  Check(compacted == accepted);
  if (compacted) {
    const std::string_view body = std::string_view(compact).substr(1);
    Check(AcceptsOneValue(body));
    std::string again;
    Check(kivext::json::AppendCompact(again, body).ok());
    Check(again == body);
  } else {
    Check(compact == "x");
  }

  // The pull API accepts what Skip accepts, unless the walk's lower depth limit stopped it.
  Status walked = Walk(text);
  if (walked) {
    Check(accepted);
  } else if (accepted) {
    Check(walked.error().message.find("nesting deeper than 64 levels") != std::string::npos);
  }

  // Any bytes written as a string read back as a string, and what is read back is a fixed
  // point: writing and reading it again gives the same bytes.
  std::string literal;
  kivext::json::AppendString(literal, text);
  std::string decoded;
  Reader lr(literal);
  Check(lr.ReadString(decoded).ok() && lr.Finish().ok());
  std::string literal2;
  kivext::json::AppendString(literal2, decoded);
  std::string decoded2;
  Reader lr2(literal2);
  Check(lr2.ReadString(decoded2).ok());
  Check(decoded2 == decoded);
  return 0;
}
