#include "platform/Controls.h"

#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <algorithm>
#include <climits>
#include <stdexcept>

#include "platform/Text.h"

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
  // Edit boxes hold texts of any length, as the settings file does.
  setMaxLength(INT_MAX);
}

std::string TEdit::Text() const {
  if (text() == shown_) return bytes_;
  return ToStdString(text());
}

void TEdit::SetText(const std::string& text) {
  bytes_ = text;
  shown_ = ToQString(text);
  setText(shown_);
  // A long text shows its beginning, as a user reading a marker expects.
  setCursorPosition(0);
}

std::string TButton::Caption() const { return ToStdString(text()); }

void TButton::SetCaption(const std::string& caption) { setText(ToQString(caption)); }

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) { lineEdit()->setReadOnly(true); }

void TSpinEdit::stepBy(int steps) {
  // Qt multiplies the step by ten for Page Up/Down and for Ctrl with a key, the wheel or an arrow;
  // the refresh value moves by one increment per input, whichever input it is.
  const int before = value();
  QSpinBox::stepBy((steps > 0) - (steps < 0));
  if (value() != before) emit UserChanged();
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) { setTextVisible(false); }

void TProgressBar::SetMin(int minimum) { SetRangeKeepingPosition(minimum, std::max(minimum, maximum())); }

void TProgressBar::SetMax(int maximum) { SetRangeKeepingPosition(std::min(minimum(), maximum), maximum); }

void TProgressBar::SetPosition(int position) { setValue(std::clamp(position, minimum(), maximum())); }

void TProgressBar::SetRangeKeepingPosition(int minimum, int maximum) {
  const int position = value();
  setRange(minimum, maximum);
  SetPosition(position);
}

TTimer::TTimer(QObject* owner) : QTimer(owner) {
  // Qt's default coarse timer may fire up to 5 % early or late, which shifts every check.
  setTimerType(Qt::PreciseTimer);
  setInterval(1000);
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == isActive()) return;
  if (enabled)
    start();
  else
    stop();
}

TTrayIcon::TTrayIcon(QObject* owner) : QSystemTrayIcon(owner) {
  connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
    if (reason == Trigger) emit Click();
  });
}

void TTrayIcon::LoadFromFile(const std::string& path) {
  QImageReader reader(ToQString(path));
  const QImage image = reader.read();
  if (image.isNull()) {
    throw std::runtime_error("Cannot load the tray picture \"" + path +
                             "\": " + ToStdString(reader.errorString()));
  }
  setIcon(QIcon(QPixmap::fromImage(image)));
}

void TTrayIcon::SetHint(const std::string& hint) { setToolTip(ToQString(hint)); }

std::string TTrayIcon::Hint() const { return ToStdString(toolTip()); }
