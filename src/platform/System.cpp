#include "platform/System.h"

#include <unistd.h>

#include <csignal>
#include <utility>

namespace {

// Most paths fit at once; a longer one doubles the buffer until the whole target fits.
constexpr std::size_t kFirstLinkBuffer = 256;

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

std::string ExecutableDirectoryFromLink(const std::string& link) {
  // readlink fills the whole buffer when it cuts the target short, and a cut path would name a
  // parent directory, whose files the program would then read and overwrite.
  std::string target(kFirstLinkBuffer, '\0');
  for (;;) {
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length <= 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return DirectoryFromExecutablePath(target);
    }
    target.resize(target.size() * 2);
  }
}

void ReadExecutableDirectory() {
  if (DirectoryRead()) return;
  DirectoryRead() = true;
  Directory() = ExecutableDirectoryFromLink("/proc/self/exe");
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

void IgnoreWriteSignals() {
  // Either signal would end the program with no word, and with the settings changed in the window
  // unsaved; as errors they reach the error box like any other failed write.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}
