// The settings file under arbitrary text: the file is read, the save's nine writes go in, and the
// file is read back. Each value written must read back exactly as written, the earlier ones too; a
// value holding CR or LF must be refused, naming its key, with the file left byte for byte and the
// key keeping what the file held; and every key that a reader saw anywhere else must keep the value
// it was read as.
//
// Input: the file's text, then, each after a NUL byte, the seven text values of the save (missing
// ones are empty). The refresh period and the logging flag come from the input's size.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/IniFile.h"

namespace {

const std::string kSection = "Settings";
// In the save's order: the refresh period, the logging flag, then the seven texts.
const std::vector<std::string> kKeys = {"RefreshEvery", "AutoLog", "LogFilename", "www1",     "startparse1",
                                        "endparse1",    "www2",    "startparse2", "endparse2"};
// No value read from a file can hold a line feed, so this default shows that a key is absent.
const std::string kAbsent = "\n(absent)";

// One directory for the whole run; every input rewrites the same file in it. Every write syncs the
// file, so a TMPDIR on tmpfs runs several times faster.
class ScratchDirectory {
public:
  ScratchDirectory() {
    const char* const base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pellwick-fuzz-ini-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror(("Cannot make a scratch directory " + pattern).c_str());
      std::abort();
    }
    directory_ = pattern;
  }
  ~ScratchDirectory() {
    ::unlink(File().c_str());
    ::rmdir(directory_.c_str());
  }
  std::string File() const { return directory_ + "/PellwickSettings.ini"; }

private:
  std::string directory_;
};

struct Save {
  std::string fileText;
  std::vector<std::pair<std::string, std::string>> writes;  // key and value, in the save's order
};

Save SaveFromInput(std::string_view input) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t nul = input.find('\0');
    parts.emplace_back(input.substr(0, nul));
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  parts.resize(std::max<std::size_t>(parts.size(), kKeys.size() - 1));

  Save save;
  save.fileText = parts[0];
  save.writes.emplace_back(kKeys[0], std::to_string(10 + save.fileText.size() % 111));
  save.writes.emplace_back(kKeys[1], save.fileText.size() / 111 % 2 ? "-1" : "0");
  for (std::size_t i = 2; i < kKeys.size(); ++i) save.writes.emplace_back(kKeys[i], parts[i - 1]);
  return save;
}

// The file is line based: the writer refuses such a value rather than store a broken line.
bool HoldsLineBreak(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool IsSavedKey(const std::string& section, const std::string& key) {
  return SameName(section, kSection) &&
         std::any_of(kKeys.begin(), kKeys.end(), [&](const std::string& k) { return SameName(key, k); });
}

// The key entries named `key` in the section a reader finds under `section`.
std::vector<std::string> ValuesOf(const std::vector<TIniFile::Section>& sections, const std::string& section,
                                  const std::string& key) {
  std::vector<std::string> values;
  const auto found = std::find_if(sections.begin(), sections.end(),
                                  [&](const TIniFile::Section& s) { return SameName(s.Name, section); });
  if (found == sections.end()) return values;
  for (const TIniFile::Entry& entry : found->Entries) {
    if (entry.Kind == TIniFile::EntryKind::Key && SameName(entry.Name, key)) values.push_back(entry.Value);
  }
  return values;
}

struct Expectation {
  std::string section;
  std::string key;
  std::string value;  // kAbsent for no key
};

// What a reader of the saved file must see. A key written empty is removed, which leaves a second
// entry of the same name in view when the file had one. A refused write rewrites nothing, and its
// key keeps the value the file held.
std::vector<Expectation> Expected(const Save& save) {
  const std::vector<TIniFile::Section> before = TIniFile::Parse(save.fileText);
  std::vector<Expectation> expected;
  for (const auto& [key, value] : save.writes) {
    const std::vector<std::string> old = ValuesOf(before, kSection, key);
    std::string read = kAbsent;
    if (HoldsLineBreak(value)) {
      if (!old.empty()) read = old.front();
    } else if (!value.empty()) {
      read = value;
    } else if (old.size() >= 2) {
      read = old[1];
    }
    expected.push_back({kSection, key, read});
  }
  for (const TIniFile::Section& section : before) {
    for (const TIniFile::Entry& entry : section.Entries) {
      // A nameless line is written back as "=" + line, so it reads back as a key with no name.
      if (entry.Kind != TIniFile::EntryKind::Key || entry.Name.empty() || IsSavedKey(section.Name, entry.Name)) {
        continue;
      }
      // A key of a later section that shares a name with an earlier one is out of a reader's view.
      const std::vector<std::string> values = ValuesOf(before, section.Name, entry.Name);
      expected.push_back({section.Name, entry.Name, values.empty() ? kAbsent : values.front()});
    }
  }
  return expected;
}

// Control bytes at a value's ends are a usual difference; a report must show them.
std::string Visible(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += (byte < 0x20 || byte >= 0x7F || c == '\\') ? escaped : std::string(1, c);
  }
  return out;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void Report(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// A write of a value holding a line break must fail naming the key and the file, and write nothing.
void ExpectRefused(TIniFile& writer, const std::string& key, const std::string& value) {
  const std::string before = FileText(writer.FileName());
  const std::string write = key + "=\"" + Visible(value) + "\"";
  try {
    writer.WriteString(kSection, key, value);
  } catch (const EIniFileError& failure) {
    const std::string message = failure.what();
    if (message.find("\"" + key + "\"") == std::string::npos || message.find(writer.FileName()) == std::string::npos)
      Report("the refusal of " + write + " does not name the key and the file: " + message);
    if (FileText(writer.FileName()) != before) Report("the refused " + write + " changed the file");
    return;
  }
  Report(write + " was written, line break and all");
}

void Check(const TIniFile& file, const std::vector<Expectation>& expected, const char* reader) {
  for (const Expectation& e : expected) {
    const std::string got = file.ReadString(e.section, e.key, kAbsent);
    if (got == e.value) continue;
    std::fprintf(stderr, "%s: [%s] %s reads \"%s\", expected \"%s\"\n", reader, Visible(e.section).c_str(),
                 Visible(e.key).c_str(), Visible(got).c_str(), Visible(e.value).c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchDirectory scratch;
  const Save save = SaveFromInput(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string path = scratch.File();
  if (!(std::ofstream(path, std::ios::binary | std::ios::trunc) << save.fileText)) {
    std::perror(path.c_str());
    std::abort();
  }

  TIniFile writer(path);
  for (const auto& [key, value] : save.writes) {
    if (HoldsLineBreak(value)) {
      ExpectRefused(writer, key, value);
    } else {
      writer.WriteString(kSection, key, value);
    }
  }

  const std::vector<Expectation> expected = Expected(save);
  Check(writer, expected, "the writing object");
  Check(TIniFile(path), expected, "a new reader");
  return 0;
}
