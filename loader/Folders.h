// Where the running code lives, and the questions about paths that finding a module asks.
#pragma once

#include <string>

namespace velLoader {

// The folder holding the running executable, without a trailing separator; empty when the
// system cannot tell (without /proc). Never the working folder as a guess: a file planted
// there would be taken for one shipped with the program.
std::string ExecutableDirectory();

// The folder holding the shared library that contains `address`, without a trailing
// separator, or empty when the loader cannot tell; a library finds what it ships with
// through this.
std::string LibraryDirectoryOf(const void* address);

// The folder part of `path` without a trailing separator ("/" for a file at the root);
// empty for a bare name.
std::string ParentFolder(const std::string& path);

bool FileExists(const std::string& path);

}  // namespace velLoader
