// What the program asks of the operating system: where its executable lies, the local time, and
// how a failed write reaches it.
#pragma once

#include <ctime>
#include <functional>
#include <string>

// The directory part of an executable's path: up to and including its last "/", ":" or "\",
// taken only from a path that begins with "/"; otherwise empty.
std::string DirectoryFromExecutablePath(const std::string& path);

// The directory of the path that the symbolic link names, read whole however long it is; empty when
// the link cannot be read.
std::string ExecutableDirectoryFromLink(const std::string& link);

// Takes the directory from /proc/self/exe once; later calls change nothing.
void ReadExecutableDirectory();
const std::string& ExecutableDirectory();
void SetExecutableDirectory(std::string directory);

// The local date and time now; tests pin the moment with SetLocalTimeSource (empty restores).
std::tm LocalNow();
void SetLocalTimeSource(std::function<std::tm()> source);

// Makes a write to a pipe without a reader, or past the file size limit, fail with EPIPE or EFBIG
// instead of ending the program by SIGPIPE or SIGXFSZ. Called first thing at start-up.
void IgnoreWriteSignals();
