// The settings file on disk: how its text is read, the bytes each write leaves, what no write
// may store, its permissions and owner, the file a symbolic link names, and that a failed write
// leaves the previous file whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Capabilities.h"
#include "FileSizeLimit.h"
#include "LateFifoReader.h"
#include "platform/IniFile.h"

namespace {

namespace fs = std::filesystem;

// Sentinel default for lookups: no case stores this text, so a case whose expected value is
// kDefault asserts that the key was not found at all, as opposed to found with an empty value.
const char kDefault[] = "<default>";

// Each test gets a fresh private directory. The settings path inside it is only named, never
// created here, because several tests depend on the file being absent at the start.
class IniFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why a mutable std::string is passed
    // through data(). ASSERT_NE inside SetUp stops the test before any body runs if no directory
    // could be made.
    std::string pattern = (fs::temp_directory_path() / "pellwick-ini-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    settings_ = directory_ + "/PellwickSettings.ini";
  }
  // remove_all deletes links themselves rather than their targets, and also clears the FIFOs,
  // nested directories and loops that tests leave behind.
  void TearDown() override { fs::remove_all(directory_); }

  // Binary mode keeps "\r", "\r\n" and control bytes such as "\x01" exactly as given. The
  // temporary stream truncates any old content and is closed at the end of the statement, so the
  // bytes are on disk before the next line runs. Opening follows symbolic links, so writing to a
  // link path fills its target.
  static void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Reads the whole file byte for byte. A missing or unreadable path yields an empty string rather
  // than an error.
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Only the top level is listed, and links appear under their own names. Comparing this set with
  // {"PellwickSettings.ini"} proves that no temporary or backup file was left beside the settings
  // file.
  std::set<std::string> DirectoryNames() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory_))
      names.insert(entry.path().filename().string());
    return names;
  }
  // Every name under the directory, relative to it, links not followed.
  std::set<std::string> TreeNames() const {
    std::set<std::string> names;
    // With default options the recursion does not descend through directory links. Names come out
    // relative, such as "kept/pellwick.ini", so they can be compared with LinkCase::file.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory_))
      names.insert(entry.path().lexically_relative(directory_).string());
    return names;
  }

  std::string directory_;
  std::string settings_;
};

// The message of the EIniFileError that action raises, or nullopt when it raises none.
template <typename Action>
std::optional<std::string> IniFailure(Action&& action) {
  // Only EIniFileError is caught. Any other exception escapes to gtest and fails the test, so a
  // wrong exception type is never taken for the expected failure.
  try {
    action();
  } catch (const EIniFileError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Matching on this text rather than on a number requires the message to carry the system's own
// wording for the error code.
std::string Reason(int error) { return std::system_category().message(error); }

// Whether a failure came, naming the file and the system's reason for error.
testing::AssertionResult NamesFileAndReason(const std::optional<std::string>& failure, const std::string& path,
                                            int error) {
  // Returning an AssertionResult lets a failed check print the actual message next to the path and
  // reason it lacked.
  if (!failure) return testing::AssertionFailure() << "no failure";
  if (!Contains(*failure, path) || !Contains(*failure, Reason(error)))
    return testing::AssertionFailure() << "\"" << *failure << "\" does not name " << path << " and " << Reason(error);
  return testing::AssertionSuccess();
}

// The mask keeps the permission, set-ID and sticky bits and drops the file-type bits. stat follows
// links, so a link path reports its target's mode. A failed stat is recorded by EXPECT_EQ but
// still returns the zeroed mode.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// Like ModeOf, this follows links and reports the target's owner and group.
std::pair<uid_t, gid_t> OwnerOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return {status.st_uid, status.st_gid};
}

// umask is process-wide and returns the previous mask. Saving it and restoring it in the
// destructor keeps one case's mask from reaching later cases or tests.
class UmaskOverride {
public:
  explicit UmaskOverride(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskOverride() { ::umask(saved_); }

private:
  mode_t saved_;
};

struct LookupCase {
  std::string text;
  std::string section;
  std::string key;
  std::string expected;
};

// The table pins down the read rules. Blanks and control bytes below space are trimmed from names
// and values, while "\x7f" and "\xa0" stay. Then one enclosing pair of double quotes is removed;
// single quotes and an unmatched quote stay. Names match regardless of ASCII letter case, but the
// high bytes in one case do not match. The first of duplicate sections and keys wins. Blanks
// inside brackets belong to the name. CR, LF and CR LF each end a line. A key splits at its first
// '=', a trailing backslash does not join lines, and an unclosed '[' line is not a section.
TEST_F(IniFileTest, ReadsValuesByTheFileRules) {
  const LookupCase cases[] = {
      {"[Settings]\nkey=value\n", "Settings", "key", "value"},
      {" \t[Settings]\x01\n\t key \x1f=\x02 value \x7f \n", "Settings", "key", "value \x7f"},
      {"[Settings]\nkey=\xa0value\xa0\n", "Settings", "key", "\xa0value\xa0"},
      {"[Settings]\nkey=\n", "Settings", "key", ""},
      {"[Settings]\nkey=\"quoted\"\n", "Settings", "key", "quoted"},
      {"[Settings]\nkey= \" a \" \n", "Settings", "key", " a "},
      {"[Settings]\nkey=\"\"\n", "Settings", "key", ""},
      {"[Settings]\nkey=\"\"x\"\"\n", "Settings", "key", "\"x\""},
      {"[Settings]\nkey=\"\n", "Settings", "key", "\""},
      {"[Settings]\nkey=\"a\n", "Settings", "key", "\"a"},
      {"[Settings]\nkey='a'\n", "Settings", "key", "'a'"},
      {"[sEtTiNgS]\nKEY=v\n", "Settings", "key", "v"},
      {"[\xc4]\nkey=v\n", "\xe4", "key", kDefault},
      {"[Settings]\nkey=1\nother=3\n[Settings]\nkey=2\nlater=4\n", "Settings", "key", "1"},
      {"[Settings]\nkey=1\nother=3\n[Settings]\nkey=2\nlater=4\n", "Settings", "later", kDefault},
      {"[Settings]\nkey=1\nKey=2\n", "Settings", "key", "1"},
      {"[ Settings ]\nkey=v\n", "Settings", "key", kDefault},
      {"[ Settings ]\nkey=v\n", " Settings ", "key", "v"},
      {"[Settings]\rkey=v\r", "Settings", "key", "v"},
      {"[Settings]\r\nkey=v\r\nz=1", "Settings", "key", "v"},
      {"[Settings]\nkey=v", "Settings", "key", "v"},
      {"[Settings]\n\n \t \n\r\n\rkey=v", "Settings", "key", "v"},
      {"; header\nkey=v\n[Settings]\n", "; header", "key", "v"},
      {"key=v\n[Settings]\n", "Settings", "key", kDefault},
      {"key=v\n;c\nkey=w\n[Settings]\n", ";c", "key", "w"},
      {"[Settings]\nkey=a ; b\n", "Settings", "key", "a ; b"},
      {"[Settings]\n;key=v\n", "Settings", ";key", kDefault},
      {"[Settings]\nkey\n", "Settings", "key", kDefault},
      {"[Settings]\nkey=a\\\nnext=b\n", "Settings", "key", "a\\"},
      {"[Settings]\nkey=a\\\nnext=b\n", "Settings", "next", "b"},
      {"[Settings]\n  key  =a=b\n", "Settings", "key", "a=b"},
      {"[Settings]\na;b=1\n", "Settings", "a;b", "1"},
      {"[Settings]\n[Other\nkey=v\n", "Settings", "key", "v"},
      {"[]\nkey=v\n", "", "key", "v"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE("file \"" + c.text + "\", [" + c.section + "] " + c.key);
    WriteText(settings_, c.text);
    // A new object per case makes each lookup read the file that was just written. The default
    // comes back whenever the section or key is absent.
    EXPECT_EQ(TIniFile(settings_).ReadString(c.section, c.key, kDefault), c.expected);
  }
}

TEST_F(IniFileTest, MissingFileReadsAsEmptyAndIsNotCreated) {
  // The second path lies under directories that do not exist. Both paths must read as empty rather
  // than fail.
  for (const std::string& path : {settings_, directory_ + "/no/such/dir/PellwickSettings.ini"}) {
    EXPECT_EQ(TIniFile(path).ReadString("Settings", "RefreshEvery", "0"), "0");
  }
  // Reading alone must not create the file or any directory on the way to it.
  EXPECT_TRUE(DirectoryNames().empty());
}

TEST_F(IniFileTest, UnreadableFileNamesFileAndReason) {
  // A directory at the settings path makes the constructor's read fail. The lambda only constructs
  // the object, which shows the error is raised on construction.
  fs::create_directory(settings_);
  const std::optional<std::string> failure = IniFailure([&] { TIniFile ini(settings_); });
  ASSERT_TRUE(NamesFileAndReason(failure, settings_, EISDIR));
}

// Written into an object that read no file, the keys go under one section line in call order with
// no blank line, giving ten lines. Values such as "# </p> #" are stored bare because their inner
// blanks survive trimming.
TEST_F(IniFileTest, NineKeysFromNoFileGiveTenLines) {
  TIniFile ini(settings_);
  const char* const keys[][2] = {
      {"RefreshEvery", "30"},     {"AutoLog", "-1"},          {"LogFilename", "MyIPsLog.txt"},
      {"www1", "checkip.example"}, {"startparse1", "#: #"},   {"endparse1", "#</body>#"},
      {"www2", "ip.example"},      {"startparse2", "#<p>#"}, {"endparse2", "# </p> #"},
  };
  for (const auto& [key, value] : keys) ini.WriteString("Settings", key, value);
  EXPECT_EQ(ReadText(settings_),
            "[Settings]\nRefreshEvery=30\nAutoLog=-1\nLogFilename=MyIPsLog.txt\nwww1=checkip.example\n"
            "startparse1=#: #\nendparse1=#</body>#\nwww2=ip.example\nstartparse2=#<p>#\nendparse2=# </p> #\n");
  EXPECT_EQ(DirectoryNames(), std::set<std::string>{"PellwickSettings.ini"});
}

struct WriteCase {
  std::string name;
  std::string before;
  std::string section, key, value;
  std::string after;
};

// Each write stores the whole parsed content again. In the first case, the key line before any
// section is dropped, while the comment and the "note" line are kept, with nameless lines written
// as "=note". Blanks around names and values are trimmed, and unneeded quotes go, so z="q" becomes
// z=q. The file's empty lines are not kept; instead each section after the first gets exactly one
// empty line before it.
TEST_F(IniFileTest, WriteRewritesTheWholeFile) {
  const WriteCase cases[] = {
      {"keeps other sections, comments and nameless lines in order",
       "stray=lost\n; header\nnote\n\n[First]\n a = 1 \n;comment\nbare line\n\n\n\n[Settings]\nAutoLog=0\n"
       "[Last]\nz=\"q\"\n",
       "Settings", "RefreshEvery", "30",
       "; header\n=note\n[First]\na=1\n;comment\n=bare line\n\n[Settings]\nAutoLog=0\nRefreshEvery=30\n\n"
       "[Last]\nz=q\n"},
      {"replaces in place, keeping the file's letter case",
       "[sETTINGS]\nrefreshevery=10\nAutoLog=0\n", "Settings", "RefreshEvery", "30",
       "[sETTINGS]\nrefreshevery=30\nAutoLog=0\n"},
      {"replaces the first of two keys in the first of two sections",
       "[Settings]\nk=1\nk=2\n[Settings]\nk=3\n", "Settings", "K", "9",
       "[Settings]\nk=9\nk=2\n\n[Settings]\nk=3\n"},
      {"adds a missing section last, named as given",
       "[ Settings ]\nk=1\n", "Settings", "k", "2", "[ Settings ]\nk=1\n\n[Settings]\nk=2\n"},
      {"stores a value that reading would change inside one more pair of quotes", "", "Settings", "endparse2",
       " \"# x #\" ", "[Settings]\nendparse2=\" \"# x #\" \"\n"},
      // Each was stored in its read-back form before; now that form reads back the same again.
      {"other keys keep what they read as", "[Other]\nz=\"\"\"\"\na=\" x \"\nb= y \nc=\"q\"\n", "Settings",
       "RefreshEvery", "30", "[Other]\nz=\"\"\"\"\na=\" x \"\nb=y\nc=q\n\n[Settings]\nRefreshEvery=30\n"},
      {"empty value removes the first matching key", "[Settings]\nwww1=a\nwww2=b\nWWW1=c\n", "settings",
       "www1", "", "[Settings]\nwww2=b\nWWW1=c\n"},
      {"empty value for a missing key changes nothing", "[Settings]\nwww2=b\n", "Settings", "www1", "",
       "[Settings]\nwww2=b\n"},
      {"empty value leaves a missing section missing", "[Other]\nx=1\n", "Settings", "www1", "",
       "[Other]\nx=1\n"},
      {"an emptied section stays as its line", "[Settings]\nwww1=a\n[Other]\n", "Settings", "www1", "",
       "[Settings]\n\n[Other]\n"},
      // Written bare, "[a=b]" would read back as a section that takes the keys after it.
      {"a key line that would read as a section line keeps its quotes",
       "[Settings]\n[a=\"b]\"\n[x=\" y] \"\n[Other]\n[=\"]\"\nk=v\n", "Settings", "RefreshEvery", "30",
       "[Settings]\n[a=\"b]\"\n[x=\" y] \"\nRefreshEvery=30\n\n[Other]\n[=\"]\"\nk=v\n"},
  };
  // Each case starts from its own "before" bytes, makes one write, and compares the file byte for
  // byte. It then checks that nothing else was left in the directory.
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(settings_, c.before);
    TIniFile ini(settings_);
    ini.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(ReadText(settings_), c.after);
    EXPECT_EQ(DirectoryNames(), std::set<std::string>{"PellwickSettings.ini"});
  }
}

// Written as a save writes them: the nine keys in a row, each rewrite storing the keys before it.
TEST_F(IniFileTest, EveryValueWrittenReadsBackAsWritten) {
  const char* const keys[] = {"RefreshEvery", "AutoLog",   "LogFilename", "www1",     "startparse1",
                              "endparse1",    "www2",      "startparse2", "endparse2"};
  const struct {
    std::string value;
    std::string stored;  // what stands after "=" in the file
  } cases[] = {
      {"\"Your IP is : \"", "\"\"Your IP is : \"\""},
      {"\"</title>\"", "\"\"</title>\"\""},
      {" #<p>#", "\" #<p>#\""},
      {"#<p># ", "\"#<p># \""},
      {"\t#x#", "\"\t#x#\""},
      {"#x#\t", "\"#x#\t\""},
      {"   ", "\"   \""},
      {std::string(1, '\x01'), "\"\x01\""},
      {"\"", "\""},
      {"\"\"", "\"\"\"\""},
      {"\"x", "\"x"},
      {"x\"", "x\""},
      {"a\"b\"c", "a\"b\"c"},
      {"\"a\" b \"c\"", "\"\"a\" b \"c\"\""},
      {"\xE9t\xE9", "\xE9t\xE9"},
      {"\xA0x\xA0", "\xA0x\xA0"},
      {"[Settings]", "[Settings]"},
      {"#</title>#", "#</title>#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("value [" + c.value + "]");
    // Each value starts from no file, so every one of the nine writes rewrites a file that already
    // holds the keys stored before it.
    fs::remove(settings_);
    TIniFile writer(settings_);
    for (const char* key : keys) writer.WriteString("Settings", key, c.value);

    std::string expectedText = "[Settings]\n";
    for (const char* key : keys) expectedText += std::string(key) + "=" + c.stored + "\n";
    EXPECT_EQ(ReadText(settings_), expectedText);
    // Both a fresh reader and the writer's own object must return the value, so the object's state
    // must match what it stored on disk.
    const TIniFile reader(settings_);
    for (const char* key : keys) {
      EXPECT_EQ(reader.ReadString("Settings", key, kDefault), c.value) << key << ", read by a new reader";
      EXPECT_EQ(writer.ReadString("Settings", key, kDefault), c.value) << key << ", read by the writer";
    }
  }
}

struct ModeCase {
  std::optional<mode_t> existing;  // nullopt: no file before the write
  mode_t umask;
  mode_t expected;
};

// A new file gets 0666 minus the umask; for example, umask 027 gives 0666 & ~027 = 0640. An
// existing file keeps its mode even when the umask would narrow it, as with 0644 under umask 077.
TEST_F(IniFileTest, NewFileTakesUmaskAndExistingFileKeepsItsMode) {
  const ModeCase cases[] = {
      {std::nullopt, 0, 0666},
      {std::nullopt, 027, 0640},
      {std::nullopt, 077, 0600},
      {0600, 0, 0600},
      {0644, 077, 0644},
      {0604, 022, 0604},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE("existing " + (c.existing ? std::to_string(*c.existing) : std::string("none")) + ", umask " +
                 std::to_string(c.umask));
    fs::remove(settings_);
    if (c.existing) {
      WriteText(settings_, "[Settings]\n");
      ASSERT_EQ(::chmod(settings_.c_str(), *c.existing), 0);
    }
    // The mask is set after the file's mode is fixed by chmod, so it only affects the save. It is
    // restored at the end of each iteration.
    const UmaskOverride mask(c.umask);
    TIniFile(settings_).WriteString("Settings", "AutoLog", "-1");
    EXPECT_EQ(ModeOf(settings_), c.expected);
  }
}

TEST_F(IniFileTest, FailedWriteLeavesTheOldFileWhole) {
  const std::string before = "[Settings]\nLogFilename=old.txt\n";
  WriteText(settings_, before);
  TIniFile ini(settings_);
  std::optional<std::string> failure;
  {
    // The limit is scoped to the write alone, so the reads below are not limited. The new text is
    // longer than the old, so storing it must exceed a limit of the old length, and the expected
    // reason is EFBIG.
    const FileSizeLimit limit(before.size());
    failure = IniFailure([&] { ini.WriteString("Settings", "LogFilename", "a-much-longer-name.txt"); });
  }
  ASSERT_TRUE(NamesFileAndReason(failure, settings_, EFBIG));
  // The old bytes survive, no partial or temporary file remains, and the object still reports the
  // old value rather than the one whose save failed.
  EXPECT_EQ(ReadText(settings_), before);
  EXPECT_EQ(DirectoryNames(), std::set<std::string>{"PellwickSettings.ini"});
  EXPECT_EQ(ini.ReadString("Settings", "LogFilename", kDefault), "old.txt");
}

TEST_F(IniFileTest, WriteIntoMissingDirectoryFailsNamingFileAndReason) {
  // The missing directory is never created, which is why DirectoryNames must stay empty after the
  // failed write.
  const std::string path = directory_ + "/missing/PellwickSettings.ini";
  TIniFile ini(path);
  const std::optional<std::string> failure = IniFailure([&] { ini.WriteString("Settings", "AutoLog", "0"); });
  ASSERT_TRUE(NamesFileAndReason(failure, path, ENOENT));
  EXPECT_TRUE(DirectoryNames().empty());
}

TEST_F(IniFileTest, FailedReplaceRemovesTheTemporaryFile) {
  TIniFile ini(settings_);
  fs::create_directory(settings_);  // appears after reading, so only the writing fails
  const std::optional<std::string> failure = IniFailure([&] { ini.WriteString("Settings", "AutoLog", "0"); });
  ASSERT_TRUE(failure);
  EXPECT_TRUE(Contains(*failure, settings_)) << *failure;
  // The directory at the settings path is the only name left, so whatever temporary file the write
  // made was removed. Only the path is checked in the message, not the reason.
  EXPECT_EQ(DirectoryNames(), std::set<std::string>{"PellwickSettings.ini"});
  EXPECT_TRUE(fs::is_directory(settings_));
}

struct InPlaceCase {
  std::string name;
  std::optional<mode_t> existing;  // nullopt: no file before the write
  std::optional<int> error;        // nullopt: the file is replaced
};

// Dropping CAP_DAC_OVERRIDE makes permission bits apply even when the tests run as root. A
// read-only file owned by the saver must fail with EACCES even though the directory itself would
// allow a rename.
TEST_F(IniFileTest, AnExistingFileIsReplacedOnlyWhereItCouldBeWrittenInPlace) {
  const std::string before = "[Settings]\nAutoLog=0\n";
  const InPlaceCase cases[] = {
      {"read-only file, its owner", 0444, EACCES},
      {"writable file, its owner", 0644, std::nullopt},
      {"no file yet", std::nullopt, std::nullopt},
  };
  // 0644 is the new file's expected mode, 0666 & ~022, used through value_or for the no-file case.
  const UmaskOverride mask(022);
  for (const InPlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings_);
    if (c.existing) {
      WriteText(settings_, before);
      ASSERT_EQ(::chmod(settings_.c_str(), *c.existing), 0);
    }
    TIniFile ini(settings_);
    std::optional<std::string> failure;
    {
      const WithoutCapabilities user({CAP_DAC_OVERRIDE});
      failure = IniFailure([&] { ini.WriteString("Settings", "AutoLog", "-1"); });
    }
    EXPECT_EQ(DirectoryNames(), std::set<std::string>{"PellwickSettings.ini"});
    EXPECT_EQ(ModeOf(settings_), c.existing.value_or(0644));
    if (c.error) {
      ASSERT_TRUE(NamesFileAndReason(failure, settings_, *c.error));
      EXPECT_EQ(ReadText(settings_), before) << "left byte for byte";
      EXPECT_EQ(ini.ReadString("Settings", "AutoLog", kDefault), "0");
    } else {
      EXPECT_EQ(failure, std::nullopt);
      EXPECT_EQ(ReadText(settings_), "[Settings]\nAutoLog=-1\n");
    }
  }
}

// Root may write any file in place; one without a single write bit stays as it is all the same.
TEST_F(IniFileTest, AFileWithoutAWriteBitIsLeftAsItIsEvenByRoot) {
  // Rebuilding the tree in each case keeps a link from an earlier case from redirecting a later
  // one.
  if (!HasCapability(CAP_DAC_OVERRIDE)) GTEST_SKIP() << "needs root, whom file permissions do not stop";
  const std::string before = "[Settings]\nAutoLog=0\n";
  const std::string file = directory_ + "/kept/pellwick.ini";
  const struct {
    mode_t mode;
    bool throughLink;
    bool replaced;
  } cases[] = {
      {0444, false, false}, {0444, true, false}, {0000, false, false}, {0555, true, false},
      // One write bit, even one that is not root's, keeps the rule of a file that may be written.
      {0464, false, true},  {0200, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.throughLink ? " behind a link" : ""));
    fs::remove_all(directory_);
    fs::create_directories(directory_ + "/kept");
    const std::string named = c.throughLink ? file : settings_;
    if (c.throughLink) fs::create_symlink(file, settings_);
    WriteText(named, before);
    ASSERT_EQ(::chmod(named.c_str(), c.mode), 0);

    TIniFile ini(settings_);
    const std::optional<std::string> failure = IniFailure([&] { ini.WriteString("Settings", "AutoLog", "-1"); });
    // ModeOf follows the link, so this checks the target's mode, while the next line checks that
    // the link itself is still a link.
    EXPECT_EQ(ModeOf(named), c.mode);
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(settings_)), c.throughLink);
    if (c.replaced) {
      EXPECT_EQ(failure, std::nullopt);
      EXPECT_EQ(ReadText(named), "[Settings]\nAutoLog=-1\n");
    } else {
      ASSERT_TRUE(NamesFileAndReason(failure, settings_, EACCES));
      EXPECT_EQ(ReadText(named), before) << "left byte for byte";
      EXPECT_EQ(ini.ReadString("Settings", "AutoLog", kDefault), "0");
    }
  }
}

struct LinkCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> links;  // each link, under the directory, and its target
  std::string file;                // where the chain ends, under the directory
  std::optional<mode_t> existing;  // nullopt: the chain names no file yet
  std::optional<int> error;        // nullopt: the file is written
};

// The link, and every link in a chain, must stay unchanged while the file at the end of the chain
// is written. A relative target resolves against the directory of the link that holds it, so
// "pellwick.ini" inside kept/middle.ini names kept/pellwick.ini.
TEST_F(IniFileTest, ASymbolicLinkStaysAndTheFileItNamesIsWritten) {
  const std::string before = "[Other]\nx=1\n";
  const std::string settings = "PellwickSettings.ini";
  const LinkCase cases[] = {
      {"absolute link", {{settings, directory_ + "/kept/pellwick.ini"}}, "kept/pellwick.ini", 0640, std::nullopt},
      {"relative link", {{settings, "kept/pellwick.ini"}}, "kept/pellwick.ini", 0604, std::nullopt},
      {"chain of two, the second relative to its own directory",
       {{settings, "kept/middle.ini"}, {"kept/middle.ini", "pellwick.ini"}}, "kept/pellwick.ini", 0600, std::nullopt},
      {"chain of two leading up and over",
       {{settings, "kept/middle.ini"}, {"kept/middle.ini", "../other/pellwick.ini"}}, "other/pellwick.ini", 0644,
       std::nullopt},
      {"dangling link", {{settings, "kept/pellwick.ini"}}, "kept/pellwick.ini", std::nullopt, std::nullopt},
      {"dangling chain", {{settings, "kept/middle.ini"}, {"kept/middle.ini", "pellwick.ini"}}, "kept/pellwick.ini",
       std::nullopt, std::nullopt},
      {"link to a read-only file", {{settings, "kept/pellwick.ini"}}, "kept/pellwick.ini", 0444, EACCES},
  };
  const UmaskOverride mask(022);
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(directory_);
    fs::create_directories(directory_ + "/kept");
    fs::create_directories(directory_ + "/other");
    const std::string file = directory_ + "/" + c.file;
    if (c.existing) {
      WriteText(file, before);
      ASSERT_EQ(::chmod(file.c_str(), *c.existing), 0);
    }
    // The expected tree holds both directories, the file at the chain's end and each link.
    // Anything more would be a leftover temporary file or a file created beside the link.
    std::set<std::string> names = {"kept", "other", c.file};
    for (const auto& [link, target] : c.links) {
      fs::create_symlink(target, directory_ + "/" + link);
      names.insert(link);
    }

    TIniFile ini(settings_);
    std::optional<std::string> failure;
    {
      const WithoutCapabilities user({CAP_DAC_OVERRIDE});
      failure = IniFailure([&] { ini.WriteString("Settings", "AutoLog", "-1"); });
    }

    for (const auto& [link, target] : c.links) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(directory_ + "/" + link))) << link;
      EXPECT_EQ(fs::read_symlink(directory_ + "/" + link), target) << link;
    }
    EXPECT_EQ(TreeNames(), names) << "no temporary file is left, and no file beside the link";
    EXPECT_EQ(ModeOf(file), c.existing.value_or(0644));
    if (c.error) {
      ASSERT_TRUE(NamesFileAndReason(failure, settings_, *c.error));
      EXPECT_EQ(ReadText(file), before) << "left byte for byte";
    } else {
      EXPECT_EQ(failure, std::nullopt);
      // An existing target keeps its [Other] section, and the new section is appended after one
      // empty line. A dangling chain instead creates the target with mode 0644 under umask 022.
      EXPECT_EQ(ReadText(file), c.existing ? before + "\n[Settings]\nAutoLog=-1\n" : "[Settings]\nAutoLog=-1\n");
      EXPECT_EQ(TIniFile(settings_).ReadString("Settings", "AutoLog", kDefault), "-1") << "start-up reads the save";
    }
  }
}

TEST_F(IniFileTest, ALinkLoopFailsNamingTheFile) {
  // The first entry is a link to itself; the second is two links that lead back to each other
  // through a subdirectory.
  const std::vector<std::vector<std::pair<std::string, std::string>>> loops = {
      {{"PellwickSettings.ini", "PellwickSettings.ini"}},
      {{"PellwickSettings.ini", "loop/back.ini"}, {"loop/back.ini", "../PellwickSettings.ini"}},
  };
  for (const auto& loop : loops) {
    SCOPED_TRACE(loop.size());
    fs::remove_all(directory_);
    fs::create_directories(directory_ + "/loop");
    TIniFile ini(settings_);  // read before the loop is made, so that the write meets it
    std::set<std::string> names = {"loop"};
    for (const auto& [link, target] : loop) {
      fs::create_symlink(target, directory_ + "/" + link);
      names.insert(link);
    }

    EXPECT_TRUE(NamesFileAndReason(IniFailure([&] { ini.WriteString("Settings", "AutoLog", "-1"); }), settings_,
                                   ELOOP));
    // A fresh object meeting the same loop must fail on construction with the same reason, naming
    // the path it was given.
    EXPECT_TRUE(NamesFileAndReason(IniFailure([&] { TIniFile again(settings_); }), settings_, ELOOP));
    EXPECT_EQ(TreeNames(), names);
    // The loop's links must keep their targets after both failures.
    for (const auto& [link, target] : loop) EXPECT_EQ(fs::read_symlink(directory_ + "/" + link), target);
  }
}

// Through a link the file may be anything; a pipe with a reader could be opened for writing, but a
// file renamed over it would take its place for every other user of it.
TEST_F(IniFileTest, ALinkToAPipeWithAReaderIsNotReplaced) {
  const std::string pipe = directory_ + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  fs::create_symlink("pipe", settings_);
  // O_NONBLOCK lets a read-only open of a FIFO return at once instead of waiting for a writer.
  // This leaves a reader in place during the save.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  TIniFile ini(settings_);
  const std::optional<std::string> failure = IniFailure([&] { ini.WriteString("Settings", "AutoLog", "-1"); });
  ::close(reader);
  ASSERT_TRUE(failure);
  // The refusal must come from the file's type, not from an I/O error, and the FIFO and the link
  // must both remain.
  EXPECT_TRUE(Contains(*failure, settings_) && Contains(*failure, "not a regular file")) << *failure;
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(fs::read_symlink(settings_), "pipe");
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"PellwickSettings.ini", "pipe"}));
}

struct OwnerCase {
  std::string name;
  bool throughLink;
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool asRoot;  // else without the capabilities that let root give files away and pass permissions
  uid_t expectedUid;
  gid_t expectedGid;
};

// Root keeps the owner, group and mode of the file it replaces, including set-ID bits. A user
// without CAP_CHOWN and CAP_FOWNER still completes the save, but the new file then ends up with
// the saver's user or group.
TEST_F(IniFileTest, TheReplacementKeepsOwnerGroupAndModeWhereTheSystemAllows) {
  if (!HasCapability(CAP_CHOWN)) GTEST_SKIP() << "needs root to give files to another user";
  const uid_t nobody = 65534;
  const uid_t me = ::geteuid();
  const gid_t myGroup = ::getegid();
  // The saver's group must differ from the foreign group, or the foreign-group case could not show
  // the group changing.
  ASSERT_NE(myGroup, nobody);
  const OwnerCase cases[] = {
      {"root saves another user's file", false, nobody, nobody, 0640, true, nobody, nobody},
      {"root saves another user's file through a link", true, nobody, nobody, 0604, true, nobody, nobody},
      {"root saves a file with set-ID bits", false, nobody, nobody, 06750, true, nobody, nobody},
      // Not a member of the file's group: the save goes on, the group is the saver's.
      {"a user saves a file of their own in a foreign group", false, me, nobody, 0664, false, me, myGroup},
      // The system lets only root give a file away: the save goes on, and the file becomes the saver's.
      {"a user saves another user's file that others may write", false, nobody, nobody, 0666, false, me, myGroup},
  };
  const std::string file = directory_ + "/kept.ini";
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings_);
    fs::remove(file);
    const std::string& written = c.throughLink ? file : settings_;
    if (c.throughLink) fs::create_symlink("kept.ini", settings_);
    WriteText(written, "[Settings]\nAutoLog=0\n");
    ASSERT_EQ(::chown(written.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(written.c_str(), c.mode), 0);

    TIniFile ini(settings_);
    std::optional<std::string> failure;
    {
      std::optional<WithoutCapabilities> user;
      // The optional is emplaced only for the non-root cases and is scoped to the block around the
      // write, so root cases run with every capability.
      if (!c.asRoot) user.emplace({CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_FOWNER});
      failure = IniFailure([&] { ini.WriteString("Settings", "AutoLog", "-1"); });
    }
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(ReadText(written), "[Settings]\nAutoLog=-1\n");
    EXPECT_EQ(OwnerOf(written), std::make_pair(c.expectedUid, c.expectedGid));
    EXPECT_EQ(ModeOf(written), c.mode);
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(settings_)), c.throughLink);
    std::set<std::string> names = {"PellwickSettings.ini"};
    if (c.throughLink) names.insert("kept.ini");
    EXPECT_EQ(DirectoryNames(), names);
  }
}

struct LineBreakCase {
  std::string name;
  std::string section, key, value;
  std::string keyShown;  // as the message names it
};

TEST_F(IniFileTest, ALineBreakInANameOrValueIsRefusedAndTheFileLeftByteForByte) {
  // Any rewrite would change these bytes: the blanks, the empty line, the quotes.
  const std::string before = "; kept\n\n[Settings]\n  www1 = \"old.example\" \n";
  const LineBreakCase cases[] = {
      {"LF in the value", "Settings", "www1", "host\n", "www1"},
      {"CR in the value", "Settings", "www1", "host\rname", "www1"},
      {"CR LF in the value", "Settings", "startparse1", "#x#\r\n[Junk]\r\ny", "startparse1"},
      {"a lone LF as the value", "Settings", "www2", "\n", "www2"},
      {"LF in the key", "Settings", "www1\n[Junk]", "v", "www1\\n[Junk]"},
      {"CR in the key", "Settings", "\rwww1", "v", "\\rwww1"},
      {"CR LF in the key, even to remove it", "Settings", "www1\r\n", "", "www1\\r\\n"},
      {"LF in the section", "Settings\n[Junk]", "www1", "v", "www1"},
      {"CR in the section", "Sett\rings", "www1", "v", "www1"},
  };
  for (const LineBreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(settings_, before);
    TIniFile ini(settings_);
    const std::optional<std::string> failure = IniFailure([&] { ini.WriteString(c.section, c.key, c.value); });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(Contains(*failure, settings_) && Contains(*failure, "key \"" + c.keyShown + "\"") &&
                Contains(*failure, "line break"))
        << *failure;
    EXPECT_EQ(ReadText(settings_), before);
    EXPECT_EQ(DirectoryNames(), std::set<std::string>{"PellwickSettings.ini"});
    // The object still agrees with the file: the next write stores only what the file held.
    ini.WriteString("Settings", "www2", "b");
    // A normal rewrite of the kept content drops the empty line, the blanks and the quotes. Seeing
    // exactly this shows that the refused write did not change the object's state.
    EXPECT_EQ(ReadText(settings_), "; kept\n[Settings]\nwww1=old.example\nwww2=b\n");
  }
}

TEST_F(IniFileTest, AFifoWithoutAReaderIsNotWaitedForNorReplaced) {
  // A FIFO with no reader sits at the settings path itself.
  ASSERT_EQ(::mkfifo(settings_.c_str(), 0644), 0);
  std::optional<std::string> failure;
  {
    const LateFifoReader rescue(settings_);
    TIniFile ini(settings_);
    failure = IniFailure([&] { ini.WriteString("Settings", "AutoLog", "-1"); });
  }
  // ENXIO is the reason POSIX gives when a write-only, non-blocking open of a FIFO finds no
  // reader. Any other outcome is treated as the save having waited.
  ASSERT_TRUE(NamesFileAndReason(failure, settings_, ENXIO)) << "the save waited for a reader";
  EXPECT_TRUE(fs::is_fifo(settings_));
  EXPECT_EQ(DirectoryNames(), std::set<std::string>{"PellwickSettings.ini"});
}

// In a sticky directory anyone may write the file and create files beside it, but only the owner
// of the file or of the directory may replace it: so here only the final rename is refused.
TEST_F(IniFileTest, RefusedRenameRemovesTheTemporaryFile) {
  if (!HasCapability(CAP_CHOWN)) GTEST_SKIP() << "needs root to give the file and its directory to another user";
  const uid_t nobody = 65534;
  const std::string before = "[Settings]\nAutoLog=0\n";
  WriteText(settings_, before);
  ASSERT_EQ(::chmod(settings_.c_str(), 0666), 0);
  ASSERT_EQ(::chown(settings_.c_str(), nobody, nobody), 0);
  // Mode 01777 sets the sticky bit on a world-writable directory, and both the directory and the
  // file belong to the other user.
  ASSERT_EQ(::chmod(directory_.c_str(), 01777), 0);
  ASSERT_EQ(::chown(directory_.c_str(), nobody, nobody), 0);
  TIniFile ini(settings_);
  std::optional<std::string> failure;
  {
    // Without these capabilities the saver owns neither the file nor the directory, so only the
    // rename is refused, and EPERM is the expected reason.
    const WithoutCapabilities user({CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_FOWNER});
    failure = IniFailure([&] { ini.WriteString("Settings", "AutoLog", "-1"); });
  }
  ASSERT_TRUE(NamesFileAndReason(failure, settings_, EPERM));
  EXPECT_EQ(ReadText(settings_), before);
  // The temporary file created beside the settings file must be removed after the refused rename.
  EXPECT_EQ(DirectoryNames(), std::set<std::string>{"PellwickSettings.ini"});
}

}  // namespace
