/*
 * Estimates the text held by a command or tool reply and, from 1 MiB up, has glibc trim its heap;
 * with other C libraries the release does nothing.
 */
#include "release_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kivext::detail {

std::size_t replyTextBytes(const Response& r) noexcept {
  std::size_t n = r.Prompt.size() + r.Insert.size() + r.Display.size() + r.Error.size();
  if (r.OpenPanel) {
    n += r.OpenPanel->Title.size() + r.OpenPanel->Footer.size();
    // Counts the string object too, as short lines cost more than their characters.
    for (const std::string& line : r.OpenPanel->Lines) n += line.size() + sizeof line;
  }
  return n;
}

std::size_t replyTextBytes(const ToolResult& r) noexcept {
  std::size_t n = 0;
  for (const ToolContent& c : r.Content) n += c.Text.size() + c.Data.size();
  return n;
}

void releaseFreedMemoryAfter(std::size_t replyBytes) noexcept {
  if (replyBytes < kReleaseAfterReplyBytes) return;
#if defined(__GLIBC__)
  static_cast<void>(::malloc_trim(0));
#endif
}

}  // namespace kivext::detail
