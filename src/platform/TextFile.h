// A text file opened for appending one line at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

class EInOutError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// How long a line waits for room in a pipe whose reader is slow: as long as a site has to answer.
inline constexpr std::chrono::milliseconds kPipeWait = std::chrono::seconds(10);

// Opens path for appending, creating it (0666 less the umask) when nothing exists there. The open
// never waits: what cannot be opened at once (a FIFO without a reader) fails like any other file.
// A line goes in whole or not at all: a write to a file that fails part-way cuts the file back to
// where the line began (unless another writer's bytes now follow the fragment: then it stays, and
// the error says so), and a line to a pipe waits at most pipeWait for room, then fails. Every
// failure raises EInOutError naming the path and the reason; the file is closed on every path.
class TAppendFile {
public:
  explicit TAppendFile(std::string path, std::chrono::milliseconds pipeWait = kPipeWait);
  ~TAppendFile();
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  void Write(const std::string& text);
  void Close();

  // Runs after a write failed part-way, just before the file is checked and cut back; tests write
  // to the file here as another program could.
  std::function<void()> BeforeCutBack;

private:
  // Takes back the `written` bytes of a line that went in from lineStart on.
  void CutBack(off_t lineStart, std::size_t written, int writeError) const;
  void WaitForRoom(std::chrono::steady_clock::time_point deadline) const;
  [[noreturn]] void Fail(const char* what, int error) const;
  [[noreturn]] void Fail(const char* what, const std::string& reason) const;

  std::string path_;
  std::chrono::milliseconds pipeWait_;
  int fd_ = -1;
};

// Writes text to the standard output in one piece; raises EInOutError on failure.
void WriteStandardOutput(const std::string& text);
