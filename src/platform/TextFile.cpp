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
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) Fail("open", errno);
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
