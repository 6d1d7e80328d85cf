// Tab at the prompt: completes the extension's commands ("/to" -> "/todo "), the host's own
// (":st" -> ":stats "), tool names after ":tool " and, inside a tool's JSON, the keys its
// schema announces ({"ac -> {"action":).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host_model.hpp"

namespace kivext_host {

struct Completion {
  std::string text;                     // the line completed as far as every candidate agrees
  std::vector<std::string> candidates;  // what it could become; empty when nothing fits
};

// Completes line (the cursor at its end) from what the extension registered.
Completion CompletePrompt(std::string_view line, const std::vector<Registration>& commands,
                          const std::vector<Registration>& tools);

}  // namespace kivext_host
