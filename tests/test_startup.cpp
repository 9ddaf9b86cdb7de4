// Start-up, the close question, "Set Defaults", the tray round trip and the About window.
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "Capabilities.h"
#include "DefaultSites.h"
#include "ScriptedServer.h"
#include "TestSupport.h"

namespace {

class StartUp : public FormTest {
protected:
  // Reads a file from the test directory and splits it into lines.
  std::vector<std::string> LinesOf(const std::string& name) { return Lines(ReadFile(dir.File(name))); }
  // Asks the window to close as its close box does; gives whether it closed.
  bool CloseBox() {
    // The window must be shown first, or isVisible would be false even if the close were refused.
    form->show();
    form->close();
    return !form->isVisible();
  }
  // The pinned time keeps the stamped log lines fixed. The two blanks between the word and the
  // time are part of the expected text.
  const std::string started = "Pellwick Started  " + kPinnedDateTime;
  const std::string stopped = "Pellwick Stopped  " + kPinnedDateTime;
};

// Without a settings file, start-up writes only the start line, leaves logging off with the bar
// range at 0..100, and does not create a settings file.
TEST_F(StartUp, WithoutSettingsFileLogsStartAndStaysStopped) {
  CreateForms();
  EXPECT_EQ(LinesOf("MyIPsLog.txt"), std::vector<std::string>{started});
  EXPECT_EQ(form->ButtonStartLogging->Caption(), "Start Logging");
  EXPECT_FALSE(form->Timer->Enabled());
  EXPECT_EQ(form->ProgressBar->Min(), 0);
  EXPECT_EQ(form->ProgressBar->Max(), 100);
  EXPECT_FALSE(FileExists(SettingsPath()));
  EXPECT_EQ(form->TrayIcon->Hint(), "Pellwick");
  EXPECT_FALSE(form->TrayIcon->Visible());
  EXPECT_EQ(ElapsedMilliseconds, 0);
}

// 45 seconds give a bar maximum of 45000, so the range is counted in milliseconds.
TEST_F(StartUp, AutomaticLoggingWithAnotherLogFile) {
  WriteFile(SettingsPath(), SettingsText(45, true, "other.log"));
  CreateForms();
  // The start line goes to MyIPsLog.txt because it is written before other.log is read from the
  // settings.
  EXPECT_EQ(LinesOf("MyIPsLog.txt"), std::vector<std::string>{started}) << "written before the settings are read";
  EXPECT_EQ(form->ButtonStartLogging->Caption(), "Stop Logging");
  EXPECT_TRUE(form->Timer->Enabled());
  EXPECT_EQ(form->ProgressBar->Min(), 0);
  EXPECT_EQ(form->ProgressBar->Max(), 45000);
  EXPECT_EQ(form->EditWANIP->Text(), "");

  // Clicking the button while logging stops it; the stop line goes to other.log, and MyIPsLog.txt
  // keeps its single line.
  form->ButtonStartLoggingClick(form->ButtonStartLogging);
  EXPECT_EQ(LinesOf("other.log"), std::vector<std::string>{stopped});
  EXPECT_EQ(LinesOf("MyIPsLog.txt").size(), 1u);
}

// Answering No cancels the close completely: the address box, the log, the settings file and the
// timer are all left as they were.
TEST_F(StartUp, CloseAnsweredNoChangesNothing) {
  WriteFile(SettingsPath(), SettingsText(45, true));
  CreateForms();
  form->EditWANIP->SetText("11.11.11.11");
  MessageBoxAnswers answers({IDNO});
  EXPECT_FALSE(CloseBox());
  ASSERT_EQ(answers.AskedSoFar().size(), 1u);
  EXPECT_EQ(answers.AskedSoFar()[0].Text, "Are you sure that you want to exit?");
  EXPECT_EQ(answers.AskedSoFar()[0].Caption, "Exit");
  EXPECT_EQ(answers.AskedSoFar()[0].Flags, 36);
  EXPECT_EQ(form->EditWANIP->Text(), "11.11.11.11");
  EXPECT_EQ(LinesOf("MyIPsLog.txt"), std::vector<std::string>{started});
  EXPECT_EQ(ReadFile(SettingsPath()), SettingsText(45, true));
  EXPECT_TRUE(form->Timer->Enabled());
}

// The order is: clear the address box, write the stop line, then save. The save writes ten lines,
// with RefreshEvery=30 coming from the defaults.
TEST_F(StartUp, CloseAnsweredYesLogsTheStopThenSavesTheSettings) {
  CreateForms();
  form->ButtonDefaultClick(form->ButtonDefault);
  form->EditWANIP->SetText("11.11.11.11");
  MessageBoxAnswers answers({IDYES});
  EXPECT_TRUE(CloseBox());
  EXPECT_EQ(form->EditWANIP->Text(), "");
  EXPECT_EQ(LinesOf("MyIPsLog.txt"), (std::vector<std::string>{started, stopped}));
  EXPECT_EQ(Lines(ReadFile(SettingsPath())).size(), 10u);
  EXPECT_EQ(Lines(ReadFile(SettingsPath()))[1], "RefreshEvery=30");
}

// A stop by the button and the confirmed exit each write a stop line, so the log ends with two.
TEST_F(StartUp, StopThenConfirmedExitWritesTwoStoppedLines) {
  WriteFile(SettingsPath(), SettingsText(10, true));
  CreateForms();
  form->ButtonStartLoggingClick(form->ButtonStartLogging);
  MessageBoxAnswers answers({IDYES});
  EXPECT_TRUE(CloseBox());
  EXPECT_EQ(LinesOf("MyIPsLog.txt"), (std::vector<std::string>{started, stopped, stopped}));
}

// The log sits in a directory that does not exist, so writing the stop line fails; the second
// answer dismisses the error. The address box was cleared before the failure, but the save after
// it never runs, so the window stays open with the timer on.
TEST_F(StartUp, FailedStopLineKeepsTheWindowOpenAndTheSettingsUnwritten) {
  WriteFile(SettingsPath(), SettingsText(10, true, "missing/log.txt"));
  CreateForms();
  form->EditWANIP->SetText("11.11.11.11");
  MessageBoxAnswers answers({IDYES, IDOK});
  EXPECT_FALSE(CloseBox());
  ASSERT_EQ(answers.AskedSoFar().size(), 2u);
  EXPECT_EQ(answers.AskedSoFar()[1].Caption, "Error");
  EXPECT_NE(answers.AskedSoFar()[1].Text.find("missing/log.txt"), std::string::npos);
  EXPECT_EQ(form->EditWANIP->Text(), "") << "what was done stays done";
  EXPECT_EQ(ReadFile(SettingsPath()), SettingsText(10, true, "missing/log.txt"));
  EXPECT_TRUE(form->Timer->Enabled());
}

// Root may write any file, but a file without a write bit was made read-only on purpose.
TEST_F(StartUp, ConfirmedExitLeavesAReadOnlySettingsFileAsItIsEvenForRoot) {
  const std::string before = SettingsText(45, true);
  // The root pass runs only when the process has CAP_DAC_OVERRIDE; the owner pass always runs.
  for (const bool asRoot : {false, true}) {
    SCOPED_TRACE(asRoot ? "root" : "the file's owner");
    if (asRoot && !HasCapability(CAP_DAC_OVERRIDE)) continue;  // the suite does not run as root
    // Deleting the log lets each pass expect exactly one start line and one stop line.
    std::remove(LogPath().c_str());
    WriteFile(SettingsPath(), before);
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0444), 0);
    CreateForms();
    form->ButtonDefaultClick(form->ButtonDefault);
    MessageBoxAnswers answers({IDYES, IDOK});
    bool closed = false;
    {
      // In the owner pass the object is alive only around the close, so the write is attempted
      // without CAP_DAC_OVERRIDE.
      std::optional<WithoutCapabilities> user;
      if (!asRoot) user.emplace({CAP_DAC_OVERRIDE});
      closed = CloseBox();
    }
    struct stat info {};
    ASSERT_EQ(stat(SettingsPath().c_str(), &info), 0);
    // Only the permission bits are compared; the save must not change the mode in either pass.
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_FALSE(closed);
    ASSERT_EQ(answers.AskedSoFar().size(), 2u);
    EXPECT_EQ(answers.AskedSoFar()[1].Caption, "Error");
    const std::string& text = answers.AskedSoFar()[1].Text;
    EXPECT_NE(text.find(SettingsPath()), std::string::npos) << text;
    // Even as root, the error text carries the standard message for EACCES.
    EXPECT_NE(text.find(std::strerror(EACCES)), std::string::npos) << text;
    EXPECT_EQ(ReadFile(SettingsPath()), before) << "left byte for byte";
    // The stop line is written before the save fails, so it is still in the log.
    EXPECT_EQ(LinesOf("MyIPsLog.txt"), (std::vector<std::string>{started, stopped}));
  }
}

// A directory at the log path makes the start line fail. After a single message, the settings
// still load and logging starts.
TEST_F(StartUp, UnwritableStartUpLineIsReportedAndStartUpGoesOn) {
  ASSERT_EQ(mkdir(LogPath().c_str(), 0755), 0);  // a directory where the log file should be
  WriteFile(SettingsPath(), SettingsText(45, true, "other.log"));
  MessageBoxAnswers answers({IDOK});
  CreateForms();
  ASSERT_EQ(answers.AskedSoFar().size(), 1u);
  EXPECT_NE(answers.AskedSoFar()[0].Text.find(LogPath()), std::string::npos);
  EXPECT_EQ(form->EditWWW1->Text(), "main.test");
  EXPECT_EQ(form->ButtonStartLogging->Caption(), "Stop Logging");
  EXPECT_TRUE(form->Timer->Enabled());
}

// Without the icon file, a message naming its path goes to stderr, and the tray icon still has a
// picture.
TEST_F(StartUp, MissingTrayPictureDoesNotStopStartUp) {
  std::remove(dir.File("icon.ico").c_str());
  testing::internal::CaptureStderr();
  CreateForms();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(dir.File("icon.ico")), std::string::npos) << said;
  EXPECT_FALSE(form->TrayIcon->icon().isNull());
  EXPECT_EQ(LinesOf("MyIPsLog.txt"), std::vector<std::string>{started});
}

TEST_F(StartUp, SetDefaultsFillsTheControlsAndTouchesNothingElse) {
  for (const bool logging : {true, false}) {
    WriteFile(SettingsPath(), SettingsText(120, logging));
    std::remove(LogPath().c_str());
    CreateForms();
    // The elapsed time and the bar position are set by hand, so the test can show whether Set
    // Defaults resets them.
    ElapsedMilliseconds = 50000;
    form->ProgressBar->SetPosition(50000);
    // Counts UserChanged signals; setting the refresh value through Set Defaults must not raise
    // one.
    QSignalSpy refreshChanges(form->SpinEditRefresh, &TSpinEdit::UserChanged);
    const int remaining = form->Timer->remainingTime();
    const std::string settingsBefore = ReadFile(SettingsPath());

    form->ButtonDefaultClick(form->ButtonDefault);
    // The second click shows that a repeated Set Defaults gives the same result.
    form->ButtonDefaultClick(form->ButtonDefault);

    EXPECT_EQ(form->SpinEditRefresh->Value(), 30);
    EXPECT_TRUE(form->CheckBoxAutomaticLogging->Checked());
    EXPECT_EQ(form->EditLogName->Text(), "MyIPsLog.txt");
    EXPECT_EQ(form->EditWWW1->Text(), kDefaultSite1Host);
    EXPECT_EQ(form->EditStartParse1->Text(), "#<title>Find My IP Address : #");
    EXPECT_EQ(form->EditEndParse1->Text(), "#</title>#");
    EXPECT_EQ(form->EditWWW2->Text(), kDefaultSite2Host);
    EXPECT_EQ(form->EditStartParse2->Text(), "#<title>My ip address is #");
    EXPECT_EQ(form->EditEndParse2->Text(), "# The quick#");
    EXPECT_EQ(form->ProgressBar->Max(), 30000);
    // Logging set the range to 0..120000 at start-up, so the bar stood at 50000 and is now held at
    // the new maximum; stopped, the range was 0..100 and the bar stood full at 100.
    EXPECT_EQ(form->ProgressBar->Position(), logging ? 30000 : 100);
    EXPECT_EQ(refreshChanges.count(), 0);
    EXPECT_EQ(form->Timer->Enabled(), logging);
    if (logging) {
      // The remaining time can only have gone down, because Set Defaults does not restart the
      // timer's period.
      EXPECT_LE(form->Timer->remainingTime(), remaining) << "the period was not restarted";
    }
    EXPECT_EQ(form->ButtonStartLogging->Caption(), logging ? "Stop Logging" : "Start Logging");
    EXPECT_EQ(ElapsedMilliseconds, 50000);
    // The status, the settings file and the log stay as they were: Set Defaults only fills the
    // controls.
    EXPECT_EQ(Access().CurrentStatus(), "Pellwick Started");
    EXPECT_EQ(ReadFile(SettingsPath()), settingsBefore);
    EXPECT_EQ(LinesOf("MyIPsLog.txt").size(), 1u);
  }
}

// Hiding to the tray and coming back leaves logging, the address, the refresh value and the log
// unchanged.
TEST_F(StartUp, HideToTrayAndBackChangesOnlyWhatIsVisible) {
  SetTrayAvailable(true);
  WriteFile(SettingsPath(), SettingsText(45, true));
  CreateForms();
  form->show();
  form->EditWANIP->SetText("11.11.11.11");
  form->ButtonHideToTrayClick(form->ButtonHideToTray);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->TrayIcon->Visible());
  EXPECT_TRUE(form->Timer->Enabled());

  form->TrayIconClick(form->TrayIcon);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->TrayIcon->Visible());
  EXPECT_TRUE(form->Timer->Enabled());
  EXPECT_EQ(form->ButtonStartLogging->Caption(), "Stop Logging");
  EXPECT_EQ(form->EditWANIP->Text(), "11.11.11.11");
  EXPECT_EQ(form->SpinEditRefresh->Value(), 45);
  EXPECT_EQ(LinesOf("MyIPsLog.txt").size(), 1u);
}

TEST_F(StartUp, WithoutATrayHideToTrayMinimisesTheWindowInstead) {
  WriteFile(SettingsPath(), SettingsText(45, true));
  CreateForms();
  form->show();
  // Asked at every click: a tray host may come or go while the program runs.
  for (const bool trayThere : {false, true, false}) {
    SCOPED_TRACE(trayThere ? "with a tray" : "without a tray");
    // The tray is switched before each click, and the click must follow the current state.
    SetTrayAvailable(trayThere);
    form->ButtonHideToTrayClick(form->ButtonHideToTray);
    EXPECT_EQ(form->TrayIcon->Visible(), trayThere);
    EXPECT_EQ(form->isVisible(), !trayThere) << "a minimised window stays in the task bar";
    EXPECT_EQ(form->isMinimized(), !trayThere);
    EXPECT_TRUE(form->Timer->Enabled()) << "checks go on while the window is away";

    if (trayThere)
      form->TrayIconClick(form->TrayIcon);
    else
      form->setWindowState(Qt::WindowNoState);  // as the task bar brings it back
    EXPECT_TRUE(form->isVisible() && !form->isMinimized());
    EXPECT_FALSE(form->TrayIcon->Visible());
  }
}

TEST_F(StartUp, ATrayThatGoesWhileTheWindowIsInItGivesTheWindowBack) {
  WriteFile(SettingsPath(), SettingsText(45, true));
  for (const bool trayStays : {true, false}) {
    SCOPED_TRACE(trayStays ? "the tray stays" : "the tray goes");
    CreateForms();
    int asked = 0;
    bool trayThere = true;
    // Counts every check of the tray, so the test can tell when the tray is being watched.
    TTrayIcon::SetAvailabilitySource([&] {
      ++asked;
      return trayThere;
    });
    QSignalSpy ticks(form->Timer, &QTimer::timeout);
    // Waits for three timer ticks, up to 20 seconds, and returns how many tray checks happened in
    // that time.
    const auto askedOverThreeTicks = [&] {
      asked = 0;
      ticks.clear();
      EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 3; }, 20000));
      return asked;
    };
    form->show();
    // The place is noted, so the test can check that the window comes back where it was.
    const QPoint place = form->pos();
    EXPECT_EQ(askedOverThreeTicks(), 0) << "nothing watches the tray while the window is on screen";

    form->ButtonHideToTrayClick(form->ButtonHideToTray);
    ASSERT_FALSE(form->isVisible());
    asked = 0;
    // The change comes after the hide, so only the watching done while the window is hidden can
    // notice it.
    trayThere = trayStays;
    if (trayStays) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return asked >= 2; }, 20000)) << "the tray is watched while the icon is in it";
      EXPECT_FALSE(form->isVisible());
      EXPECT_TRUE(form->TrayIcon->Visible());
      EXPECT_TRUE(form->Timer->Enabled());
      form->TrayIconClick(form->TrayIcon);
    } else {
      // When the tray goes, the window must come back by itself, without a click.
      EXPECT_TRUE(QTest::qWaitFor([&] { return form->isVisible(); }, 20000)) << "the window never came back";
    }
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
    EXPECT_EQ(form->pos(), place);
    EXPECT_FALSE(form->TrayIcon->Visible());
    EXPECT_TRUE(form->Timer->Enabled());

    // A tray that comes back, or goes again, changes nothing once the window is on screen.
    trayThere = !trayThere;
    EXPECT_EQ(askedOverThreeTicks(), 0);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon->Visible());
  }
}

TEST_F(StartUp, AboutIsAModalChildOfTheMainWindowWithACloseBoxOnly) {
  CreateForms();
  form->show();
  bool seen = false;
  // The single shot runs inside the modal loop of ButtonAboutClick, which returns only after About
  // closes; the close click at the end is what lets that call return.
  QTimer::singleShot(0, [&] {
    seen = about->isVisible() && about->isModal();
    EXPECT_EQ(about->parentWidget(), form.get());
    EXPECT_TRUE(about->windowHandle() != nullptr && about->windowHandle()->transientParent() == form->windowHandle())
        << "the window manager keeps About with the main window, not with a hidden window of the toolkit";
    const Qt::WindowFlags flags = about->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(about->minimumSize(), about->maximumSize()) << "fixed size";
    about->ButtonCloseClick(about->ButtonClose);
  });
  form->ButtonAboutClick(form->ButtonAbout);
  EXPECT_TRUE(seen);
}

TEST_F(StartUp, AboutMinimisedTakesTheMainWindowAlongAndComesBackWithIt) {
  CreateForms();
  form->show();
  bool stillModal = false;
  QTimer::singleShot(0, [&] {
    // Minimised by a window manager that offers it all the same: the main window, which takes no
    // input while About is open, must not stay on screen alone.
    about->setWindowState(Qt::WindowMinimized);
    // Minimising About must take the main window along with it.
    EXPECT_TRUE(form->isMinimized());
    // The task bar brings the main window back; About comes with it, still modal.
    form->setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(about->isMinimized());
    stillModal = about->isVisible() && about->isModal();
    about->ButtonCloseClick(about->ButtonClose);
  });
  form->ButtonAboutClick(form->ButtonAbout);  // returns once the About window has closed
  EXPECT_TRUE(stillModal);
  EXPECT_FALSE(about->isVisible());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
}

TEST_F(StartUp, AboutIsShownModallyAndClosedByItsButtonOrCloseBox) {
  CreateForms();
  form->show();
  const std::vector<std::string> expected = {
      "Pellwick is a free utility that checks and stores in a file your wan ip ",
      "You need a server that gives to you your wan ip.",
      std::string("By default  ") + kDefaultSite1Host + " and " + kDefaultSite2Host + " are used.",
      "",
      "Usage : Just run Pellwick.",
      "Your information will be saved at the MyIPsLog.txt file.",
      "",
      std::string("If for any reason ") + kDefaultSite1ShortName + " or " + kDefaultSite2ShortName +
          " you can change them with ",
      "another web service that gives to you your wan ip. Just change the ",
      "WEBSITE, Start parse at and Stop parse at.",
      "",
      "Example :",
      "WEBSITE: www.whatismyip.example (hypothetical example)",
      "Now go to www.whatismyip.example which finds your wan ip and load it on firefox.",
      "Press view - page source at firefox. Now locate the ip in that text file.",
      "For example : mpla mpla : 11.11.11.11 <br><br> ...",
      "The Start parse value should be : #mpla mpla : #",
      "Stop parse at value should be : # <br><br>#",
      "Please pay attention at the spaces !",
      std::string("Anyway ") + kDefaultSite1ShortName + " and " + kDefaultSite2ShortName +
          " work fine for me for years.",
      "Enjoy!",
  };
  // One pass closes About with its Close button and one with its close box; both must end the
  // modal display.
  for (const bool byCloseBox : {false, true}) {
    bool seenModal = false;
    QTimer::singleShot(0, [&] {
      seenModal = about->isVisible() && about->isModal();
      EXPECT_EQ(Lines(about->Memo1->toPlainText().toStdString()), expected);
      EXPECT_TRUE(about->Memo1->isReadOnly());
      if (byCloseBox)
        about->close();
      else
        about->ButtonCloseClick(about->ButtonClose);
    });
    form->ButtonAboutClick(form->ButtonAbout);  // returns once the About window has closed
    EXPECT_TRUE(seenModal);
    EXPECT_FALSE(about->isVisible());
  }
  EXPECT_EQ(about->windowTitle().toStdString(), "About");
  EXPECT_EQ(about->Label2->text().toStdString(), "Pellwick version 1.0");
  // The label's place and size are fixed at 392 by 14 at the top left.
  EXPECT_EQ(about->Label2->geometry(), QRect(0, 0, 392, 14));
  EXPECT_EQ(about->ButtonClose->text().toStdString(), "Close");
}

TEST_F(StartUp, AboutIsClosedByReturnOrEnterOnItsCloseButton) {
  CreateForms();
  form->show();
  // Return, and Enter from the keypad, both pressed on the focused Close button.
  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Return, Qt::NoModifier},
                                                            {Qt::Key_Enter, Qt::KeypadModifier}};
  for (const auto& [key, modifiers] : keys) {
    bool seenModal = false;
    bool closedByKey = false;
    QTimer::singleShot(0, [&] {
      seenModal = about->isVisible() && about->isModal();
      // The focus is set first, so the key goes to the Close button.
      about->ButtonClose->setFocus();
      QTest::keyClick(about->ButtonClose, key, modifiers);
      closedByKey = !about->isVisible();
      // Else the modal display would wait for ever.
      if (!closedByKey) about->close();
    });
    form->ButtonAboutClick(form->ButtonAbout);  // returns once the About window has closed
    EXPECT_TRUE(seenModal);
    EXPECT_TRUE(closedByKey) << QKeySequence(key).toString().toStdString();
    EXPECT_FALSE(about->isVisible());
  }
}

}  // namespace
