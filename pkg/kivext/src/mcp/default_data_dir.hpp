// Where an extension keeps its files when the user names no data directory.
#pragma once

#include <string>
#include <string_view>

#include <kivext/result.hpp>

namespace kivext::mcp {

// Returns name reduced to one safe path component: every byte outside [A-Za-z0-9._-] becomes
// "_", and a result that is empty, "." or ".." becomes as many underscores (at least one), so
// no extension name can point outside the directory it is joined to.
std::string SanitizeExtensionName(std::string_view name);

// Returns the default data directory for extension name: $XDG_DATA_HOME/<app>/<name> when
// xdgDataHome is an absolute path, else <home>/.local/share/<app>/<name>. Fails when neither is
// usable (home empty or relative).
kivext::Result<std::string> DefaultDataDir(std::string_view name, std::string_view xdgDataHome,
                                           std::string_view home,
                                           std::string_view app = "kivext-host");

// Returns dir (from --data-dir) as an absolute path: dir itself when it is one, else cwd
// joined with it. Fails when dir is relative and cwd is an error (the working directory is
// gone): the directory must not end up somewhere else, such as at the root.
kivext::Result<std::string> AbsoluteDataDir(std::string_view dir,
                                            const kivext::Result<std::string>& cwd);

// Returns the working directory, or why it cannot be had.
kivext::Result<std::string> WorkingDirectory();

// Returns DefaultDataDir for this process: XDG_DATA_HOME and HOME from the environment, the
// password database's home directory when HOME is unset.
kivext::Result<std::string> DefaultDataDirFromEnvironment(std::string_view name,
                                                          std::string_view app = "kivext-host");

// Creates dir and the directories above it that are missing (new ones readable by the user
// alone); succeeds when dir is a directory already.
kivext::Status MakeDirectories(const std::string& dir);

}  // namespace kivext::mcp
