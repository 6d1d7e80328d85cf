// The save that replaces a file atomically and durably: the new content goes to a temporary
// file beside the old one, is flushed to disk, and is renamed over it; then the directory is
// flushed. A process killed at any moment leaves either the old or the new file, whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <kivext/result.hpp>

namespace todo {

// Writes one piece of the new content; a failure ends the save.
using PieceWriter = std::function<kivext::Status(std::string_view piece)>;
// Produces the whole new content through the writer it is given, piece after piece, so a
// long content need not be held whole; its failure (or the writer's) ends the save.
using ContentSource = std::function<kivext::Status(const PieceWriter& write)>;

// Returns the name prefix of the temporary files of a save of the file named base:
// "." + base + ".tmp-"; six random letters or digits follow it.
std::string tempPrefix(std::string_view base);

// Returns the file that a save of path replaces: path itself, or, when path is a symbolic
// link, the file its chain of links ends at (a relative target taken from the link's
// directory), so that the link stays a link. The file need not exist.
kivext::Result<std::string> saveTarget(const std::string& path);

// Replaces the content of the file at path with bytes. A new file gets mode 0644 less the
// umask; a replaced one keeps its permission bits, and its owner and group where the process
// may set them. Temporary files of earlier saves that were cut off are removed first, those
// that a live save holds locked are not. On failure the old content is left as it was.
// whileFlushing, when given, is called once the content is written and the disk has been
// told to start writing it, before the save waits for the disk: the work it does overlaps
// the disk's. It must not throw.
kivext::Status writeFileDurable(const std::string& path, const ContentSource& content,
                                const std::function<void()>& whileFlushing = nullptr);
// The same with the content given whole.
kivext::Status writeFileDurable(const std::string& path, std::string_view bytes);

}  // namespace todo
