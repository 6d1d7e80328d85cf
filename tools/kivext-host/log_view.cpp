#include "log_view.hpp"

#include <algorithm>
#include <cctype>

#include "json_extent.hpp"
#include "text_width.hpp"

namespace kivext_host {
namespace {

// A frame's line: the time stamp and the direction, the frame's JSON, and what follows it
// (the reply's pairing, or the mark of a line cut short).
struct FrameParts {
  std::string_view head;
  std::string_view json;
  std::string_view tail;
};

// Splits "  153 ms > {...}  <- /todo "1" 8 ms" into its parts; nothing for a line that is no
// frame.
std::optional<FrameParts> splitFrame(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t digits = i;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == digits || line.substr(i, 4) != " ms ") return std::nullopt;
  i += 4;
  if (line.size() < i + 3 || (line[i] != '>' && line[i] != '<') || line[i + 1] != ' ' ||
      (line[i + 2] != '{' && line[i + 2] != '[')) {
    return std::nullopt;
  }
  const std::size_t start = i + 2;
  const std::size_t end = ScanJsonValue(line, start).end;
  return FrameParts{line.substr(0, start), line.substr(start, end - start), line.substr(end)};
}

// An open frame is laid out on every draw, so what it makes is bounded whatever its shape: a
// frame nested thousands deep would otherwise take rows of thousands of blanks each, memory
// quadratic in its depth. Deeper rows keep the indent of the cap and say their depth.
constexpr std::size_t kMaxIndentDepth = 16;

std::string indent(std::size_t depth) {
  if (depth <= kMaxIndentDepth) return std::string(depth * 2, ' ');
  return std::string(kMaxIndentDepth * 2, ' ') + "(depth " + std::to_string(depth) + ") ";
}

// The next byte of text at or after i that is not blank; 0 when there is none.
char nextNonBlank(std::string_view text, std::size_t i) {
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i < text.size() ? text[i] : '\0';
}

void appendWrapped(std::vector<std::string>& out, std::string_view text, std::size_t cols) {
  for (auto& row : WrapWords(Sanitize(text), std::max<std::size_t>(cols, 2))) {
    out.push_back(std::move(row));
  }
}

}  // namespace

std::vector<std::string> PrettyJson(std::string_view json) {
  std::vector<std::string> out;
  std::string row;
  std::size_t depth = 0;
  std::size_t made = 0;  // bytes in out
  bool inString = false;
  bool escaped = false;
  auto endRow = [&] {
    if (row.find_first_not_of(' ') != std::string::npos) {
      made += row.size();
      out.push_back(std::move(row));
    }
    row = indent(depth);
  };
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (out.size() >= kPrettyMaxRows || made + row.size() >= kPrettyMaxBytes) {
      out.push_back("… " + std::to_string(json.size() - i) +
                    " more bytes of the frame, not laid out (the open view stops here)");
      return out;
    }
    const char c = json[i];
    if (inString) {
      row += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        row += c;
        break;
      case '{':
      case '[': {
        row += c;
        const char close = c == '{' ? '}' : ']';
        if (nextNonBlank(json, i + 1) == close) {
          row += close;
          i = json.find(close, i + 1);
          break;
        }
        ++depth;
        endRow();
        break;
      }
      case '}':
      case ']':
        if (depth > 0) --depth;
        endRow();
        row += c;
        break;
      case ',':
        row += c;
        endRow();
        break;
      case ':':
        row += ": ";
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;  // the layout's own blanks replace the text's
      default:
        row += c;
        break;
    }
  }
  endRow();
  return out;
}

std::vector<std::string> LogLineRows(std::string_view line, bool open, std::size_t cols) {
  cols = std::max<std::size_t>(cols, 10);
  std::vector<std::string> out;
  const auto frame = splitFrame(line);
  if (!frame) {
    appendWrapped(out, line, cols);
    return out;
  }
  if (open) {
    // The first row keeps the stamp and the pairing; the JSON follows, indented under it.
    const auto pretty = PrettyJson(frame->json);
    appendWrapped(out,
                  std::string(frame->head) + (pretty.empty() ? "" : pretty.front()) +
                      std::string(frame->tail),
                  cols);
    for (std::size_t k = 1; k < pretty.size(); ++k) appendWrapped(out, "  " + pretty[k], cols);
    return out;
  }
  // Only as much of a long line is made safe as a row can show.
  const std::size_t enough = cols * 8;
  if (line.size() <= enough) {
    std::string whole = Sanitize(line);
    if (DisplayWidth(whole) <= cols) {
      out.push_back(std::move(whole));
      return out;
    }
  }
  const std::string tail = Sanitize(frame->tail);
  const std::size_t tailWidth = DisplayWidth(tail);
  const std::string_view front = line.substr(0, frame->head.size() + frame->json.size());
  const std::string start = Sanitize(front.substr(0, std::min(front.size(), enough)));
  if (tailWidth + 10 > cols) {
    out.push_back(ClipToWidth(start + tail, cols));
  } else {
    // Clipped, so it ends in "…": the fold shows.
    out.push_back(ClipToWidth(start + "…", cols - tailWidth) + tail);
  }
  return out;
}

LogView ViewLog(const LogViewInput& in, std::size_t height, std::size_t cols, std::size_t skip) {
  LogView view;
  if (height == 0 || in.lines == nullptr) return view;
  const bool browsing = in.selected.has_value();
  const std::size_t margin = browsing ? 2 : 0;
  const std::size_t width = cols > margin + 10 ? cols - margin : 10;
  auto build = [&](std::size_t rows, std::size_t& at) {
    // Rows from the newest back, newest first, until the view is filled (and, to follow the
    // selection, until the selected line is in).
    std::vector<std::string> back;
    bool found = false;
    auto openAt = [&](std::size_t i) {
      return std::binary_search(in.open.begin(), in.open.end(), i);
    };
    for (std::size_t i = in.lines->size(); i > 0;) {
      --i;
      const bool seeking = in.follow && browsing && !found;
      if (!seeking && back.size() >= at + rows) break;
      auto entry = LogLineRows((*in.lines)[i], openAt(i), width);
      for (std::size_t k = 0; k < entry.size(); ++k) {
        std::string mark;
        if (browsing) mark = k == 0 && in.selected == i ? "› " : "  ";
        entry[k] = mark + entry[k];
      }
      for (auto r = entry.rbegin(); r != entry.rend(); ++r) back.push_back(std::move(*r));
      if (in.follow && browsing && in.selected == i) {
        // The selected line's first row must show: the line goes at the bottom of the view
        // when it fits, else its first row at the top.
        found = true;
        const std::size_t top = back.size() - 1;
        if (top >= at + rows || top < at) at = top + 1 - std::min(rows, entry.size());
      }
    }
    at = back.size() > rows ? std::min(at, back.size() - rows) : 0;
    std::vector<std::string> shown;
    const std::size_t end = std::min(back.size(), at + rows);
    for (std::size_t k = end; k > at; --k) shown.push_back(FitToWidth(back[k - 1], cols));
    return shown;
  };
  std::size_t at = skip;
  auto rows = build(height, at);
  if (std::size_t shorter = skip; at > 0 && height > 1) {
    auto fewer = build(height - 1, shorter);
    if (shorter > 0) {
      at = shorter;
      rows = std::move(fewer);
      rows.resize(height - 1, std::string(cols, ' '));
      rows.push_back(FitToWidth("-- " + std::to_string(at) + " more rows below (PgDn) --", cols));
    }
  }
  rows.resize(height, std::string(cols, ' '));
  view.rows = std::move(rows);
  view.skip = at;
  return view;
}

}  // namespace kivext_host
