// A library is loaded in a child process, which opens it by its name again. A name that stands
// for one of modhost's own descriptors (/dev/stdin, /dev/fd/N, /proc/self/fd/N) means another
// file there, or none: it is refused before a child starts, with the reason, rather than failing
// there as a file that looks wrong. (Pipes and devices by their own names are the library file
// check's to refuse.)
#pragma once

#include <string>

// False, with the reason as one line's end ("it names one of ..."), for such a name.
bool libraryCanBeReopened(const std::string& path, std::string& reason);
