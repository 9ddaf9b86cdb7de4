#include "platform/TextFile.h"

#include <fcntl.h>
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

}  // namespace

TAppendFile::TAppendFile(std::string path) : path_(std::move(path)) {
  // A FIFO that nobody reads would hold a plain open for ever, and the window with it; opened
  // without waiting it fails at once (ENXIO) like any file that cannot be opened.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd_ < 0) Fail("open", errno);
  // The line itself may wait: a reader that is slow to empty its pipe still gets all of it.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(std::exchange(fd_, -1));  // the destructor does not run for a failed constructor
    Fail("open", error);
  }
}

TAppendFile::~TAppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TAppendFile::Write(const std::string& text) {
  int error = 0;
  WriteAll(fd_, text, error);
  if (error != 0) Fail("write to", error);
}

void TAppendFile::Close() {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) Fail("close", errno);
}

void TAppendFile::Fail(const char* what, int error) const {
  throw EInOutError(std::string("Cannot ") + what + " the log file \"" + path_ + "\": " + std::strerror(error));
}

void WriteStandardOutput(const std::string& text) {
  int error = 0;
  WriteAll(STDOUT_FILENO, text, error);
  if (error != 0) throw EInOutError(std::string("Cannot write to the standard output: ") + std::strerror(error));
}
