#include "platform/TextFile.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

void WriteAll(int fd, const std::string& text, int& error) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return;
    }
    done += static_cast<std::size_t>(written);
  }
  error = 0;
}

// "10 seconds" as the program waits; tests wait for shorter, in milliseconds.
std::string WaitText(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 != 0) return std::to_string(wait.count()) + " milliseconds";
  const auto seconds = wait.count() / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

TAppendFile::TAppendFile(std::string path, std::chrono::milliseconds pipeWait)
    : path_(std::move(path)), pipeWait_(pipeWait) {
  // A FIFO that nobody reads would hold a plain open for ever, and the window with it; opened
  // without waiting it fails at once (ENXIO) like any file that cannot be opened. The line's write
  // does not block either: it waits for a pipe's room in poll, for a bounded time.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd_ < 0) Fail("open", errno);
}

TAppendFile::~TAppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TAppendFile::Write(const std::string& text) {
  struct stat file {};
  if (::fstat(fd_, &file) != 0) Fail("write to", errno);
  const bool regular = S_ISREG(file.st_mode);
  // Up to PIPE_BUF bytes a pipe takes whole or not at all, so a waiting line is never split. A
  // longer one could go in part and its rest never follow; it is not begun. The program's own
  // lines are far shorter.
  if (S_ISFIFO(file.st_mode) && text.size() > PIPE_BUF) {
    Fail("write to", "a line of " + std::to_string(text.size()) + " bytes is longer than a pipe takes in one piece (" +
                         std::to_string(PIPE_BUF) + " bytes)");
  }
  const auto deadline = std::chrono::steady_clock::now() + pipeWait_;
  off_t lineStart = file.st_size;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
    if (written >= 0) {
      if (regular && done == 0 && written > 0) {
        // O_APPEND put the line at the end the file had at that moment; the offset after the write
        // tells where that was, even should another program have appended since the fstat.
        const off_t end = ::lseek(fd_, 0, SEEK_CUR);
        if (end >= written) lineStart = end - written;
      }
      done += static_cast<std::size_t>(written);
      continue;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN) {
      WaitForRoom(deadline);
      continue;
    }
    // A full disk, a quota or a size limit takes part of a line and refuses the rest; the part
    // would stay as a fragment with the next line glued on, so the file goes back to its length.
    if (regular && done > 0) CutBack(lineStart, done, error);
    Fail("write to", error);
  }
}

void TAppendFile::CutBack(off_t lineStart, std::size_t written, int writeError) const {
  if (BeforeCutBack) BeforeCutBack();
  // The cut may take only the fragment, never a line that another program appended after it or
  // between its pieces: the file must still end where the line began plus what of it went in.
  struct stat now {};
  const bool fragmentIsLast = ::fstat(fd_, &now) == 0 && now.st_size == lineStart + static_cast<off_t>(written);
  std::string stays;
  if (!fragmentIsLast) {
    stays = "another program wrote to the file meanwhile";
  } else if (::ftruncate(fd_, lineStart) != 0) {
    stays = std::string("cutting it off failed: ") + std::strerror(errno);
  } else {
    return;
  }
  Fail("write to", std::strerror(writeError) + ("; part of the line stays in it, as " + stays));
}

void TAppendFile::WaitForRoom(std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) Fail("write to", "the reader took no line within " + WaitText(pipeWait_));
    pollfd room{fd_, POLLOUT, 0};
    const int ready = ::poll(&room, 1, static_cast<int>(left.count()));
    if (ready > 0) return;  // room, or a reader gone: the write tells which
    if (ready < 0 && errno != EINTR) Fail("write to", errno);
  }
}

void TAppendFile::Close() {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) Fail("close", errno);
}

void TAppendFile::Fail(const char* what, int error) const { Fail(what, std::strerror(error)); }

void TAppendFile::Fail(const char* what, const std::string& reason) const {
  throw EInOutError(std::string("Cannot ") + what + " the log file \"" + path_ + "\": " + reason);
}

void WriteStandardOutput(const std::string& text) {
  int error = 0;
  WriteAll(STDOUT_FILENO, text, error);
  if (error != 0) throw EInOutError(std::string("Cannot write to the standard output: ") + std::strerror(error));
}
