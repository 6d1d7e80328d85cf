// Shared by the run loop's tests: an in-process extension named "demo" at "1.0", started and
// read past its start-up frames.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <kivext/testing.hpp>

namespace kivext::runtest {

using namespace std::chrono_literals;
using testing::InProcessExtension;
using testing::OutFrame;

inline constexpr const char* kHello =
    R"({"type":"hello","name":"demo","version":"1.0","capabilities":["commands","tools","events","panels"]})";
inline constexpr const char* kReady = R"({"type":"ready"})";

inline std::unique_ptr<InProcessExtension> makeDemo() {
  auto ext = InProcessExtension::Create("demo", "1.0");
  EXPECT_TRUE(ext.ok()) << ext.error().message;
  return ext.ok() ? std::move(*ext) : nullptr;
}

// Starts ext and reads its start-up frames up to ready.
inline void startPastReady(InProcessExtension& ext) {
  ext.Start();
  auto ready = ext.ReadFrameOf("ready");
  ASSERT_TRUE(ready.ok()) << ready.error().message;
  ext.Skipped();
}

// Returns the next stdout line, or the failure's text in angle brackets.
inline std::string nextLine(InProcessExtension& ext,
                            testing::Timeout t = testing::kDefaultTimeout) {
  auto f = ext.ReadFrame(t);
  return f.ok() ? f->line : "<" + f.error().message + ">";
}

inline std::string nextDiagnostic(InProcessExtension& ext,
                                  testing::Timeout t = testing::kDefaultTimeout) {
  auto d = ext.ReadDiagnostic(t);
  return d.ok() ? *d : "<" + d.error().message + ">";
}

// Closes the input and expects Run to return success.
inline void expectCleanEnd(InProcessExtension& ext) {
  ext.CloseInput();
  auto st = ext.Wait();
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_TRUE(st->ok()) << st->error().message;
}

}  // namespace kivext::runtest
