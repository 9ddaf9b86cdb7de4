/*
 * RAII helpers that each change one piece of global state for a test and restore it on
 * destruction: a temporary directory, the local time source, the message box handler. FormTest
 * builds on them, pointing the executable directory at its own temporary directory and setting and
 * clearing the form globals. The free functions build files, settings text and HTTP replies for
 * scripted servers.
 */
#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ScriptedServer.h"
#include "platform/System.h"

TempDir::TempDir() {
  char pattern[] = "/tmp/pellwick-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(pattern) + "/";
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner permissions go back onto the top directory first, in case a test took them away, so
  // remove_all can empty it; errors are ignored, since a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream is checked after writing, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  // lstat, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  // A final newline adds no empty line: "a\n\nb\n" gives "a", "", "b", and empty text gives none.
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm moment{};
  moment.tm_year = year - 1900;
  moment.tm_mon = month - 1;
  moment.tm_mday = day;
  moment.tm_hour = hour;
  moment.tm_min = minute;
  moment.tm_sec = second;
  // The weekday of a civil date, independent of the time zone.
  std::tm noon = moment;
  noon.tm_hour = 12;
  const std::time_t t = timegm(&noon);
  std::tm utc{};
  gmtime_r(&t, &utc);
  moment.tm_wday = utc.tm_wday;
  return moment;
}

PinnedClock::PinnedClock(std::tm moment) {
  SetLocalTimeSource([moment] { return moment; });
}

PinnedClock::~PinnedClock() { SetLocalTimeSource(nullptr); }

MessageBoxAnswers::MessageBoxAnswers(std::vector<int> answers) : answers_(std::move(answers)) {
  previous_ = Application->SetMessageBoxHandler([this](const std::string& text, const std::string& caption, int flags) {
    asked_.push_back({text, caption, flags});
    // Past the end of the list the last answer repeats: answers {1, 2} give 1, 2, 2 for the first,
    // second and third question.
    const std::size_t index = std::min(asked_.size(), answers_.size()) - 1;
    return answers_[index];
  });
}

MessageBoxAnswers::~MessageBoxAnswers() { Application->SetMessageBoxHandler(previous_); }

FormTest::FormTest() : clock(LocalTime(2009, 5, 17, 15, 4, 5)) {
  // ExecutableDirectory() now returns the temporary directory, which then gets a copy of the icon
  // file.
  SetExecutableDirectory(dir.Path());
  WriteFile(dir.File("icon.ico"), ReadFile(std::string(PELLWICK_ASSETS_DIR) + "icon.ico"));
  ElapsedMilliseconds = 0;
}

FormTest::~FormTest() {
  TTrayIcon::SetAvailabilitySource(nullptr);
  // about goes before form, the reverse of creation, and the globals are cleared so no later test
  // finds a destroyed form.
  about.reset();
  form.reset();
  FormMain = nullptr;
  FormAbout = nullptr;
  ElapsedMilliseconds = 0;
}

void FormTest::CreateForms() {
  form = std::make_unique<TFormMain>();
  FormMain = form.get();
  about = std::make_unique<TFormAbout>(form.get());  // as the application creates it
  FormAbout = about.get();
}

void FormTest::SetTrayAvailable(bool available) {
  TTrayIcon::SetAvailabilitySource([available] { return available; });
}

std::string HttpReply(const std::string& statusLine, const std::string& body) {
  // HttpReply("HTTP/1.1 200 OK", "hi") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi".
  return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string EchoPage(const std::string& address) {
  return HttpReply("HTTP/1.1 200 OK", "<html><head><title>My IP is " + address + "</title></head></html>");
}

std::string SettingsText(int refresh, bool autoLog, const std::string& logName) {
  return "[Settings]\nRefreshEvery=" + std::to_string(refresh) + "\nAutoLog=" + (autoLog ? "-1" : "0") +
         "\nLogFilename=" + logName +
         "\nwww1=main.test\nstartparse1=#<title>My IP is #\nendparse1=#</title>#\n"
         "www2=alt.test\nstartparse2=#<title>My IP is #\nendparse2=#</title>#\n";
}

void UseLoopbackSites(TFormMain& form, const ScriptedServer& main, const ScriptedServer& alt) {
  form.IdHTTP->SetConnector(LoopbackConnector({{"main.test", main.Port()}, {"alt.test", alt.Port()}}));
}
