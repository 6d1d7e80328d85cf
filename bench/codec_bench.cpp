// The frame codec against general-purpose JSON libraries doing the same job: decoding a
// typical tool call (beside a tree-building library and an on-demand one taking the same
// fields), and encoding a panel render of 20 lines. The libraries are baselines only; the
// codec does not use them. The decode of a short panel key and of a long intercept request
// compares the reader loop's decoding of a line read once with the two whole decodings and
// with the on-demand library taking the same fields.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "extproto/extproto.hpp"

namespace {

using extproto::Decode;
using extproto::Encode;

// A tool call as the host sends it: about 150 bytes, arguments as a small object.
const std::string kToolCallLine =
    R"({"type":"tool_call","id":"call_7f3a9c21e4b8","name":"todo_manage",)"
    R"("args":{"action":"add","title":"Write the quarterly report","index":3,"done":false}})";

extproto::PanelRenderFromExt PanelOf20Lines() {
  extproto::PanelRenderFromExt r;
  r.Type = "panel_render";
  r.PanelID = "todos-main";
  r.Title = "Todos (7/20 done)";
  for (int i = 0; i < 20; ++i) {
    std::string line = i == 4 ? "> " : "  ";
    line += i % 3 == 0 ? "[x] " : "[ ] ";
    line += "Todo item number " + std::to_string(i + 1) + ": call the plumber about the sink";
    r.Lines.push_back(std::move(line));
  }
  r.Footer = "up/down move  enter toggle  a add  e edit  d delete  esc close";
  return r;
}

// A panel key of 79 bytes, and an intercept request of 921 bytes with long arguments.
const std::string kPanelKeyLine =
    R"({"type":"panel_key","panel_id":"todos-main","key":"rune","text":"Buy milk now"})";
std::string InterceptLine() {
  std::string title;
  const std::string words =
      R"(Write the quarterly report for the board, with the sales figures of every region, )"
      R"(the hiring plan and a short note on the new office é )";
  std::string line;
  for (;;) {
    line = R"({"type":"event_intercept","id":"int_42","event":"tool_call",)"
           R"("tool_id":"call_7f3a9c21e4b8","tool_name":"todo_manage","tool_args":)"
           R"({"action":"edit","title":"Write the quarterly report","new_title":")" +
           title + R"("},"step":3})";
    if (line.size() >= 921) break;
    title += words.substr(0, std::min(words.size(), 921 - line.size()));
  }
  return line;
}
const std::string kInterceptLine = InterceptLine();

// Ours: the envelope first, then the record of its type, as the reader loop does: the line
// read once, the record taken from what the envelope's pass noted.
template <class Record>
void DecodeReadOnce(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    extproto::LineMembers members;
    auto frame = extproto::DecodeEnvelope(line, members);
    auto record = extproto::DecodeMembers<Record>(line, members, std::move(*frame));
    benchmark::DoNotOptimize(frame);
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

// The same with two whole decodings of the line, as the reader loop did before.
template <class Record>
void DecodeTwice(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    auto frame = Decode<extproto::Frame>(line);
    auto record = Decode<Record>(line);
    benchmark::DoNotOptimize(frame);
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void BM_DecodeToolCall_Codec(benchmark::State& state) {
  DecodeReadOnce<extproto::ToolCallFromHost>(state, kToolCallLine);
}
BENCHMARK(BM_DecodeToolCall_Codec);
void BM_DecodeToolCall_CodecTwice(benchmark::State& state) {
  DecodeTwice<extproto::ToolCallFromHost>(state, kToolCallLine);
}
BENCHMARK(BM_DecodeToolCall_CodecTwice);
void BM_DecodePanelKey79_Codec(benchmark::State& state) {
  DecodeReadOnce<extproto::PanelKeyFromHost>(state, kPanelKeyLine);
}
BENCHMARK(BM_DecodePanelKey79_Codec);
void BM_DecodePanelKey79_CodecTwice(benchmark::State& state) {
  DecodeTwice<extproto::PanelKeyFromHost>(state, kPanelKeyLine);
}
BENCHMARK(BM_DecodePanelKey79_CodecTwice);
void BM_DecodeIntercept921_Codec(benchmark::State& state) {
  DecodeReadOnce<extproto::EventInterceptFromHost>(state, kInterceptLine);
}
BENCHMARK(BM_DecodeIntercept921_Codec);
void BM_DecodeIntercept921_CodecTwice(benchmark::State& state) {
  DecodeTwice<extproto::EventInterceptFromHost>(state, kInterceptLine);
}
BENCHMARK(BM_DecodeIntercept921_CodecTwice);

// On-demand baseline: type, id and name copied out as strings, args (an object here) taken as
// its raw text,
// from a parser and padded copy of the line made once (the reader loop's buffer is reused too).
void BM_DecodeToolCall_OnDemand(benchmark::State& state) {
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(kToolCallLine);
  for (auto _ : state) {
    simdjson::ondemand::document doc = parser.iterate(padded);
    simdjson::ondemand::object obj = doc.get_object();
    std::string type;
    std::string id;
    std::string name;
    std::string args;
    for (auto field : obj) {
      const std::string_view key = field.unescaped_key();
      if (key == "type") {
        type = std::string_view(field.value().get_string());
      } else if (key == "id") {
        id = std::string_view(field.value().get_string());
      } else if (key == "name") {
        name = std::string_view(field.value().get_string());
      } else if (key == "args") {
        simdjson::ondemand::object inner = field.value().get_object();
        args = std::string_view(inner.raw_json());
      }
    }
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(args);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kToolCallLine.size()));
}
BENCHMARK(BM_DecodeToolCall_OnDemand);

// The same baseline for the panel key (type, panel_id, key and text copied) and the intercept
// request (its texts copied, tool_args as its raw text, step as an integer), the fields each
// record takes, into a fresh record each time as the codec does.
template <class Record, class TakeField>
void DecodeOnDemand(benchmark::State& state, const std::string& line, TakeField take) {
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(line);
  for (auto _ : state) {
    Record r;
    simdjson::ondemand::document doc = parser.iterate(padded);
    simdjson::ondemand::object obj = doc.get_object();
    for (auto field : obj) take(r, field.unescaped_key().value(), field.value());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void BM_DecodePanelKey79_OnDemand(benchmark::State& state) {
  using R = extproto::PanelKeyFromHost;
  DecodeOnDemand<R>(state, kPanelKeyLine,
                    [](R& r, std::string_view key, simdjson::ondemand::value v) {
                      if (key == "type") {
                        r.Type = std::string_view(v.get_string());
                      } else if (key == "panel_id") {
                        r.PanelID = std::string_view(v.get_string());
                      } else if (key == "key") {
                        r.Key = std::string_view(v.get_string());
                      } else if (key == "text") {
                        r.Text = std::string_view(v.get_string());
                      }
                    });
}
BENCHMARK(BM_DecodePanelKey79_OnDemand);

void BM_DecodeIntercept921_OnDemand(benchmark::State& state) {
  using R = extproto::EventInterceptFromHost;
  DecodeOnDemand<R>(state, kInterceptLine,
                    [](R& r, std::string_view key, simdjson::ondemand::value v) {
                      if (key == "type") {
                        r.Type = std::string_view(v.get_string());
                      } else if (key == "id") {
                        r.ID = std::string_view(v.get_string());
                      } else if (key == "event") {
                        r.Event = std::string_view(v.get_string());
                      } else if (key == "tool_id") {
                        r.ToolID = std::string_view(v.get_string());
                      } else if (key == "tool_name") {
                        r.ToolName = std::string_view(v.get_string());
                      } else if (key == "tool_args") {
                        simdjson::ondemand::object inner = v.get_object();
                        r.ToolArgs.bytes() = std::string_view(inner.raw_json());
                      } else if (key == "step") {
                        r.Step = std::int64_t(v.get_int64());
                      } else if (key == "text") {
                        r.Text = std::string_view(v.get_string());
                      }
                    });
}
BENCHMARK(BM_DecodeIntercept921_OnDemand);

// Baseline: one parse into the library's tree, then type, id and name copied out as strings
// and args dumped back to a compact string (the nearest thing to keeping it raw).
void BM_DecodeToolCall_Library(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(kToolCallLine);
    std::string type = j.at("type").get<std::string>();
    std::string id = j.at("id").get<std::string>();
    std::string name = j.at("name").get<std::string>();
    std::string args = j.at("args").dump();
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(args);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kToolCallLine.size()));
}
BENCHMARK(BM_DecodeToolCall_Library);

void BM_EncodePanelRender_Codec(benchmark::State& state) {
  const extproto::PanelRenderFromExt r = PanelOf20Lines();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto line = Encode(r);
    bytes += line->size();
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodePanelRender_Codec);

// Baseline: an insertion-ordered tree built from the record, empty fields left out as the
// codec leaves them out, dumped compactly, with the line feed appended.
void BM_EncodePanelRender_Library(benchmark::State& state) {
  const extproto::PanelRenderFromExt r = PanelOf20Lines();
  std::size_t bytes = 0;
  for (auto _ : state) {
    nlohmann::ordered_json j;
    j["type"] = r.Type;
    j["panel_id"] = r.PanelID;
    if (!r.Title.empty()) j["title"] = r.Title;
    if (!r.Lines.empty()) j["lines"] = r.Lines;
    if (!r.Footer.empty()) j["footer"] = r.Footer;
    std::string line = j.dump();
    line += '\n';
    bytes += line.size();
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodePanelRender_Library);

}  // namespace

BENCHMARK_MAIN();
