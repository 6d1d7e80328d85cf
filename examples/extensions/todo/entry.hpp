// The todo-panel program's entry, kept apart from main so that a test program can run the very
// same entry with the save's system calls replaced (<kivext/file_sys.hpp>).
#pragma once

namespace todo {

// Makes the handle, registers the todo handlers on it, runs it and ends the process through
// RunAndExit. Never returns.
[[noreturn]] int runEntry();

}  // namespace todo
