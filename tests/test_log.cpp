// The event log: when a line is due, what it holds, and where it goes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "FileSizeLimit.h"
#include "LateFifoReader.h"
#include "ScriptedServer.h"
#include "TestSupport.h"
#include "platform/System.h"
#include "platform/TextFile.h"

namespace {

// Each case pins one local moment and compares the whole text; hour 0 shows as 12 AM, hour 12 as
// 12 PM and hour 13 as 01 PM, so 15:04:05 gives 03:04:05 PM.
TEST(DateTimeText, EnglishNamesAndTwelveHourClockWhateverTheLocale) {
  TempDir dir;
  SetExecutableDirectory(dir.Path());
  setlocale(LC_ALL, "C.UTF-8");
  struct Case {
    std::tm moment;
    std::string text;
  };
  const Case cases[] = {
      {LocalTime(2009, 5, 17, 15, 4, 5), "Date: 2009 05 17 [May Sunday] Time: 03:04:05 PM"},
      {LocalTime(2009, 1, 1, 0, 30, 0), "Date: 2009 01 01 [January Thursday] Time: 12:30:00 AM"},
      {LocalTime(2010, 9, 8, 12, 0, 0), "Date: 2010 09 08 [September Wednesday] Time: 12:00:00 PM"},
      {LocalTime(2026, 12, 14, 13, 59, 59), "Date: 2026 12 14 [December Monday] Time: 01:59:59 PM"},
      {LocalTime(2026, 2, 28, 11, 0, 9), "Date: 2026 02 28 [February Saturday] Time: 11:00:09 AM"},
  };
  TFormMain form;
  for (const Case& c : cases) {
    // The pinned clock is built anew in each pass and released at its end, so every case reads
    // only its own moment.
    PinnedClock pinned(c.moment);
    EXPECT_EQ(FormMainAccess{form}.DateTimeText(), c.text);
  }
  // The text has no fixed width: May Sunday gives 47 bytes and September Wednesday 56, that is 6 +
  // 3 bytes more.
  EXPECT_EQ(std::string(cases[0].text).size(), 47u);
  EXPECT_EQ(std::string(cases[2].text).size(), 56u);
}

// Creating the forms already writes the start-up line, which several tests remove first so the
// file holds only their own lines.
class EventLog : public FormTest {
protected:
  void SetUp() override {
    CreateForms();
    form->EditLogName->SetText("MyIPsLog.txt");
  }
  // Sets the four fields and the address box as a caller does before asking for a line.
  void Fields(const std::string& status, const std::string& previousStatus, const std::string& address,
              const std::string& previousAddress, const std::string& box) {
    // Only the two status fields and the two address fields decide whether a line is due; the box
    // text is what the line prints as its address, as the tests below show.
    Access().CurrentStatus() = status;
    Access().PreviousStatus() = previousStatus;
    Access().CurrentWANIP() = address;
    Access().PreviousWANIP() = previousAddress;
    form->EditWANIP->SetText(box);
  }
  // The message of the EInOutError that writing a due line raises, or nullopt when none.
  std::optional<std::string> LogFailure() {
    try {
      Access().WriteLogIfChanged();
    } catch (const EInOutError& failure) {
      return std::string(failure.what());
    }
    return std::nullopt;
  }
  void ReplaceLogWithFifo() {
    // The start-up log file goes first, since mkfifo fails with EEXIST while the path is taken.
    std::remove(LogPath().c_str());
    ASSERT_EQ(mkfifo(LogPath().c_str(), 0600), 0) << std::strerror(errno);
  }
};

// A descriptor the test opened itself, closed on every path.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // std::exchange leaves -1 behind, so the destructor does not close the same number again, which
  // by then may belong to another open file.
  void Close() { ::close(std::exchange(fd_, -1)); }

private:
  int fd_;
};

// Writes into a pipe until it holds no more; gives how many bytes went in.
std::size_t FillPipe(int writeEnd) {
  // The descriptor must be non-blocking, or a write into a full pipe would wait for ever. A
  // non-blocking write of at most PIPE_BUF bytes that cannot go in whole fails with EAGAIN, so
  // once 4096-byte chunks stop fitting the size halves, 2048, 1024 and on down to 1, until the
  // last free byte is taken.
  std::size_t filled = 0;
  const char chunk[4096] = {};
  for (std::size_t size = sizeof chunk; size > 0; size /= 2) {
    ssize_t written;
    while ((written = ::write(writeEnd, chunk, size)) > 0) filled += static_cast<std::size_t>(written);
  }
  return filled;
}

// A FIFO that the test reads: it holds the read end, and a second writer, held open so the reader
// never sees the stream end; with `fill`, that writer has filled the pipe to the brim.
class FifoWithReader {
public:
  // Members start in declaration order: the read end opens first, because a non-blocking open for
  // writing fails with ENXIO while the FIFO has no reader; only then does the filler open and,
  // with `fill`, fill the pipe.
  FifoWithReader(const std::string& path, bool fill)
      : made_(::mkfifo(path.c_str(), 0600) == 0),
        readEnd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        filler_(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)),
        filled_(fill && filler_.get() >= 0 ? FillPipe(filler_.get()) : 0),
        fill_(fill) {}
  bool Ready() const { return made_ && readEnd_.get() >= 0 && filler_.get() >= 0 && (!fill_ || filled_ > 0); }
  int ReadEnd() const { return readEnd_.get(); }
  void CloseReadEnd() { readEnd_.Close(); }
  std::size_t Filled() const { return filled_; }

private:
  bool made_;
  Descriptor readEnd_;
  Descriptor filler_;
  std::size_t filled_;
  bool fill_;
};

// Reads a pipe in a thread of its own until it has `wanted` bytes, or the writer is done and the
// pipe stays quiet.
class PipeReader {
public:
  struct Pace {
    std::chrono::milliseconds lateStart{0};
    std::size_t bite = 4096;
    std::chrono::microseconds pause{0};
  };
  PipeReader(int readEnd, std::size_t wanted, Pace pace)
      : thread_([this, readEnd, wanted, pace] { Read(readEnd, wanted, pace); }) {}
  // Joining here means a test that leaves early through a failed ASSERT never destroys a joinable
  // std::thread, which would call std::terminate.
  ~PipeReader() {
    if (thread_.joinable()) WriterDone();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // Waits for the reader to finish; gives what it read.
  std::string WriterDone() {
    // After the flag is set the reader still takes whatever arrives and stops at the first 100 ms
    // poll that finds nothing; received_ is read only after join, so the two threads never touch
    // it at once.
    writerDone_ = true;
    thread_.join();
    return received_;
  }

private:
  // An empty poll ends the loop only once the writer is done; before that the reader keeps waiting
  // in 100 ms steps. The filler writer stays open, so read never sees the end of the stream.
  void Read(int readEnd, std::size_t wanted, Pace pace) {
    std::this_thread::sleep_for(pace.lateStart);
    pollfd ready{readEnd, POLLIN, 0};
    std::vector<char> bite(pace.bite);
    while (received_.size() < wanted) {
      if (::poll(&ready, 1, 100) <= 0) {
        if (writerDone_) break;
        continue;
      }
      const ssize_t n = ::read(readEnd, bite.data(), bite.size());
      if (n > 0) received_.append(bite.data(), static_cast<std::size_t>(n));
      std::this_thread::sleep_for(pace.pause);
    }
  }

  std::atomic<bool> writerDone_ = false;
  std::string received_;
  std::thread thread_;  // last, so it starts once the rest is built
};

TEST_F(EventLog, StartUpWritesTheFirstLineWithAnEmptyAddress) {
  // Creating the forms logged the start: the status, an empty address between two spaces, then the
  // pinned date and time.
  EXPECT_EQ(ReadFile(LogPath()), "Pellwick Started  " + kPinnedDateTime + "\n");
}

// Each call brings a new status, so each adds a line laid out as status, space, box text, space,
// date. The last one prints nothing between the spaces although the current address is
// Disconnected, because the printed address is the box, which is empty.
TEST_F(EventLog, WritesTheFourKindsOfLineByteForByte) {
  std::remove(LogPath().c_str());
  Fields("Pellwick Started", "", "", "", "");
  Access().WriteLogIfChanged();
  Fields("Connection Started with WAN IP :", "Pellwick Started", "11.11.11.11", "", "11.11.11.11");
  Access().WriteLogIfChanged();
  Fields("Disconnection Started", "Connection Started with WAN IP :", "Disconnected", "11.11.11.11", "Disconnected");
  Access().WriteLogIfChanged();
  Fields("Pellwick Stopped", "Disconnection Started", "Disconnected", "Disconnected", "");
  Access().WriteLogIfChanged();
  EXPECT_EQ(ReadFile(LogPath()),
            "Pellwick Started  Date: 2009 05 17 [May Sunday] Time: 03:04:05 PM\n"
            "Connection Started with WAN IP : 11.11.11.11 Date: 2009 05 17 [May Sunday] Time: 03:04:05 PM\n"
            "Disconnection Started Disconnected Date: 2009 05 17 [May Sunday] Time: 03:04:05 PM\n"
            "Pellwick Stopped  Date: 2009 05 17 [May Sunday] Time: 03:04:05 PM\n");
}

TEST_F(EventLog, NoLineAndNoFileWhenNothingChanged) {
  std::remove(LogPath().c_str());
  Fields("Pellwick Started", "Pellwick Started", "1.2.3.4", "1.2.3.4", "a box that differs");
  // Both pairs match, so nothing is due and the file is not even created; a box that differs from
  // the address does not count.
  Access().WriteLogIfChanged();
  EXPECT_FALSE(FileExists(LogPath()));

  Fields("pellwick started", "Pellwick Started", "1.2.3.4", "1.2.3.4", "1.2.3.4");
  Access().WriteLogIfChanged();
  EXPECT_EQ(ReadFile(LogPath()), "pellwick started 1.2.3.4 " + kPinnedDateTime + "\n") << "letter case counts";
}

TEST_F(EventLog, AppendsAfterTheLastByteEvenWithoutALineEnd) {
  WriteFile(LogPath(), "earlier content without LF");
  Fields("Pellwick Stopped", "", "", "", "");
  Access().WriteLogIfChanged();
  EXPECT_EQ(ReadFile(LogPath()), "earlier content without LFPellwick Stopped  " + kPinnedDateTime + "\n");
}

TEST_F(EventLog, NameIsJoinedToTheDirectoryAsText) {
  Fields("Pellwick Stopped", "", "", "", "");
  // The path is the directory text with the name appended as it stands: a name starting with a
  // slash still lands inside the directory, and 0 is an ordinary file name.
  form->EditLogName->SetText("/doubled.txt");
  Access().WriteLogIfChanged();
  EXPECT_TRUE(FileExists(dir.Path() + "/doubled.txt"));
  form->EditLogName->SetText("0");
  Access().WriteLogIfChanged();
  EXPECT_TRUE(FileExists(dir.File("0")));
}

TEST_F(EventLog, NewFileGetsReadWriteForAllLessTheUmask) {
  Fields("Pellwick Stopped", "", "", "", "");
  form->EditLogName->SetText("masked.txt");
  // New files are asked for with mode 0666, so umask 027 removes group write and every right of
  // others: 0666 & ~027 = 0640. The umask is process-wide, so it is put back at once.
  const mode_t previous = umask(027);
  Access().WriteLogIfChanged();
  umask(previous);
  struct stat info {};
  ASSERT_EQ(stat(dir.File("masked.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(EventLog, FailuresNameThePathAndTheReason) {
  Fields("Pellwick Stopped", "", "", "", "");
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {"missing/dir/log.txt", "No such file or directory"},
      {"", "Is a directory"},
  };
  // An empty name makes the path the directory itself, which cannot be opened for writing; each
  // message must hold the full path and the system's reason text.
  for (const auto& c : cases) {
    form->EditLogName->SetText(c.name);
    const std::optional<std::string> failure = LogFailure();
    ASSERT_TRUE(failure) << "no failure for \"" << c.name << "\"";
    EXPECT_NE(failure->find(dir.Path() + c.name), std::string::npos) << *failure;
    EXPECT_NE(failure->find(c.reason), std::string::npos) << *failure;
  }
}

TEST_F(EventLog, ControlBytesOfTheAddressAreWrittenAsHexSoOneEventStaysOneLine) {
  const struct {
    std::string box;
    std::string written;
  } cases[] = {
      {"1.1.1\nFORGED", "1.1.1\\x0AFORGED"},
      {"1.1.1\rFORGED", "1.1.1\\x0DFORGED"},
      {"1.1.1\r\n2.2.2.2", "1.1.1\\x0D\\x0A2.2.2.2"},
      {"\t1.1.1.1", "\\x091.1.1.1"},
      {std::string("1.1\0.1.1", 8), "1.1\\x00.1.1"},
      {"1.1.1.1\x1f", "1.1.1.1\\x1F"},
      {"1.1.1.1\x7f", "1.1.1.1\\x7F"},
      {"1.1.1.1\x80\xff", "1.1.1.1\x80\xff"},
      {" 1.1.1~\\x0A", " 1.1.1~\\x0A"},
      {"11.11.11.11", "11.11.11.11"},
  };
  // Bytes below 0x20 and the byte 0x7F are written as \x and two upper-case hex digits, so \r\n
  // becomes \x0D\x0A; bytes from 0x80 up pass as they are, and a backslash typed in the box is
  // left as it is. The NUL case gives its length, 8, so the zero byte stays in the string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    std::remove(LogPath().c_str());
    Fields("Connection Started with WAN IP :", "Pellwick Started", c.box, "", c.box);
    Access().WriteLogIfChanged();
    EXPECT_EQ(ReadFile(LogPath()), "Connection Started with WAN IP : " + c.written + " " + kPinnedDateTime + "\n");
    EXPECT_EQ(form->EditWANIP->Text(), c.box) << "the box keeps the bytes as they came";
  }
}

TEST_F(EventLog, AFifoWithoutAReaderFailsAtOnceNamingThePathAndTheReason) {
  ReplaceLogWithFifo();
  Fields("Pellwick Stopped", "", "", "", "");
  std::optional<std::string> failure;
  {
    // The rescuer lives only for this one attempt; should the open wait for a reader, it lets the
    // open finish, so the test fails at the check below instead of hanging.
    const LateFifoReader rescue(LogPath());
    failure = LogFailure();
  }
  ASSERT_TRUE(failure) << "the open waited for a reader";
  EXPECT_NE(failure->find(LogPath()), std::string::npos) << *failure;
  EXPECT_NE(failure->find(std::strerror(ENXIO)), std::string::npos) << *failure;
}

TEST_F(EventLog, AFifoWithAReaderGetsTheWholeLine) {
  const std::string line = "Pellwick Stopped  " + kPinnedDateTime + "\n";
  // In both passes the reader wants the fill bytes plus the line, and the line must follow the
  // fill unbroken.
  for (const bool pipeFull : {false, true}) {
    SCOPED_TRACE(pipeFull ? "pipe full, reader slow to empty it" : "room in the pipe");
    std::remove(LogPath().c_str());
    const FifoWithReader fifo(LogPath(), pipeFull);
    ASSERT_TRUE(fifo.Ready()) << std::strerror(errno);
    const std::size_t filled = fifo.Filled();
    Fields("Pellwick Stopped", "", "", "", "");

    // A late start lets the line's write find the pipe full; no result depends on how late.
    PipeReader reader(fifo.ReadEnd(), filled + line.size(),
                      {.lateStart = std::chrono::milliseconds(pipeFull ? 100 : 0)});
    const std::optional<std::string> failure = LogFailure();
    // Joins the reader only after the write has returned, so a write waiting for room is drained
    // meanwhile.
    const std::string received = reader.WriterDone();

    EXPECT_EQ(failure, std::nullopt);
    ASSERT_EQ(received.size(), filled + line.size());
    EXPECT_EQ(received.substr(filled), line);
  }
}

TEST_F(EventLog, ALineCutShortByAFullDiskIsTakenBackAndTheNextLineStartsALine) {
  const std::string earlier = ReadFile(LogPath());
  ASSERT_EQ(earlier, "Pellwick Started  " + kPinnedDateTime + "\n");
  const std::string line = "Pellwick Stopped  " + kPinnedDateTime + "\n";
  // How much of the line fits under the limit: none, a part, all but its line end.
  for (const std::size_t fits : {std::size_t{0}, std::size_t{17}, line.size() - 1}) {
    SCOPED_TRACE(std::to_string(fits) + " bytes of the line fit");
    Fields("Pellwick Stopped", "", "", "", "");
    std::optional<std::string> failure;
    {
      const FileSizeLimit limit(earlier.size() + fits);
      failure = LogFailure();
    }
    ASSERT_TRUE(failure) << "the line went in beyond the limit";
    EXPECT_NE(failure->find("\"" + LogPath() + "\": " + std::strerror(EFBIG)), std::string::npos) << *failure;
    EXPECT_EQ(ReadFile(LogPath()), earlier) << "the earlier lines whole, no fragment after them";

    // The second call, with the same fields, writes the line, so the failed write left it due; the
    // file is then set back to its earlier content for the next case.
    Access().WriteLogIfChanged();
    EXPECT_EQ(ReadFile(LogPath()), earlier + line) << "once there is room, the next line starts at a line start";
    WriteFile(LogPath(), earlier);
  }
}

// The cut takes the fragment only while it is the last thing in the file; where another program's
// line has come after it, both stay and the error says so.
TEST(LogCutBack, TakesBackOnlyItsOwnFragment) {
  const std::string earlier = "Pellwick Started  " + kPinnedDateTime + "\n";
  const std::string line = "Pellwick Stopped  " + kPinnedDateTime + "\n";
  const std::size_t fits = 17;
  const struct {
    std::string name;
    std::string otherLine;  // appended by another program between the failed write and the cut
    std::string left;
    std::string reasonAdded;
  } cases[] = {
      {"no other writer", "", earlier, ""},
      {"another program appended a line", "another program's line\n",
       earlier + line.substr(0, fits) + "another program's line\n",
       "; part of the line stays in it, as another program wrote to the file meanwhile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("MyIPsLog.txt");
    WriteFile(path, earlier);
    // The limit sits in an optional so the hook can lift it partway through Write, between the
    // failed write and the cut; the reset after the try lifts it should the hook never run.
    std::optional<FileSizeLimit> limit(std::in_place, earlier.size() + fits);
    std::optional<std::string> failure;
    try {
      TAppendFile log(path);
      log.BeforeCutBack = [&] {
        limit.reset();  // the other program is not held by this process's limit
        if (!c.otherLine.empty()) std::ofstream(path, std::ios::app | std::ios::binary) << c.otherLine;
      };
      log.Write(line);
    } catch (const EInOutError& error) {
      failure = error.what();
    }
    limit.reset();
    EXPECT_EQ(failure, "Cannot write to the log file \"" + path + "\": " + std::strerror(EFBIG) + c.reasonAdded);
    EXPECT_EQ(ReadFile(path), c.left);
  }
}

// Reads what the pipe holds now, without waiting.
std::string ReadWhatIsThere(int readEnd) {
  // Relies on the non-blocking read end: once the pipe is empty read fails with EAGAIN and the
  // loop ends.
  std::string held;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(readEnd, buffer, sizeof buffer)) > 0) held.append(buffer, static_cast<std::size_t>(n));
  return held;
}

const std::chrono::milliseconds kShortPipeWait(300);

TEST(LogPipe, AFullPipeThatIsNotReadFailsAfterTheWaitAndHoldsNoPartOfTheLine) {
  const std::string line = "Pellwick Stopped  " + kPinnedDateTime + "\n";
  // Where PIPE_BUF is 4096, this line is 8191 x bytes and a line end, 8192 in all, twice what a
  // pipe takes in one piece.
  const std::string longLine = std::string(2 * PIPE_BUF - 1, 'x') + "\n";
  const struct {
    std::string name;
    std::string line;
    std::size_t takenFirst;  // what the reader takes before the line comes, then reads no more
    std::string reason;
  } cases[] = {
      {"a line waits for room", line, 0, "the reader took no line within 300 milliseconds"},
      // Room for a page of it: a longer line than a pipe takes whole would go in part.
      {"a line longer than a pipe takes whole", longLine, PIPE_BUF,
       "a line of " + std::to_string(longLine.size()) + " bytes is longer than a pipe takes in one piece (" +
           std::to_string(PIPE_BUF) + " bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("MyIPsLog.txt");
    // The pipe starts full; the reader then takes `takenFirst` bytes: none in the first case, one
    // page in the second, room for a PIPE_BUF line but not for the long one.
    const FifoWithReader fifo(path, true);
    ASSERT_TRUE(fifo.Ready()) << std::strerror(errno);
    char taken[PIPE_BUF];
    ASSERT_EQ(::read(fifo.ReadEnd(), taken, c.takenFirst), static_cast<ssize_t>(c.takenFirst));

    std::optional<std::string> failure;
    {
      // Should the write wait for good, this reader empties the pipe after a while and the test fails.
      const LateFifoReader rescue(path, std::chrono::seconds(10), LateFifoReader::Then::Drain);
      try {
        TAppendFile log(path, kShortPipeWait);
        log.Write(c.line);
        log.Close();
      } catch (const EInOutError& error) {
        failure = error.what();
      }
    }
    // The two reasons differ: the short line failed after waiting out the 300 ms, the long one
    // because of its length.
    EXPECT_EQ(failure, "Cannot write to the log file \"" + path + "\": " + c.reason);
    const std::string held = ReadWhatIsThere(fifo.ReadEnd());
    // The pipe holds exactly the fill bytes left after the first read; the fill is zero bytes, so
    // any x would be part of the line.
    EXPECT_EQ(held.size(), fifo.Filled() - c.takenFirst) << "the pipe holds a part of the line";
    EXPECT_EQ(held.find('x'), std::string::npos);
  }
}

TEST(LogPipe, AReaderThatDrainsTheFullPipeInTimeGetsEveryLineWhole) {
  TempDir dir;
  const std::string path = dir.File("MyIPsLog.txt");
  const FifoWithReader fifo(path, true);
  ASSERT_TRUE(fifo.Ready()) << std::strerror(errno);
  // Lines of many lengths, up to the longest a pipe takes whole, each telling its number.
  std::string expected;
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) {
    const std::size_t length = i == 0 ? PIPE_BUF : 40 + static_cast<std::size_t>(i) * 37;
    std::string text = "line " + std::to_string(i) + " ";
    text.resize(length - 1, static_cast<char>('a' + i % 26));
    lines.push_back(text + "\n");
    expected += lines.back();
  }

  // Slow on purpose, a small bite at a time, so most lines find the pipe full and wait.
  PipeReader reader(fifo.ReadEnd(), fifo.Filled() + expected.size(),
                    {.bite = 512, .pause = std::chrono::microseconds(200)});
  std::optional<std::string> failure;
  try {
    // Each line opens and closes its own TAppendFile with the default wait, so fresh opens also
    // meet a full pipe.
    for (const std::string& line : lines) {
      TAppendFile log(path);
      log.Write(line);
      log.Close();
    }
  } catch (const EInOutError& error) {
    failure = error.what();
  }
  const std::string received = reader.WriterDone();

  EXPECT_EQ(failure, std::nullopt);
  ASSERT_EQ(received.size(), fifo.Filled() + expected.size());
  EXPECT_EQ(received.substr(fifo.Filled()), expected);
}

TEST_F(EventLog, ALogPipeThatIsNeverReadHoldsTheWindowTenSecondsAtMost) {
  std::remove(LogPath().c_str());
  // Through the window's own log call, whose wait is 10 seconds as the expected message says; the
  // rescuer drains only after 60 seconds, so it cannot hide the failure.
  const FifoWithReader fifo(LogPath(), true);
  ASSERT_TRUE(fifo.Ready()) << std::strerror(errno);
  Fields("Pellwick Stopped", "", "", "", "");
  std::optional<std::string> failure;
  {
    const LateFifoReader rescue(LogPath(), std::chrono::seconds(60), LateFifoReader::Then::Drain);
    failure = LogFailure();
  }
  EXPECT_EQ(failure, "Cannot write to the log file \"" + LogPath() + "\": the reader took no line within 10 seconds");
  EXPECT_EQ(ReadWhatIsThere(fifo.ReadEnd()).size(), fifo.Filled());
}

// In a child started afresh (default signal handling, then the program's own start-up step),
// `write` sends one line somewhere a write fails. The child ends normally, telling the failure's
// message, when the message holds `expected`; a signal that ends it shows as such.
void WriteInAFreshProgram(const std::function<void()>& write, const std::string& expected) {
  // By default SIGPIPE, from writing to a pipe without a reader, and SIGXFSZ, from passing the
  // file size limit, end the process; the defaults come back first so that only IgnoreWriteSignals
  // can keep the child alive and let the write fail with EPIPE or EFBIG.
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGXFSZ, SIG_DFL);
  IgnoreWriteSignals();
  std::string message = "no failure";
  try {
    write();
  } catch (const EInOutError& failure) {
    message = failure.what();
  }
  std::fprintf(stderr, "%s\n", message.c_str());
  // _Exit ends the child without destructors or atexit handlers, so its copies of the test's
  // objects, such as the TempDir, leave the parent's files alone.
  std::_Exit(message.find(expected) != std::string::npos ? EXIT_SUCCESS : EXIT_FAILURE);
}

TEST(WriteSignals, AFailedWriteReachesTheProgramAsAnErrorInsteadOfEndingIt) {
  // The threadsafe style starts each child as a fresh run of the test program rather than a plain
  // fork, which suits the first case, where the child starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string fifoPath = dir.File("fifo.txt");
  const std::string filePath = dir.File("file.txt");
  const std::string line = "Pellwick Stopped  " + kPinnedDateTime + "\n";
  const struct {
    std::string name;
    std::function<void()> write;
    std::string expected;
  } cases[] = {
      {"a log pipe whose reader goes while the line waits",
       [&] {
         FifoWithReader fifo(fifoPath, true);
         // Should the FIFO not be set up, the case returns without a failure, and the child then
         // exits with EXIT_FAILURE.
         if (!fifo.Ready()) return;
         TAppendFile log(fifoPath);
         // Whenever the reader goes, before the write or while it waits, the write meets no reader.
         std::thread goes([&] {
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
           fifo.CloseReadEnd();
         });
         // Join joins the thread even when Write throws, and before fifo, declared earlier, is
         // destroyed, since the thread closes fifo's read end.
         struct Join {
           std::thread& thread;
           ~Join() { thread.join(); }
         } join{goes};
         log.Write(line);
       },
       "\"" + fifoPath + "\": " + std::strerror(EPIPE)},
      {"a log file at the file size limit",
       [&] {
         WriteFile(filePath, line);
         rlimit limit{};
         ::getrlimit(RLIMIT_FSIZE, &limit);
         // The soft limit equals the line's length and the file already holds one line, so the
         // first byte of the new line goes past it.
         limit.rlim_cur = line.size();
         ::setrlimit(RLIMIT_FSIZE, &limit);
         TAppendFile log(filePath);
         log.Write(line);
       },
       "\"" + filePath + "\": " + std::strerror(EFBIG)},
      {"a standard output whose reader has gone",
       [&] {
         int ends[2];
         if (::pipe(ends) != 0) return;
         ::dup2(ends[1], STDOUT_FILENO);
         ::close(ends[0]);
         // Standard output is now the write end of a pipe whose read end is closed, so writing
         // there meets no reader.
         WriteStandardOutput(line);
       },
       std::string("standard output: ") + std::strerror(EPIPE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(WriteInAFreshProgram(c.write, c.expected), testing::ExitedWithCode(EXIT_SUCCESS), "");
  }
}

using ForgedAddress = FormTest;

TEST_F(ForgedAddress, APageCannotAddALineButTheCheckKeepsItsBytes) {
  const std::string forged = "1.1.1\nFORGED";
  // The main site's address has a line feed inside; at 12 bytes it is within the 7-to-15 rule, so
  // it is taken as the address.
  ScriptedServer mainSite({{EchoPage(forged)}});
  ScriptedServer altSite({{EchoPage("22.22.22.22")}});
  WriteFile(SettingsPath(), SettingsText(10, true));
  CreateForms();
  UseLoopbackSites(*form, mainSite, altSite);
  // The count is set past 10000 so the direct call to TimerTimer finds a check due; the assertion
  // below confirms one connection to the main site.
  ElapsedMilliseconds = 10001;
  form->TimerTimer(form->Timer);
  ASSERT_EQ(mainSite.Connections(), 1) << "the tick ran a check";
  EXPECT_EQ(form->EditWANIP->Text(), forged);
  EXPECT_EQ(Access().CurrentWANIP(), forged);
  // The box and the field keep the line feed, while the log shows it as \x0A, so the page adds
  // only one line.
  EXPECT_EQ(ReadFile(LogPath()), "Pellwick Started  " + kPinnedDateTime + "\n" +
                                     "Connection Started with WAN IP : 1.1.1\\x0AFORGED " + kPinnedDateTime + "\n");
}

TEST_F(EventLog, WithoutDirectoryOrNameTheLineGoesToStandardOutput) {
  // With an empty executable directory and an empty name there is no file path, and the line goes
  // to standard output, which CaptureStdout collects.
  SetExecutableDirectory("");
  Fields("Pellwick Stopped", "", "", "", "");
  form->EditLogName->SetText("");
  testing::internal::CaptureStdout();
  Access().WriteLogIfChanged();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Pellwick Stopped  " + kPinnedDateTime + "\n");
}

}  // namespace
