// --record FILE: what the user does in the full-screen host, written as the script lines that
// do the same in script mode (`command`, `call`, `tool`, `key`, `close`, `event`,
// `intercept`, `turn`), so a session tried by hand replays as a test.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <kivext/result.hpp>

#include "user_input.hpp"

namespace kivext_host {

class SessionRecorder {
 public:
  // Opens path for writing, replacing what it held.
  static kivext::Result<std::unique_ptr<SessionRecorder>> Open(const std::string& path);

  // What was entered at the prompt; lines that send nothing (:help, :stats ...) are left out.
  void Prompt(const PromptInput& in);
  // A key sent to panel (a "panel" line first when the keys go to another panel than before).
  void Key(const std::string& panel, std::string_view name, std::string_view text);
  void Close(const std::string& panel);
  // A line the script cannot say, as a comment.
  void Comment(std::string_view text);

 private:
  SessionRecorder() = default;
  void line(const std::string& text);
  std::ofstream out_;
  std::string panel_;  // the panel the script's keys go to, as far as it knows
};

}  // namespace kivext_host
