// The host's own children that are left once the extension has ended: processes the
// extension started that left its process group (setsid) and became the host's when their
// parent died, the host being their subreaper.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace kivext_host {

// Ends every child of this process but except (the extension, reaped by its own owner):
// SIGTERM, up to grace for them to go, then SIGKILL; reaps them, and the ones their end makes
// the host's in turn. Returns the signal it had to send last (0: no child was left).
int EndLeftoverChildren(pid_t except, std::chrono::milliseconds grace) noexcept;

}  // namespace kivext_host
