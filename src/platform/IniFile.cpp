#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

using Entry = TIniFile::Entry;
using EntryKind = TIniFile::EntryKind;
using Section = TIniFile::Section;

// ---- text rules ----

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) < 0x21; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

// Only ASCII letters fold: bytes from 0x80 up belong to whatever 8-bit encoding the file uses,
// so the locale must not get a say.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\n' && c != '\r') {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    ++i;
    if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

Entry ParseEntry(std::string_view line) {
  if (line.front() == ';') return {EntryKind::Comment, std::string(line), ""};
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {EntryKind::Nameless, "", std::string(line)};
  std::string_view value = Trim(line.substr(equals + 1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return {EntryKind::Key, std::string(Trim(line.substr(0, equals))), std::string(value)};
}

template <typename Sections>
auto FindSection(Sections& sections, const std::string& name) {
  return std::find_if(sections.begin(), sections.end(),
                      [&](const Section& section) { return SameName(section.Name, name); });
}

template <typename Entries>
auto FindKey(Entries& entries, const std::string& key) {
  return std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
    return entry.Kind == EntryKind::Key && SameName(entry.Name, key);
  });
}

// Reading trims bytes below 0x21 off a value's ends and takes one enclosing pair of double quotes off
// it. A value that either would change (a marker delimited by quotes, a name with a blank at an end)
// is written inside one more pair, which reading removes, so it comes back exactly as it was saved.
// The same pair keeps a key line such as "[a=b]" from reading back as a section line that would
// carry every entry after it into that section.
bool WrittenInQuotes(const Entry& entry) {
  const std::string_view value = entry.Value;
  if (value.empty()) return false;
  if (IsTrimmed(value.front()) || IsTrimmed(value.back())) return true;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return true;
  return entry.Name.starts_with('[') && value.ends_with(']');
}

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A message box would break the name over two lines where it holds one.
std::string WithVisibleLineBreaks(std::string_view text) {
  std::string visible;
  for (const char c : text) visible += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  return visible;
}

// ---- files ----

std::string SystemReason(int error) { return std::system_category().message(error); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// named: the settings file as the message shows it, quoted.
[[noreturn]] void Fail(const char* action, const std::string& named, const std::string& reason) {
  throw EIniFileError("Cannot " + std::string(action) + " settings file " + named + ": " + reason);
}

[[noreturn]] void Fail(const char* action, const std::string& named, int error) {
  Fail(action, named, SystemReason(error));
}

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }

  // Closes now so that a late write error (reported by close on some file systems) is seen.
  // Returns 0 or the error.
  int Close() {
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

private:
  int fd_;
};

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }
  void Keep() { path_.clear(); }

private:
  std::string path_;
};

// Nothing at path (or a path through a non-directory) is an empty file, not an error.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO left at the path from hanging the program; regular files ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    Fail("read", Quoted(path), errno);
  }
  const FileDescriptor file(fd);
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) return text;
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      Fail("read", Quoted(path), errno);
    }
  }
}

// Returns 0 or the error.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The process has no call that only reads the mask; setting it back at once leaves it as it was
// (the program has one thread, so nothing can create a file in between).
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The settings file named by path, or by the symbolic link at path; a chain of links is followed to
// its end, each relative target taken from the link's own directory, as the kernel does. The end
// may name nothing yet: a link's dangling target is where the file is to be made.
std::string FileNamedBy(const std::string& path) {
  // The kernel's own limit on links followed in one path, so a loop fails as it would for open.
  constexpr int kMaxLinks = 40;
  std::string file = path;
  for (int links = 0;; ++links) {
    struct stat status;
    // Anything lstat cannot see (nothing there, a missing directory) is left for the write to meet.
    if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return file;
    if (links == kMaxLinks) Fail("write", Quoted(path), ELOOP);
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlink(file.c_str(), target.data(), target.size());
    if (length < 0) Fail("write", Quoted(path), errno);
    // A link rewritten between lstat and readlink may have grown; the next round looks again.
    if (static_cast<std::size_t>(length) == target.size()) continue;
    target.resize(static_cast<std::size_t>(length));
    if (target.starts_with('/')) {
      file = target;
    } else {
      file = file.substr(0, file.rfind('/') + 1) + target;  // npos + 1 == 0: no directory part
    }
  }
}

// A rename needs only the directory to be writable, so a settings file the user made read-only
// would be replaced all the same. Opening it for writing, and changing nothing, lets the file's own
// permissions decide; a FIFO at the path must not make that open wait for a reader. Gives the
// file's status, or nothing when there is no file yet.
std::optional<struct stat> ExistingFileWritableInPlace(const std::string& file, const std::string& named) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;  // no file yet, nothing to protect
    Fail("write", named, errno);
  }
  const FileDescriptor existing(fd);
  struct stat status;
  if (::fstat(existing.get(), &status) != 0) Fail("write", named, errno);
  // Through a link the file may be a device or a pipe anywhere in the system; renaming a file over
  // it would swap out that node for every other user of it.
  if (!S_ISREG(status.st_mode)) Fail("write", named, "it is not a regular file");
  // Root may open any file for writing; one without a single write bit was made read-only on
  // purpose, and a save under sudo must leave it as it is too.
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) Fail("write", named, EACCES);
  return status;
}

// A save by root (under sudo, say) must not leave the user a file of root's that the user's own
// saves can no longer replace. Where the system refuses the owner, the group alone may still be
// allowed; where it refuses both, the file becomes the saver's. The save must not fail for that:
// a file that others may write through its group or its permissions for others would otherwise
// be saved by its owner alone.
void KeepOwner(int fd, const struct stat& existing, const std::string& named) {
  const auto refused = [](int error) { return error == EPERM || error == EINVAL; };  // EINVAL: an id unmapped here
  if (::fchown(fd, existing.st_uid, existing.st_gid) == 0) return;
  if (!refused(errno)) Fail("write", named, errno);
  if (::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) == 0) return;
  if (!refused(errno)) Fail("write", named, errno);
}

// Writing the file in place would leave it cut short when the disk fills or the process dies
// half-way, losing every setting. A complete copy beside it, renamed over it, replaces it whole or
// not at all: rename within one directory is atomic. Beside it means beside the file a link names,
// so the link stays and start-up reads what was saved.
void ReplaceFile(const std::string& path, std::string_view contents) {
  const std::string file = FileNamedBy(path);
  const std::string named = Quoted(path) + (file == path ? "" : " (linked to " + Quoted(file) + ")");
  const std::size_t slash = file.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  std::string pattern = directory + "." + base + ".XXXXXX";

  const std::optional<struct stat> existing = ExistingFileWritableInPlace(file, named);
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) Fail("write", named, errno);
  FileDescriptor temporaryFile(fd);
  TemporaryFile temporary(pattern);

  if (const int error = WriteAll(temporaryFile.get(), contents)) Fail("write", named, error);
  // The owner first: changing it clears the set-user-ID and set-group-ID bits that the mode restores.
  if (existing) KeepOwner(temporaryFile.get(), *existing, named);
  const mode_t mode = existing ? existing->st_mode & 07777 : 0666 & ~CurrentUmask();
  if (::fchmod(temporaryFile.get(), mode) != 0) Fail("write", named, errno);
  // Without fsync the rename could reach the disk before the data, and a crash would leave an
  // empty file where the old one was.
  if (::fsync(temporaryFile.get()) != 0) Fail("write", named, errno);
  if (const int error = temporaryFile.Close()) Fail("write", named, error);
  if (::rename(temporary.path().c_str(), file.c_str()) != 0) Fail("write", named, errno);
  temporary.Keep();
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
  if (const std::optional<std::string> text = ReadWholeFile(path_)) sections_ = Parse(*text);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  const auto foundSection = FindSection(sections_, section);
  if (foundSection == sections_.end()) return defaultValue;
  const auto foundKey = FindKey(foundSection->Entries, key);
  return foundKey == foundSection->Entries.end() ? defaultValue : foundKey->Value;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  // The file holds one line per name and value: the text after a line break would read back as a
  // line of its own, a section line among them taking the keys that follow it.
  const std::string named = "key " + Quoted(WithVisibleLineBreaks(key));
  if (HoldsLineBreak(section)) {
    Fail("write", Quoted(path_), "the section " + Quoted(WithVisibleLineBreaks(section)) + " of " + named +
                                     " holds a line break");
  }
  if (HoldsLineBreak(key)) Fail("write", Quoted(path_), "the name of " + named + " holds a line break");
  if (HoldsLineBreak(value)) Fail("write", Quoted(path_), "the value of " + named + " holds a line break");

  // Changes go to a copy so that a failed write leaves this object agreeing with the file.
  std::vector<Section> changed = sections_;
  auto foundSection = FindSection(changed, section);
  if (!value.empty()) {
    if (foundSection == changed.end()) {
      changed.push_back(Section{section, false, {}});
      foundSection = changed.end() - 1;
    }
    std::vector<Entry>& entries = foundSection->Entries;
    const auto foundKey = FindKey(entries, key);
    if (foundKey != entries.end()) {
      foundKey->Value = value;
    } else {
      entries.push_back(Entry{EntryKind::Key, key, value});
    }
  } else if (foundSection != changed.end()) {
    std::vector<Entry>& entries = foundSection->Entries;
    const auto foundKey = FindKey(entries, key);
    if (foundKey != entries.end()) entries.erase(foundKey);
  }

  const std::string text = Format(changed);
  ReplaceFile(path_, text);
  // The list is what a fresh reader of the file sees, so this object and a second run agree; as
  // every value is written to read back as it was, that is the values as written.
  sections_ = Parse(text);
}

std::vector<TIniFile::Section> TIniFile::Parse(const std::string& text) {
  std::vector<Section> sections;
  for (const std::string_view rawLine : SplitLines(text)) {
    const std::string_view line = Trim(rawLine);
    if (line.empty()) continue;
    if (line.front() == ';' && sections.empty()) {
      sections.push_back(Section{std::string(line), true, {}});
    } else if (line.front() == '[' && line.back() == ']') {
      sections.push_back(Section{std::string(line.substr(1, line.size() - 2)), false, {}});
    } else if (!sections.empty()) {
      sections.back().Entries.push_back(ParseEntry(line));
    }
  }
  return sections;
}

std::string TIniFile::Format(const std::vector<Section>& sections) {
  std::string text;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    text += section.LeadingBlock ? section.Name : "[" + section.Name + "]";
    text += '\n';
    for (const Entry& entry : section.Entries) {
      switch (entry.Kind) {
        case EntryKind::Key:
          text += entry.Name + "=" + (WrittenInQuotes(entry) ? Quoted(entry.Value) : entry.Value);
          break;
        case EntryKind::Comment:
          text += entry.Name;
          break;
        case EntryKind::Nameless:
          text += "=" + entry.Value;
          break;
      }
      text += '\n';
    }
    if (!section.LeadingBlock && i + 1 < sections.size()) text += '\n';
  }
  return text;
}
