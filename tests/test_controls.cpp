// The controls' own rules that the program rests on, on real widgets.
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/System.h"

namespace {

class Controls : public FormTest {
protected:
  void SetUp() override { CreateForms(); }
};

TEST_F(Controls, SpinEditHoldsEveryValueToItsRange) {
  TSpinEdit& spin = *form->SpinEditRefresh;
  EXPECT_EQ(spin.Value(), 10) << "a missing settings file reads as 0, held to the minimum";
  const std::pair<int32_t, int32_t> cases[] = {{0, 10}, {5, 10}, {20, 20}, {45, 45}, {120, 120}, {500, 120}, {-7, 10}};
  for (const auto& [given, held] : cases) {
    spin.SetValue(given);
    EXPECT_EQ(spin.Value(), held) << given;
  }
}

TEST_F(Controls, SpinEditStartsAt20FromItsDescription) {
  Ui::TFormMain description;
  QWidget host;
  description.setupUi(&host);
  EXPECT_EQ(description.SpinEditRefresh->Value(), 20);
  EXPECT_EQ(description.SpinEditRefresh->minimum(), 10);
  EXPECT_EQ(description.SpinEditRefresh->maximum(), 120);
  EXPECT_EQ(description.SpinEditRefresh->singleStep(), 5);
}

TEST_F(Controls, SpinEditChangeEventOnlyForArrowStepsThatMove) {
  TSpinEdit& spin = *form->SpinEditRefresh;
  QSignalSpy changes(&spin, &TSpinEdit::UserChanged);
  spin.SetValue(115);
  EXPECT_EQ(changes.count(), 0) << "a value set by code is no user change";
  spin.stepBy(1);
  EXPECT_EQ(spin.Value(), 120);
  EXPECT_EQ(changes.count(), 1);
  spin.stepBy(1);
  EXPECT_EQ(spin.Value(), 120);
  EXPECT_EQ(changes.count(), 1) << "an arrow at the bound leaves the value where it was";
  spin.stepBy(-1);
  EXPECT_EQ(spin.Value(), 115);
  EXPECT_EQ(changes.count(), 2);
  spin.SetValue(10);
  spin.stepBy(-1);
  EXPECT_EQ(changes.count(), 2);
}

TEST_F(Controls, TypingChangesNeitherTheSpinEditNorTheAddressBox) {
  form->show();
  TSpinEdit& spin = *form->SpinEditRefresh;
  spin.SetValue(30);
  QSignalSpy changes(&spin, &TSpinEdit::UserChanged);
  spin.setFocus();
  QTest::keyClicks(&spin, "55");
  QTest::keyClick(&spin, Qt::Key_Backspace);
  EXPECT_EQ(spin.Value(), 30);
  EXPECT_EQ(changes.count(), 0);

  form->EditWANIP->SetText("1.2.3.4");
  QTest::keyClicks(form->EditWANIP, "99");
  QTest::keyClick(form->EditWANIP, Qt::Key_Backspace);
  EXPECT_EQ(form->EditWANIP->Text(), "1.2.3.4");
}

TEST_F(Controls, ProgressBarHoldsItsPositionWithinTheRange) {
  TProgressBar& bar = *form->ProgressBar;
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  bar.SetPosition(150);
  EXPECT_EQ(bar.Position(), 100) << "above the maximum shows full";
  bar.SetPosition(-5);
  EXPECT_EQ(bar.Position(), 0);
  bar.SetMax(30000);
  bar.SetPosition(21000);
  EXPECT_EQ(bar.Position(), 21000);
  bar.SetMax(20000);
  EXPECT_EQ(bar.Position(), 20000) << "lowering the maximum below the position lowers the position";
  bar.SetMax(25000);
  EXPECT_EQ(bar.Position(), 20000);
}

TEST_F(Controls, TimerStartsAFreshPeriodOnlyWhenSwitchedOn) {
  TTimer& timer = *form->Timer;
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000);
  EXPECT_EQ(timer.timerType(), Qt::PreciseTimer) << "a coarse timer may tick up to 50 ms early or late";
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  QTest::qWait(300);
  const int left = timer.remainingTime();
  timer.SetEnabled(true);
  EXPECT_LE(timer.remainingTime(), left) << "switching it on again must not restart the period";
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
  timer.SetEnabled(true);
  EXPECT_GT(timer.remainingTime(), left) << "on after off starts a fresh period";
  EXPECT_EQ(timer.timerType(), Qt::PreciseTimer);
  timer.SetEnabled(false);
}

TEST_F(Controls, EditBoxGivesBackItsBytesExactly) {
  const std::string latin1 = "caf\xe9 \xff";
  form->EditWWW1->SetText(latin1);
  EXPECT_EQ(form->EditWWW1->Text(), latin1);
  form->EditWWW1->setText("typed");
  EXPECT_EQ(form->EditWWW1->Text(), "typed");
  const std::string long_text(40000, 'x');
  form->EditWWW1->SetText(long_text);
  EXPECT_EQ(form->EditWWW1->Text(), long_text);
}

TEST(ExecutableDirectory, IsThePathUpToItsLastSeparatorWhenAbsolute) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/local/bin/pellwick", "/usr/local/bin/"},
      {"/pellwick", "/"},
      {"/opt/a:b/pellwick", "/opt/a:b/"},
      {"/opt/odd\\name", "/opt/odd\\"},
      {"/opt/dir/name:x", "/opt/dir/name:"},
      {"relative/pellwick", ""},
      {"", ""},
  };
  for (const auto& [path, directory] : cases) EXPECT_EQ(DirectoryFromExecutablePath(path), directory) << path;
}

}  // namespace
