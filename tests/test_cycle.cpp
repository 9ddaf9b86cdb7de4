// The one-second refresh cycle, the start/stop toggle and refresh changes, driven tick by tick.
#include <QTest>
#include <gtest/gtest.h>

#include "ScriptedServer.h"
#include "TestSupport.h"

namespace {

// Both scripted servers are fields built before each test, so every window made by the test checks
// against them.
class RefreshCycle : public FormTest {
protected:
  // A window that started logging by itself with refresh R, its sites on scripted servers.
  void StartWithRefresh(int refresh, bool autoLog = true) {
    // The settings are written before CreateForms so the window starts with them. With autoLog
    // true the window starts logging by itself.
    WriteFile(SettingsPath(), SettingsText(refresh, autoLog));
    CreateForms();
    UseLoopbackSites(*form, mainSite, altSite);
  }
  // Calling the handler directly makes each call exactly one tick, however much real time passes.
  void Tick() { form->TimerTimer(form->Timer); }
  // Runs ticks until a check happens; gives the tick's number, or 0 when none came within `limit`.
  int TicksUntilCheck(int limit) {
    // Connections on the main site count checks, since every check asks the main site first.
    for (int tick = 1; tick <= limit; ++tick) {
      const int before = mainSite.Connections();
      Tick();
      if (mainSite.Connections() != before) return tick;
    }
    return 0;
  }
  void Click() { form->ButtonStartLoggingClick(form->ButtonStartLogging); }
  std::vector<std::string> LogLines() { return Lines(ReadFile(LogPath())); }

  ScriptedServer mainSite{{{EchoPage("11.11.11.11")}}};
  ScriptedServer altSite{{{EchoPage("22.22.22.22")}}};
};

// Tick n enters with (n-1)*1000, and the bar follows, capped at 20000. Tick 22 enters at 21000 and
// checks, which leaves the counter at 1000. Tick 43 enters at 21000 again and checks. The second
// check logs nothing because the address is unchanged.
TEST_F(RefreshCycle, ChecksOnTick22ThenEvery21TicksForRefresh20) {
  StartWithRefresh(20);
  ASSERT_EQ(form->ProgressBar->Max(), 20000);
  for (int tick = 1; tick <= 43; ++tick) {
    const int entry = ElapsedMilliseconds;
    const int before = mainSite.Connections();
    Tick();
    const bool checked = mainSite.Connections() != before;
    const bool checkDue = tick == 22 || tick == 43;
    EXPECT_EQ(checked, checkDue) << "tick " << tick << " entered at " << entry;
    // A checking tick leaves the counter at 1000; any other tick adds 1000.
    const int expectedCounter = checkDue ? 1000 : entry + 1000;
    EXPECT_EQ(ElapsedMilliseconds, expectedCounter) << "tick " << tick;
    EXPECT_EQ(form->ProgressBar->Position(), std::min(expectedCounter, 20000)) << "tick " << tick;
  }
  EXPECT_EQ(form->EditWANIP->Text(), "11.11.11.11");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Pellwick Started  " + kPinnedDateTime,
                            "Connection Started with WAN IP : 11.11.11.11 " + kPinnedDateTime,
                        }))
      << "the second check found nothing new";
}

// Both windows are destroyed before the next refresh value, so one window is gone before the next
// is made.
TEST_F(RefreshCycle, FirstCheckComesOnTickRPlus2) {
  for (const int refresh : {10, 120}) {
    StartWithRefresh(refresh);
    ElapsedMilliseconds = 0;
    EXPECT_EQ(TicksUntilCheck(200), refresh + 2) << refresh;
    EXPECT_EQ(TicksUntilCheck(200), refresh + 1) << refresh;
    form.reset();
    about.reset();
  }
}

// The counter is already past any refresh, yet with the timer off the tick neither counts nor
// checks.
TEST_F(RefreshCycle, NoTickWorkWhileTheTimerIsOff) {
  StartWithRefresh(10, false);
  ElapsedMilliseconds = 50000;
  Tick();
  EXPECT_EQ(ElapsedMilliseconds, 50000);
  EXPECT_EQ(mainSite.Connections(), 0);
}

// Five ticks leave 5000, which survives the stop and start. Tick 7 enters at 11000, the same point
// at which a refresh-10 check comes from 0.
TEST_F(RefreshCycle, StopAndStartKeepTheCount) {
  StartWithRefresh(10);
  for (int i = 0; i < 5; ++i) Tick();
  Click();
  EXPECT_EQ(form->ButtonStartLogging->Caption(), "Start Logging");
  EXPECT_FALSE(form->Timer->Enabled());
  Click();
  EXPECT_EQ(form->ButtonStartLogging->Caption(), "Stop Logging");
  EXPECT_TRUE(form->Timer->Enabled());
  EXPECT_EQ(ElapsedMilliseconds, 5000);
  EXPECT_EQ(mainSite.Connections(), 0) << "starting makes no check";
  EXPECT_EQ(TicksUntilCheck(20), 7);
}

// The spin step sets the bar's maximum to the new refresh in milliseconds and lowers the position
// with it. It restarts the timer's period but keeps the counter at 30000, which is already past
// 25000, so the next tick checks.
TEST_F(RefreshCycle, ArrowChangeWhileLoggingSetsTheMaximumAndRestartsThePeriod) {
  StartWithRefresh(30);
  ElapsedMilliseconds = 30000;
  form->ProgressBar->SetPosition(30000);
  QTest::qWait(300);  // let part of the running period pass, so a fresh one shows
  const int leftOfPeriod = form->Timer->remainingTime();
  form->SpinEditRefresh->stepBy(-1);  // as the down arrow does, through the connected handler
  EXPECT_EQ(form->SpinEditRefresh->Value(), 25);
  EXPECT_EQ(form->ProgressBar->Max(), 25000);
  EXPECT_EQ(form->ProgressBar->Position(), 25000);
  EXPECT_TRUE(form->Timer->Enabled());
  EXPECT_GT(form->Timer->remainingTime(), leftOfPeriod) << "a fresh period began";
  EXPECT_EQ(ElapsedMilliseconds, 30000);
  EXPECT_EQ(TicksUntilCheck(1), 1);
}

// Stopped, the bar keeps its starting maximum of 100.
TEST_F(RefreshCycle, ArrowChangeWhileStoppedChangesNothingElse) {
  StartWithRefresh(30, false);
  form->SpinEditRefresh->stepBy(1);
  EXPECT_EQ(form->SpinEditRefresh->Value(), 35);
  EXPECT_FALSE(form->Timer->Enabled());
  EXPECT_EQ(form->ProgressBar->Max(), 100);
}

// The first check comes on tick 12 from 0, leaving 1000. After the toggle, tick 11 enters at 11000
// and checks. Each stop clears the address box. The double space in the first started line stands
// for the still-empty address.
TEST_F(RefreshCycle, ToggleLinesAndTheStartThatWritesNone) {
  StartWithRefresh(10);
  EXPECT_EQ(TicksUntilCheck(20), 12);
  Click();  // stop
  EXPECT_EQ(form->EditWANIP->Text(), "");
  Click();  // start: the address differs from the one saved before the check
  EXPECT_EQ(TicksUntilCheck(20), 11);
  EXPECT_EQ(form->EditWANIP->Text(), "11.11.11.11");
  Click();  // stop
  Click();  // start: status and address both equal what the last check saved
  EXPECT_EQ(form->EditWANIP->Text(), "");
  const std::string at = " " + kPinnedDateTime;
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Pellwick Started " + at,
                            "Connection Started with WAN IP : 11.11.11.11" + at,
                            "Pellwick Stopped " + at,
                            "Pellwick Started " + at,
                            "Connection Started with WAN IP : 11.11.11.11" + at,
                            "Pellwick Stopped " + at,
                        }));
}

// One started line exists before the click, the one written as the window came up. The click adds
// an identical second one, with the double space of an empty address.
TEST_F(RefreshCycle, StartBeforeAnyCheckWritesASecondStartedLine) {
  StartWithRefresh(10, false);
  Click();
  EXPECT_EQ(LogLines(), (std::vector<std::string>(2, "Pellwick Started  " + kPinnedDateTime)));
}

// A log name in a missing directory makes the tick's log write fail. HandleEvent returns false and
// shows one message box naming the full path. The check itself finished, with status and address
// box updated, while the bar keeps its 10000.
TEST_F(RefreshCycle, LogFailureInATickLeavesTheCheckDoneAndTheCounterAtZero) {
  StartWithRefresh(10);
  form->EditLogName->SetText("missing/log.txt");
  ElapsedMilliseconds = 11000;
  form->ProgressBar->SetPosition(10000);
  MessageBoxAnswers answers({IDOK});
  EXPECT_FALSE(Application->HandleEvent([&] { Tick(); }));
  ASSERT_EQ(answers.AskedSoFar().size(), 1u);
  EXPECT_NE(answers.AskedSoFar()[0].Text.find(dir.File("missing/log.txt")), std::string::npos);
  EXPECT_EQ(ElapsedMilliseconds, 0) << "the tick ended before counting";
  EXPECT_EQ(form->ProgressBar->Position(), 10000);
  EXPECT_EQ(Access().PreviousStatus(), "Pellwick Started");
  EXPECT_EQ(Access().CurrentStatus(), "Connection Started with WAN IP :");
  EXPECT_EQ(form->EditWANIP->Text(), "11.11.11.11");

  // The program goes on: the next tick counts from 0 again.
  form->EditLogName->SetText("MyIPsLog.txt");
  // With the log name restored, a plain tick adds 1000 to 0.
  Tick();
  EXPECT_EQ(ElapsedMilliseconds, 1000);
}

// The close failure reaches HandleEvent as one message box. Status and stored address keep their
// earlier values, the box keeps "kept", the counter is 0, and the log holds only its starting
// line.
TEST_F(RefreshCycle, FailureWhileClosingTheConnectionLeavesStatusAddressAndBox) {
  StartWithRefresh(10);
  form->IdHTTP->SetConnector(FailingCloseConnector(
      LoopbackConnector({{"main.test", mainSite.Port()}, {"alt.test", altSite.Port()}})));
  form->EditWANIP->SetText("kept");
  ElapsedMilliseconds = 11000;
  MessageBoxAnswers answers({IDOK});
  EXPECT_FALSE(Application->HandleEvent([&] { Tick(); }));
  EXPECT_EQ(answers.AskedSoFar().size(), 1u);
  EXPECT_EQ(Access().CurrentStatus(), "Pellwick Started");
  EXPECT_EQ(Access().CurrentWANIP(), "");
  EXPECT_EQ(form->EditWANIP->Text(), "kept");
  EXPECT_EQ(ElapsedMilliseconds, 0);
  EXPECT_EQ(LogLines().size(), 1u);
}

}  // namespace
