#include "platform/System.h"

#include <unistd.h>

#include <utility>

namespace {

constexpr std::size_t kMaxExecutablePath = 255;

std::string& Directory() {
  static std::string directory;
  return directory;
}

bool& DirectoryRead() {
  static bool read = false;
  return read;
}

std::function<std::tm()>& TimeSource() {
  static std::function<std::tm()> source;
  return source;
}

}  // namespace

std::string DirectoryFromExecutablePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  const std::size_t last = path.find_last_of("/:\\");
  return path.substr(0, last + 1);
}

void ReadExecutableDirectory() {
  if (DirectoryRead()) return;
  DirectoryRead() = true;
  char buffer[kMaxExecutablePath];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0) return;
  Directory() = DirectoryFromExecutablePath(std::string(buffer, static_cast<std::size_t>(length)));
}

const std::string& ExecutableDirectory() { return Directory(); }

void SetExecutableDirectory(std::string directory) {
  DirectoryRead() = true;
  Directory() = std::move(directory);
}

std::tm LocalNow() {
  if (TimeSource()) return TimeSource()();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

void SetLocalTimeSource(std::function<std::tm()> source) { TimeSource() = std::move(source); }
