// The event log: when a line is due, what it holds, and where it goes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "LateFifoReader.h"
#include "ScriptedServer.h"
#include "TestSupport.h"
#include "platform/System.h"
#include "platform/TextFile.h"

namespace {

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
    PinnedClock pinned(c.moment);
    EXPECT_EQ(FormMainAccess{form}.DateTimeText(), c.text);
  }
  EXPECT_EQ(std::string(cases[0].text).size(), 47u);
  EXPECT_EQ(std::string(cases[2].text).size(), 56u);
}

class EventLog : public FormTest {
protected:
  void SetUp() override {
    CreateForms();
    form->EditLogName->SetText("MyIPsLog.txt");
  }
  // Sets the four fields and the address box as a caller does before asking for a line.
  void Fields(const std::string& status, const std::string& previousStatus, const std::string& address,
              const std::string& previousAddress, const std::string& box) {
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

private:
  int fd_;
};

// Writes into a pipe until it holds no more; gives how many bytes went in.
std::size_t FillPipe(int writeEnd) {
  std::size_t filled = 0;
  const char chunk[4096] = {};
  for (std::size_t size = sizeof chunk; size > 0; size /= 2) {
    ssize_t written;
    while ((written = ::write(writeEnd, chunk, size)) > 0) filled += static_cast<std::size_t>(written);
  }
  return filled;
}

TEST_F(EventLog, StartUpWritesTheFirstLineWithAnEmptyAddress) {
  EXPECT_EQ(ReadFile(LogPath()), "Pellwick Started  " + kPinnedDateTime + "\n");
}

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
    const LateFifoReader rescue(LogPath());
    failure = LogFailure();
  }
  ASSERT_TRUE(failure) << "the open waited for a reader";
  EXPECT_NE(failure->find(LogPath()), std::string::npos) << *failure;
  EXPECT_NE(failure->find(std::strerror(ENXIO)), std::string::npos) << *failure;
}

TEST_F(EventLog, AFifoWithAReaderGetsTheWholeLine) {
  const std::string line = "Pellwick Stopped  " + kPinnedDateTime + "\n";
  for (const bool pipeFull : {false, true}) {
    SCOPED_TRACE(pipeFull ? "pipe full, reader slow to empty it" : "room in the pipe");
    ReplaceLogWithFifo();
    Fields("Pellwick Stopped", "", "", "", "");
    const Descriptor readEnd(::open(LogPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(readEnd.get(), 0) << std::strerror(errno);
    // Held open to the end, so the reader never sees the end of the stream while it waits.
    const Descriptor filler(::open(LogPath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(filler.get(), 0) << std::strerror(errno);
    const std::size_t filled = pipeFull ? FillPipe(filler.get()) : 0;

    std::atomic<bool> writeOver = false;
    std::string received;
    std::thread reader([&] {
      // A late start lets the line's write find the pipe full; no result depends on how late.
      if (pipeFull) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pollfd ready{readEnd.get(), POLLIN, 0};
      while (received.size() < filled + line.size()) {
        if (::poll(&ready, 1, 100) <= 0) {
          if (writeOver) break;
          continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      }
    });
    const std::optional<std::string> failure = LogFailure();
    writeOver = true;
    reader.join();

    EXPECT_EQ(failure, std::nullopt);
    ASSERT_EQ(received.size(), filled + line.size());
    EXPECT_EQ(received.substr(filled), line);
  }
}

using ForgedAddress = FormTest;

TEST_F(ForgedAddress, APageCannotAddALineButTheCheckKeepsItsBytes) {
  const std::string forged = "1.1.1\nFORGED";
  ScriptedServer mainSite({{EchoPage(forged)}});
  ScriptedServer altSite({{EchoPage("22.22.22.22")}});
  WriteFile(SettingsPath(), SettingsText(10, true));
  CreateForms();
  UseLoopbackSites(*form, mainSite, altSite);
  ElapsedMilliseconds = 10001;
  form->TimerTimer(form->Timer);
  ASSERT_EQ(mainSite.Connections(), 1) << "the tick ran a check";
  EXPECT_EQ(form->EditWANIP->Text(), forged);
  EXPECT_EQ(Access().CurrentWANIP(), forged);
  EXPECT_EQ(ReadFile(LogPath()), "Pellwick Started  " + kPinnedDateTime + "\n" +
                                     "Connection Started with WAN IP : 1.1.1\\x0AFORGED " + kPinnedDateTime + "\n");
}

TEST_F(EventLog, WithoutDirectoryOrNameTheLineGoesToStandardOutput) {
  SetExecutableDirectory("");
  Fields("Pellwick Stopped", "", "", "", "");
  form->EditLogName->SetText("");
  testing::internal::CaptureStdout();
  Access().WriteLogIfChanged();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Pellwick Stopped  " + kPinnedDateTime + "\n");
}

}  // namespace
