// Shared pieces of the tests: temporary directories, files, a pinned clock, answered message boxes,
// and access to the main window's private routines and fields.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "platform/Application.h"

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }  // ends with "/"
  std::string File(const std::string& name) const { return path_ + name; }

private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

// A local time, as the clock gives it (weekday worked out from the date).
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second);

// Pins the clock for its lifetime.
class PinnedClock {
public:
  explicit PinnedClock(std::tm moment);
  ~PinnedClock();
};

// Answers every message box with the next answer (the last repeats) and records what was asked.
class MessageBoxAnswers {
public:
  struct Asked {
    std::string Text;
    std::string Caption;
    int Flags;
  };
  explicit MessageBoxAnswers(std::vector<int> answers = {IDOK});
  ~MessageBoxAnswers();
  const std::vector<Asked>& AskedSoFar() const { return asked_; }

private:
  std::vector<int> answers_;
  std::vector<Asked> asked_;
  TApplication::TMessageBoxHandler previous_;
};

// The private routines and fields of the main window, for tests.
struct FormMainAccess {
  TFormMain& form;
  std::string ValidateAddress(const std::string& text) { return form.ValidateAddress(text); }
  std::string ExtractAddress(const std::string& page, const std::string& start, const std::string& stop) {
    return form.ExtractAddress(page, start, stop);
  }
  std::string StripMarkerDelimiters(const std::string& text) { return form.StripMarkerDelimiters(text); }
  std::string FetchSiteAddress(const std::string& site, const std::string& start, const std::string& stop) {
    return form.FetchSiteAddress(site, start, stop);
  }
  std::string CheckWANIP() { return form.CheckWANIP(); }
  void WriteLogIfChanged() { form.WriteLogIfChanged(); }
  std::string DateTimeText() { return form.DateTimeText(); }
  void SaveSettings() { form.SaveSettings(); }
  void LoadSettings() { form.LoadSettings(); }
  std::string& CurrentWANIP() { return form.CurrentWANIP; }
  std::string& PreviousWANIP() { return form.PreviousWANIP; }
  std::string& CurrentStatus() { return form.CurrentStatus; }
  std::string& PreviousStatus() { return form.PreviousStatus; }
};

// A main window and its child, the About window, living in a temporary executable's directory, with
// the clock pinned at 15:04:05 on 17 May 2009 and the tick counter back at 0. Windows are created by
// CreateForms, so a test can lay out files first.
class FormTest : public ::testing::Test {
protected:
  FormTest();
  ~FormTest() override;

  void CreateForms();
  // Decides whether the desktop offers a system tray, until the test ends (offscreen has none).
  void SetTrayAvailable(bool available);
  FormMainAccess Access() { return FormMainAccess{*form}; }
  std::string LogPath() const { return dir.File("MyIPsLog.txt"); }
  std::string SettingsPath() const { return dir.File("PellwickSettings.ini"); }

  TempDir dir;
  PinnedClock clock;
  std::unique_ptr<TFormMain> form;
  std::unique_ptr<TFormAbout> about;
};

// The log line's date and time at the pinned moment.
inline const std::string kPinnedDateTime = "Date: 2009 05 17 [May Sunday] Time: 03:04:05 PM";

class ScriptedServer;

// Scripted replies of an address-echo site that shows `address` in its page title.
std::string EchoPage(const std::string& address);
std::string HttpReply(const std::string& statusLine, const std::string& body);

// A settings file whose two sites are "main.test" and "alt.test", both showing the address between
// "<title>My IP is " and "</title>".
std::string SettingsText(int refresh, bool autoLog, const std::string& logName = "MyIPsLog.txt");
// Sends the window's requests for "main.test" and "alt.test" to the two scripted servers.
void UseLoopbackSites(TFormMain& form, const ScriptedServer& main, const ScriptedServer& alt);
