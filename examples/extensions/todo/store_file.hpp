// The JSON form of todos.json: the exact written form, and the read form a load accepts.
#pragma once

#include <string>
#include <string_view>

#include <kivext/result.hpp>

#include "store.hpp"

namespace todo {

// Returns the written form of st: keys "items" then "cursor" (and "text" then "done" in each
// item), two spaces of indent per level, null for an absent list and [] for an empty one, no
// line feed after the final brace.
std::string encodeStore(const store& st);

// Decodes the content of todos.json. Zero bytes and null give an absent list with cursor 0.
// Otherwise one object: keys matched exactly, else without regard to case; unknown keys
// ignored; a missing key or null leaves the field empty (a later null makes the list absent
// and leaves text, done and cursor as they were); an item given as null is an empty one. Any
// value of another JSON type is an error that names the field and the offset.
kivext::Result<store> decodeStore(std::string_view bytes);

}  // namespace todo
