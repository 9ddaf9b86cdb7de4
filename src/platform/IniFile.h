// An INI file read whole when the object is made and written whole, then read back, after every
// value written.
//
// Reading: lines split at LF, CR and CR LF; each trimmed of bytes below 0x21; empty lines skipped.
// "[name]" opens a section (inner blanks belong to the name); a ";" line before any section opens a
// leading block named by that line; inside a section, ";" lines are comments, lines without "=" are
// nameless entries, others are key=value with both sides trimmed and one enclosing pair of double
// quotes removed from a value of two or more characters. Section and key names match with ASCII
// letters compared regardless of case; the first match counts.
//
// Writing: a non-empty value replaces the first matching entry in place or is added at the end of
// the section (the section itself added last when missing); an empty value removes the first
// matching entry. The file is written as: each section line, its entries (key=value, comment text,
// "=" + nameless value), one empty line between sections (none after a leading block), LF after
// every line. A value that reading would change (a byte below 0x21 at an end, or a double quote at
// both ends) is written inside one more pair of double quotes, so every value reads back exactly as
// written. A section, key or value holding CR or LF is refused and nothing is written.
//
// The file written is the one a reader reads: a symbolic link at the path (a chain followed to its
// end, relative targets taken from each link's own directory) stays, and the file it names is
// replaced, or made when it names nothing; a link loop is an error. The file is replaced
// atomically, by a file renamed into place in that file's own directory, so a failed write leaves
// the old file whole and hard links to the old file keep the old text. A new file gets 0666 less the
// umask; an existing one keeps its permissions, and its owner and group where the system allows
// (root always can; otherwise the group alone, or neither, and the save goes on). An existing file
// is replaced only where it is a regular file that could be opened for writing in place and has at
// least one write permission bit (so a read-only one is left as it is, even by root).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

class EIniFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
public:
  // Reads path now; a missing file gives an empty list. A file that exists but cannot be read
  // raises EIniFileError naming the file and the system's reason.
  explicit TIniFile(std::string path);

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // Raises EIniFileError naming the file and the reason when the file cannot be written, and naming
  // the file and the key when the section, the key or the value holds CR or LF. After a failure the
  // file and this object are as they were.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

  const std::string& FileName() const { return path_; }

  enum class EntryKind { Key, Comment, Nameless };
  struct Entry {
    EntryKind Kind;
    std::string Name;   // key name; for a comment, its whole line
    std::string Value;  // key value; for a nameless entry, its whole line
  };
  struct Section {
    std::string Name;   // between the brackets; for a leading block, its whole ";" line
    bool LeadingBlock = false;
    std::vector<Entry> Entries;
  };

  // Parses and formats text by the rules above; exposed for tests.
  static std::vector<Section> Parse(const std::string& text);
  static std::string Format(const std::vector<Section>& sections);

private:
  std::string path_;
  std::vector<Section> sections_;
};
