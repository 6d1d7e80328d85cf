// The streaming writer: separators, indentation and scalars around AppendString and
// AppendCompact.
#include <kivext/json/writer.hpp>

#include <cassert>
#include <charconv>
#include <cmath>

namespace kivext::json {

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;  // Key already wrote the separator and the colon
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (level.any) out_.push_back(',');
  level.any = true;
  newline(stack_.size());
}

void Writer::newline(std::size_t depth) {
  if (indent_ <= 0) return;
  out_.push_back('\n');
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void Writer::BeginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back(Level{});
}

void Writer::EndObject() {
  assert(!stack_.empty() && !afterKey_);
  const bool any = stack_.back().any;
  stack_.pop_back();
  if (any) newline(stack_.size());
  out_.push_back('}');
}

void Writer::BeginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back(Level{});
}

void Writer::EndArray() {
  assert(!stack_.empty() && !afterKey_);
  const bool any = stack_.back().any;
  stack_.pop_back();
  if (any) newline(stack_.size());
  out_.push_back(']');
}

void Writer::Key(std::string_view key) {
  assert(!stack_.empty() && !afterKey_);
  beforeValue();
  AppendString(out_, key);
  out_.push_back(':');
  if (indent_ > 0) out_.push_back(' ');
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  beforeValue();
  AppendString(out_, s);
}

void Writer::Int(std::int64_t v) {
  beforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::Uint(std::uint64_t v) {
  beforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::Double(double v) {
  beforeValue();
  if (!std::isfinite(v)) {
    out_.append("null");
    return;
  }
  // Large enough for the shortest round-trip text of any double.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::Bool(bool v) {
  beforeValue();
  out_.append(v ? "true" : "false");
}

void Writer::Null() {
  beforeValue();
  out_.append("null");
}

Status Writer::Raw(std::string_view raw) {
  // The separator goes out before the value is known to be valid; on failure the output and
  // the state are put back as they were, so nothing of the value is written.
  const std::size_t mark = out_.size();
  const bool afterKey = afterKey_;
  const bool any = !stack_.empty() && stack_.back().any;
  beforeValue();
  Status st = AppendCompact(out_, raw);
  if (!st) {
    out_.resize(mark);
    afterKey_ = afterKey;
    if (!stack_.empty()) stack_.back().any = any;
  }
  return st;
}

}  // namespace kivext::json
