// The everything extension's resources, templates and completions (see resources.cpp).
#pragma once

#include <kivext/extension.hpp>

namespace everything {

// Registers the resources, the template, the completers and the instructions on ext, and the
// tools that change them while it runs.
void addResources(kivext::Extension& ext);

}  // namespace everything
