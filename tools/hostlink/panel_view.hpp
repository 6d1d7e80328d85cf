// What the extension last showed in one panel, as the host keeps it.
#pragma once

#include <string>
#include <vector>

namespace kivext_host {

struct PanelView {
  std::string id;
  std::string title;
  std::vector<std::string> lines;
  std::string footer;

  bool operator==(const PanelView&) const = default;
};

}  // namespace kivext_host
