// The JSON form of todos.json: the exact written form, and the read form a load accepts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <kivext/result.hpp>

#include <kivext/durable_file.hpp>
#include "store.hpp"

namespace todo {

// The size past which encodeStore hands a piece of the file over: large enough that a list of
// some 10,000 todos goes out in one write (each write costs the disk's file system more than
// its bytes: a quarter of this measured 0.1 ms slower per key), small beside the memory of a
// long list.
inline constexpr std::size_t kStorePieceBytes = std::size_t{1024} * 1024;

// Returns the written form of st: keys "items" then "cursor" (and "text" then "done" in each
// item), two spaces of indent per level, null for an absent list and [] for an empty one, no
// line feed after the final brace.
std::string encodeStore(const store& st);

// Writes the same bytes through write, in consecutive pieces of about kStorePieceBytes (a
// longer todo goes in a piece of its own size), so a save never holds the file's whole text
// beside the list. Returns the first failure of write; nothing is written after it.
kivext::Status encodeStore(const store& st, const kivext::PieceWriter& write);

// Decodes the content of todos.json. Zero bytes and null give an absent list with cursor 0.
// Otherwise one object: keys matched exactly, else without regard to case; unknown keys
// ignored; a missing key or null leaves the field empty (a later null makes the list absent
// and leaves text, done and cursor as they were); an item given as null is an empty one. Any
// value of another JSON type is an error that names the field and the offset.
kivext::Result<store> decodeStore(std::string_view bytes);

}  // namespace todo
