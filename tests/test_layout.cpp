// Where every control of the main window sits, what it says, and how Tab moves through them.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Builds the forms, shows the main window and makes it the active window before each test; the
// focus test needs this, as QApplication::focusWidget and Tab clicks act on the active window.
class Layout : public FormTest {
protected:
  void SetUp() override {
    CreateForms();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
};

TEST_F(Layout, EveryControlSitsInItsParentWithItsCaption) {
  struct Place {
    QWidget* control;
    QWidget* parent;
    QRect geometry;
    std::string caption;
  };
  QWidget* window = form.get();
  QWidget* group = form->GroupBoxSettingsClient;
  // Tries label, button, line edit, group box and spin box in that order; QAbstractButton also
  // covers the check box, a spin box gives its value in decimal, and any other widget, such as the
  // progress bar, gives an empty string.
  const auto text = [](QWidget* w) -> std::string {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
    if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title().toStdString();
    if (auto* spin = qobject_cast<QSpinBox*>(w)) return std::to_string(spin->value());
    return "";
  };
  // The boxes hold what the settings reader gave them ("0" without a settings file).
  const Place places[] = {
      {form->LabelWANIP, window, {8, 6, 38, 14}, "WAN IP"},
      {form->LabelProgress, window, {144, 5, 43, 14}, "Progress"},
      {form->GroupBoxSettings, window, {8, 56, 408, 264}, "Settings"},
      {form->LabelAlternativeSite, group, {6, 157, 188, 14}, "Alternative Parse Site for the WAN IP :"},
      {form->LabelAlternativeSite1, group, {6, 85, 157, 14}, "Main Parse Site for the WAN IP :"},
      {form->LabelWWW, group, {14, 109, 45, 14}, "WEBSITE"},
      {form->LabelWWW1, group, {150, 109, 68, 14}, "Start parse at"},
      {form->LabelWWW2, group, {289, 109, 66, 14}, "Stop parse at"},
      {form->LabelRefreshEvery, group, {6, 15, 74, 14}, "Refresh Every:"},
      {form->Labelsec, group, {166, 13, 17, 14}, "sec"},
      {form->LabelLogName, group, {6, 44, 48, 14}, "Log Name"},
      {form->SpinEditRefresh, group, {118, 7, 42, 23}, "10"},
      {form->EditWWW1, group, {6, 125, 120, 23}, "0"},
      {form->EditStartParse1, group, {143, 125, 120, 23}, "0"},
      {form->EditEndParse1, group, {278, 125, 120, 23}, "0"},
      {form->EditWWW2, group, {6, 173, 120, 23}, "0"},
      {form->EditStartParse2, group, {143, 173, 120, 23}, "0"},
      {form->EditEndParse2, group, {278, 173, 120, 23}, "0"},
      {form->ButtonDefault, group, {143, 205, 120, 25}, "Set Defaults"},
      {form->CheckBoxAutomaticLogging, group, {238, 5, 107, 19}, "Auto Log on start"},
      {form->EditLogName, group, {102, 38, 280, 23}, "0"},
      {form->EditWANIP, window, {8, 24, 128, 23}, ""},
      {form->ProgressBar, window, {144, 24, 268, 20}, ""},
      {form->ButtonStartLogging, window, {8, 328, 104, 25}, "Start Logging"},
      {form->ButtonAbout, window, {332, 328, 80, 25}, "About"},
      {form->ButtonHideToTray, window, {160, 328, 112, 25}, "Hide To Tray"},
  };
  // Each row gets three separate checks tagged with the object name, so a failing row names its
  // control and the others are still checked; geometry only means something once the parent
  // matches, as Qt gives it relative to the parent.
  for (const Place& p : places) {
    const std::string name = p.control->objectName().toStdString();
    EXPECT_EQ(p.control->parentWidget(), p.parent) << name;
    EXPECT_EQ(p.control->geometry(), p.geometry) << name;
    EXPECT_EQ(text(p.control), p.caption) << name;
  }
  // The group box's client area is 404 x 246 inside its 408 x 264 frame.
  EXPECT_EQ(group->parentWidget(), form->GroupBoxSettings);
  EXPECT_EQ(group->size(), QSize(404, 246));
}

TEST_F(Layout, WindowIsFixedCaptionedAndCentred) {
  EXPECT_EQ(form->windowTitle().toStdString(), "Pellwick By Oxterby");
  EXPECT_EQ(form->size(), QSize(423, 363));
  // Equal minimum and maximum sizes are how a fixed size shows, so 423 x 363 is the only size the
  // window can take.
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "not resizable";
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  const QRect screen = form->screen()->availableGeometry();
  // Centring allows one pixel either way, since an odd difference between screen and frame sizes
  // cannot be halved exactly.
  EXPECT_LE(std::abs(form->frameGeometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(form->frameGeometry().center().y() - screen.center().y()), 1);
  EXPECT_FALSE(form->windowIcon().isNull());
  // Loading the resource by itself also catches a missing icon file: a null QImage has size 0 x 0.
  EXPECT_EQ(QImage(":/window-icon.png").size(), QSize(48, 48));
}

TEST_F(Layout, StartButtonAloneHasBoldArial13Pixels) {
  const QFont font = form->ButtonStartLogging->font();
  EXPECT_EQ(font.family().toStdString(), "Arial");
  EXPECT_EQ(font.pixelSize(), 13);
  EXPECT_TRUE(font.bold());
  // The About button is the contrast: a bold font set on the window would make it bold too.
  EXPECT_FALSE(form->ButtonAbout->font().bold());
}

TEST_F(Layout, FocusStartsInTheSpinBoxAndTabFollowsTheChain) {
  EXPECT_EQ(QApplication::focusWidget(), form->SpinEditRefresh);
  // EditStartParse1 is not in the chain, so Tab goes from EditWWW1 straight to EditEndParse1; the
  // last entry brings focus back round to the spin box.
  const QWidget* expected[] = {
      form->EditWWW1,      form->EditEndParse1,  form->EditWWW2,           form->EditStartParse2,
      form->EditEndParse2, form->ButtonDefault,  form->CheckBoxAutomaticLogging, form->EditLogName,
      form->EditWANIP,     form->ButtonStartLogging, form->ButtonAbout,    form->ButtonHideToTray,
      form->SpinEditRefresh,
  };
  for (const QWidget* next : expected) {
    // Each Tab goes to whichever widget has focus now, so after one wrong step the later
    // comparisons start from the wrong place; the message names both widgets to show where the
    // chain first broke.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next)
        << "expected " << next->objectName().toStdString() << ", got "
        << QApplication::focusWidget()->objectName().toStdString();
  }
}

}  // namespace
