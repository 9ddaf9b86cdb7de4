// A text file opened for appending one line at a time.
#pragma once

#include <stdexcept>
#include <string>

class EInOutError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Opens path for appending, creating it (0666 less the umask) when nothing exists there. The open
// never waits: what cannot be opened at once (a FIFO without a reader) fails like any other file;
// a write may wait for a pipe's reader. Every failure raises EInOutError naming the path and the
// system's reason; the file is closed on every path.
class TAppendFile {
public:
  explicit TAppendFile(std::string path);
  ~TAppendFile();
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  void Write(const std::string& text);
  void Close();

private:
  [[noreturn]] void Fail(const char* what, int error) const;

  std::string path_;
  int fd_ = -1;
};

// Writes text to the standard output in one piece; raises EInOutError on failure.
void WriteStandardOutput(const std::string& text);
