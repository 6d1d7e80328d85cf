// The frame codec against a general-purpose JSON library doing the same job: decoding a
// typical tool call, and encoding a panel render of 20 lines. The library is the baseline
// only; the codec does not use it.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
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

// Ours: the envelope first, then the record of its type, as the reader loop does.
void BM_DecodeToolCall_Codec(benchmark::State& state) {
  for (auto _ : state) {
    auto frame = Decode<extproto::Frame>(kToolCallLine);
    auto call = Decode<extproto::ToolCallFromHost>(kToolCallLine);
    benchmark::DoNotOptimize(frame);
    benchmark::DoNotOptimize(call);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kToolCallLine.size()));
}
BENCHMARK(BM_DecodeToolCall_Codec);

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
