// The write that replaces a file atomically and durably, for the files an extension keeps:
// the new content goes to a temporary file beside the old one, is flushed to disk, and is
// renamed over it; then the directory is flushed. A process killed at any moment leaves
// either the old or the new file, whole, never a mixture or a half-written one. Every system
// call goes through the seam of <kivext/file_sys.hpp>, so tests can fail any one of them.
//
//   if (Status s = kivext::WriteFileDurable(dir + "/bookmarks.json", text); !s) {
//     return kivext::TextErrorResult("save bookmarks: " + s.error().message);
//   }
//
// Writes of one file must not overlap (hold the lock that guards its content while saving);
// writes of different files may.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <kivext/result.hpp>

namespace kivext {

// Writes one piece of the new content; a failure ends the save.
using PieceWriter = std::function<Status(std::string_view piece)>;
// Produces the whole new content through the writer it is given, piece after piece, so a
// long content need not be held whole; its failure (or the writer's) ends the save.
using ContentSource = std::function<Status(const PieceWriter& write)>;

// Returns the name prefix of the temporary files of a save of the file named base:
// "." + base + ".tmp-"; six random letters or digits follow it.
std::string DurableTempPrefix(std::string_view base);

// Returns the file that a save of path replaces: path itself, or, when path is a symbolic
// link, the file its chain of links ends at (a relative target taken from the link's
// directory), so that the link stays a link. The file need not exist.
Result<std::string> DurableWriteTarget(const std::string& path);

// What a durable write may do beside writing.
struct DurableWriteOptions {
  // Called once the content is written and the disk has been told to start writing it,
  // before the write waits for the disk: work done here (laying out a render, say) overlaps
  // the disk's. It must not throw.
  std::function<void()> whileFlushing;
};

// Replaces the content of the file at path with bytes. A new file gets mode 0644 less the
// umask; a replaced one keeps its permission bits, and its owner and group where the process
// may set them. Temporary files of earlier saves that were cut off are removed first, those
// that a live save holds locked are not. On failure the old content is left as it was, and
// no temporary file stays behind. The content comes from content, piece by piece.
Status WriteFileDurable(const std::string& path, const ContentSource& content,
                        const DurableWriteOptions& options = {});
// The same with the content given whole.
Status WriteFileDurable(const std::string& path, std::string_view bytes,
                        const DurableWriteOptions& options = {});

}  // namespace kivext
