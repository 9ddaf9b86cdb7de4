// The controls' own rules that the program rests on, on real widgets.
#include <QApplication>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>

#include "TestSupport.h"
#include "platform/System.h"

namespace {

// No settings file is written, so the window starts from missing values.
class Controls : public FormTest {
protected:
  void SetUp() override { CreateForms(); }
};

// SetValue clamps into 10..120. Values below 10 (0, 5, -7) give 10, 500 gives 120, and values in
// range are kept as given.
TEST_F(Controls, SpinEditHoldsEveryValueToItsRange) {
  TSpinEdit& spin = *form->SpinEditRefresh;
  EXPECT_EQ(spin.Value(), 10) << "a missing settings file reads as 0, held to the minimum";
  const std::pair<int32_t, int32_t> cases[] = {{0, 10}, {5, 10}, {20, 20}, {45, 45}, {120, 120}, {500, 120}, {-7, 10}};
  for (const auto& [given, held] : cases) {
    spin.SetValue(given);
    EXPECT_EQ(spin.Value(), held) << given;
  }
}

// The window description is built on its own, without TFormMain, to read the spin box's designed
// start value, range and step, which loaded settings would otherwise overwrite.
TEST_F(Controls, SpinEditStartsAt20FromItsDescription) {
  Ui::TFormMain description;
  QWidget host;
  description.setupUi(&host);
  EXPECT_EQ(description.SpinEditRefresh->Value(), 20);
  EXPECT_EQ(description.SpinEditRefresh->minimum(), 10);
  EXPECT_EQ(description.SpinEditRefresh->maximum(), 120);
  EXPECT_EQ(description.SpinEditRefresh->singleStep(), 5);
}

// Trace: 115 stepped up by 5 gives 120 and one signal. At 120 it stays put with no signal.
// Stepping down gives 115 and the second signal. From 10 a down step stays at 10, so the count
// remains two.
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

// The inputs a user has for the spin box, each sent through the real widget as the toolkit
// delivers it.
using SpinInput = std::function<void(TSpinEdit&)>;

// One press and release of the key, sent to the spin box.
SpinInput Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return [=](TSpinEdit& spin) { QTest::keyClick(&spin, key, modifiers); };
}

// Builds a vertical wheel event at the box's centre, each notch worth one standard wheel step.
// sendEvent delivers it before returning.
SpinInput Wheel(int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return [=](TSpinEdit& spin) {
    const QPointF centre = QRectF(spin.rect()).center();
    const QPoint angle(0, notches * QWheelEvent::DefaultDeltasPerStep);
    QWheelEvent wheel(centre, spin.mapToGlobal(centre), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(&spin, &wheel);
  };
}

// Asks the current style where the up or down button lies, using an option filled like the
// widget's own, and clicks that button's centre. The click thus hits the real button whatever the
// style draws.
SpinInput Arrow(QStyle::SubControl arrow, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return [=](TSpinEdit& spin) {
    QStyleOptionSpinBox option;
    option.initFrom(&spin);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
    option.buttonSymbols = spin.buttonSymbols();
    option.frame = spin.hasFrame();
    const QRect button = spin.style()->subControlRect(QStyle::CC_SpinBox, &option, arrow, &spin);
    QTest::mouseClick(&spin, Qt::LeftButton, modifiers, button.center());
  };
}

// Showing the window and waiting for it to be exposed lets key, wheel and mouse input reach a
// visible, focused widget. Page keys and Ctrl-modified inputs must also move by exactly one step
// of 5, not by a larger jump.
TEST_F(Controls, SpinEditMovesByOneIncrementForEveryUserInput) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  TSpinEdit& spin = *form->SpinEditRefresh;
  spin.setFocus();
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  const struct {
    const char* input;
    SpinInput send;
    int32_t before;
    int32_t after;
    int changes;
  } rows[] = {
      {"Up", Key(Qt::Key_Up), 20, 25, 1},
      {"Down", Key(Qt::Key_Down), 20, 15, 1},
      {"Page Up", Key(Qt::Key_PageUp), 20, 25, 1},
      {"Page Down", Key(Qt::Key_PageDown), 20, 15, 1},
      {"Ctrl+Up", Key(Qt::Key_Up, ctrl), 20, 25, 1},
      {"Ctrl+Down", Key(Qt::Key_Down, ctrl), 20, 15, 1},
      {"Ctrl+Page Up", Key(Qt::Key_PageUp, ctrl), 20, 25, 1},
      {"Page Up near the maximum", Key(Qt::Key_PageUp), 115, 120, 1},
      {"Page Up at the maximum", Key(Qt::Key_PageUp), 120, 120, 0},
      {"Page Down near the minimum", Key(Qt::Key_PageDown), 15, 10, 1},
      {"Page Down at the minimum", Key(Qt::Key_PageDown), 10, 10, 0},
      {"Up at the maximum", Key(Qt::Key_Up), 120, 120, 0},
      {"wheel up", Wheel(1), 20, 25, 1},
      {"wheel down", Wheel(-1), 20, 15, 1},
      {"Ctrl+wheel up", Wheel(1, ctrl), 20, 25, 1},
      {"Ctrl+wheel down", Wheel(-1, ctrl), 20, 15, 1},
      {"Ctrl+wheel up at the maximum", Wheel(1, ctrl), 120, 120, 0},
      {"Ctrl+wheel down at the minimum", Wheel(-1, ctrl), 10, 10, 0},
      {"up arrow", Arrow(QStyle::SC_SpinBoxUp), 20, 25, 1},
      {"down arrow", Arrow(QStyle::SC_SpinBoxDown), 20, 15, 1},
      {"Ctrl+up arrow", Arrow(QStyle::SC_SpinBoxUp, ctrl), 20, 25, 1},
      {"Ctrl+down arrow", Arrow(QStyle::SC_SpinBoxDown, ctrl), 20, 15, 1},
      {"down arrow at the minimum", Arrow(QStyle::SC_SpinBoxDown), 10, 10, 0},
  };
  // A new spy per row, made after SetValue, counts only the signals of that row's input.
  for (const auto& row : rows) {
    spin.SetValue(row.before);
    QSignalSpy changes(&spin, &TSpinEdit::UserChanged);
    row.send(spin);
    EXPECT_EQ(spin.Value(), row.after) << row.input << " from " << row.before;
    EXPECT_EQ(changes.count(), row.changes) << row.input << " from " << row.before;
  }
}

// Typed digits and Backspace leave the spin box at 30 with no UserChanged. The address box keeps
// its text, so neither control takes typed text.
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

// Position is clamped into Min..Max. Lowering Max from 30000 to 20000 pulls 21000 down to 20000,
// and raising Max to 25000 afterwards does not bring the old position back.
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

// After the 300 ms wait, part of the 1000 ms period has passed. A second SetEnabled(true) must
// leave that period running, so the remaining time can only have shrunk. Off then on gives a full
// new period, longer than what was left.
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

// Text must give back exactly the bytes given to SetText, including bytes 0xE9 and 0xFF and a
// 40000-character text. Text set through the widget's own setText must be read back too.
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

// Each row presses the key, sends its repeats, then releases it. A held key must still give one
// click, and Ctrl+Return must give none.
TEST(Button, ReturnEnterAndSpaceEachPressItOnce) {
  QWidget window;
  TButton button(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  button.setFocus();
  const struct {
    const char* keys;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int repeats;  // repeats sent while the key is held, as X sends them: a release and a press each
    int clicks;
  } rows[] = {
      {"Return", Qt::Key_Return, Qt::NoModifier, 0, 1},
      {"Enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier, 0, 1},
      {"Space", Qt::Key_Space, Qt::NoModifier, 0, 1},
      {"Return held", Qt::Key_Return, Qt::NoModifier, 5, 1},
      {"Enter held", Qt::Key_Enter, Qt::KeypadModifier, 5, 1},
      {"Space held", Qt::Key_Space, Qt::NoModifier, 5, 1},
      {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, 0, 0},
  };
  for (const auto& row : rows) {
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QTest::keyPress(&button, row.key, row.modifiers);
    // Repeat events carry the key's text: a space for Space, a carriage return for Return and
    // Enter.
    const QString text = row.key == Qt::Key_Space ? " " : "\r";
    for (int repeat = 0; repeat < row.repeats; ++repeat) {
      // The last argument marks the event as auto-repeated.
      QKeyEvent release(QEvent::KeyRelease, row.key, row.modifiers, text, true);
      QApplication::sendEvent(&button, &release);
      QKeyEvent press(QEvent::KeyPress, row.key, row.modifiers, text, true);
      QApplication::sendEvent(&button, &press);
    }
    QTest::keyRelease(&button, row.key, row.modifiers);
    EXPECT_EQ(clicks.count(), row.clicks) << row.keys;
    // The button must not be left pressed once the key is released.
    EXPECT_FALSE(button.isDown()) << row.keys;
  }
}

// The directory is everything up to and including the last "/". ":" and "\\" count as ordinary
// name characters, and a relative or empty path gives an empty directory.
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

// An absolute directory of exactly `length` characters, "/" at both ends, in names of up to 100.
std::string DirectoryOfLength(std::size_t length) {
  std::string directory = "/";
  while (directory.size() < length) {
    // Each name takes at most 100 characters, and one more is kept for its "/". For length 254:
    // "/" plus 100 d plus "/" is 102, another 101 makes 203, then min(100, 254-203-1) = 50 d plus
    // "/" makes 254.
    const std::size_t name = std::min<std::size_t>(100, length - directory.size() - 1);
    directory += std::string(name, 'd') + "/";
  }
  return directory;
}

// Each target is a directory plus "pellwick", built to be exactly `length` characters. The
// function must return the whole directory.
TEST(ExecutableDirectory, ComesWholeFromALinkHoweverLongItsTarget) {
  TempDir dir;
  const std::string program = "pellwick";
  // Around 255 characters, where the target used to be cut; around the buffer's doublings; and the
  // longest target that Linux lets a link hold (4095).
  const std::size_t lengths[] = {20, 254, 255, 256, 257, 300, 511, 512, 513, 4095};
  for (const std::size_t length : lengths) {
    // program.size() is 8, so length 20 gives a 12-character directory and a 20-character target.
    const std::string directory = DirectoryOfLength(length - program.size());
    const std::string link = dir.File("exe" + std::to_string(length));
    // symlink stores the target text without checking it exists, so the long directories never
    // need to be created.
    ASSERT_EQ(symlink((directory + program).c_str(), link.c_str()), 0) << length;
    EXPECT_EQ(ExecutableDirectoryFromLink(link), directory) << "target of " << length << " characters";
  }

  // A relative target gives an empty directory, and so does a link that does not exist.
  ASSERT_EQ(symlink("bin/pellwick", dir.File("relative").c_str()), 0);
  EXPECT_EQ(ExecutableDirectoryFromLink(dir.File("relative")), "") << "a relative target";
  EXPECT_EQ(ExecutableDirectoryFromLink(dir.File("absent")), "") << "a link that cannot be read";
}

}  // namespace
