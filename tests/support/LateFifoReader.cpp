#include "LateFifoReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

LateFifoReader::LateFifoReader(std::string path, std::chrono::seconds bound)
    : path_(std::move(path)), thread_([this, bound] { WaitThenRead(bound); }) {}

LateFifoReader::~LateFifoReader() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  ended_.notify_all();
  thread_.join();
  if (readEnd_ >= 0) ::close(readEnd_);
}

void LateFifoReader::WaitThenRead(std::chrono::seconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_.wait_for(lock, bound, [this] { return ending_; })) return;
  // Held open until the end, so whatever the writer sends finds room in the pipe.
  readEnd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}
