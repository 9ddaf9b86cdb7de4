// Guards a test that must not wait on a FIFO: should the code under test block in opening the
// FIFO's write end, or in writing to a pipe that nobody empties, a reader arrives after a bound and
// lets it go on, so the test fails instead of hanging the suite.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class LateFifoReader {
public:
  // Hold: the reader opens the FIFO and holds it, enough for a blocked open. Drain: it also empties
  // the pipe until the end, enough for a blocked write.
  enum class Then { Hold, Drain };
  explicit LateFifoReader(std::string path, std::chrono::seconds bound = std::chrono::seconds(10),
                          Then then = Then::Hold);
  // Ends the wait at once when no reader was needed; closes the read end when one was opened.
  ~LateFifoReader();
  LateFifoReader(const LateFifoReader&) = delete;
  LateFifoReader& operator=(const LateFifoReader&) = delete;

private:
  void WaitThenRead(std::chrono::seconds bound, Then then);

  const std::string path_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool ending_ = false;
  int readEnd_ = -1;
  std::thread thread_;
};
