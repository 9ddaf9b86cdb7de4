/*
 * A thread started here waits up to the bound for the destructor's signal; past the bound it opens
 * the FIFO's read end and, for Drain, empties the pipe every 10 ms until the end. The destructor
 * joins the thread before closing readEnd_.
 */
#include "LateFifoReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

// thread_ is declared last, so the mutex, condition and flag exist before the thread runs.
LateFifoReader::LateFifoReader(std::string path, std::chrono::seconds bound, Then then)
    : path_(std::move(path)), thread_([this, bound, then] { WaitThenRead(bound, then); }) {}

LateFifoReader::~LateFifoReader() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  ended_.notify_all();
  thread_.join();
  if (readEnd_ >= 0) ::close(readEnd_);
}

void LateFifoReader::WaitThenRead(std::chrono::seconds bound, Then then) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_.wait_for(lock, bound, [this] { return ending_; })) return;
  // Held open until the end, so whatever the writer sends finds room in the pipe.
  readEnd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (then != Then::Drain || readEnd_ < 0) return;
  while (!ended_.wait_for(lock, std::chrono::milliseconds(10), [this] { return ending_; })) {
    char buffer[4096];
    while (::read(readEnd_, buffer, sizeof buffer) > 0) {
    }
  }
}
