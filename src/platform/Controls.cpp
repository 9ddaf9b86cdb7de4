#include "platform/Controls.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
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

namespace {

// Where the first CR or LF stands, or -1.
qsizetype LineBreakAt(const QString& text) {
  const auto found = std::find_if(text.begin(), text.end(), [](QChar c) { return c == u'\r' || c == u'\n'; });
  return found == text.end() ? -1 : found - text.begin();
}

// The standard context menu's Paste. Newer Qt names it; before that it is known by its caption,
// which comes from the same translation as Qt's own.
QAction* PasteActionOf(const QMenu& menu) {
  if (auto* named = menu.findChild<QAction*>(QStringLiteral("edit-paste"))) return named;
  for (QAction* action : menu.actions()) {
    if (action->text().section(u'\t', 0, 0) == QLineEdit::tr("&Paste")) return action;
  }
  return nullptr;
}

}  // namespace

bool TEdit::PasteFirstLine(QClipboard::Mode mode) {
  const QString text = QGuiApplication::clipboard()->text(mode);
  const qsizetype lineBreak = LineBreakAt(text);
  if (isReadOnly() || lineBreak < 0) return false;
  if (lineBreak == 0 && !hasSelectedText()) return true;  // nothing to put in, as Qt's paste of nothing
  // Qt's own paste is an undo step of its own: what was typed before it and after it is undone apart.
  EndUndoStep();
  insert(text.left(lineBreak));
  EndUndoStep();
  return true;
}

// Qt ends the undo step being typed whenever the cursor moves, and when the box is cleared; there
// and back again, or clearing an empty box, leaves the box as it was. Replacing a selection ends the
// step by itself.
void TEdit::EndUndoStep() {
  if (hasSelectedText()) return;
  if (text().isEmpty()) {
    clear();
    return;
  }
  const int at = cursorPosition();
  setCursorPosition(at > 0 ? at - 1 : at + 1);
  setCursorPosition(at);
}

void TEdit::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    // Where Ctrl+Shift+Insert is a paste key at all (KDE's scheme), Qt pastes the selection with it.
    const bool selection =
        event->key() == Qt::Key_Insert && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
    if (PasteFirstLine(selection ? QClipboard::Selection : QClipboard::Clipboard)) {
      event->accept();
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

void TEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  if (QAction* paste = PasteActionOf(*menu)) {
    disconnect(paste, &QAction::triggered, this, nullptr);
    connect(paste, &QAction::triggered, this, [this] {
      if (!PasteFirstLine(QClipboard::Clipboard)) QLineEdit::paste();
    });
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void TEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() && !isReadOnly()) {
    // The press has put the cursor where the selection goes, as Qt's own middle click does.
    deselect();
    if (PasteFirstLine(QClipboard::Selection)) return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

// A drag is a move unless the user asks otherwise, and moved text is deleted at its source; the box
// keeps only the first of several lines, so lines from elsewhere are taken as a copy, and a source
// that allows no copy is refused. A drag within the box stays Qt's.
void TEdit::AnswerAsCopy(QDropEvent* event) const {
  if (!event->isAccepted() || event->source() == this) return;
  if (event->possibleActions() & Qt::CopyAction) {
    event->setDropAction(Qt::CopyAction);
  } else {
    event->ignore();
  }
}

void TEdit::dragEnterEvent(QDragEnterEvent* event) {
  // Another program's text is fetched from it at each look; the moves that follow use this one.
  dragHoldsLineBreak_ = LineBreakAt(event->mimeData()->text()) >= 0;
  QLineEdit::dragEnterEvent(event);
  if (dragHoldsLineBreak_) AnswerAsCopy(event);
}

void TEdit::dragMoveEvent(QDragMoveEvent* event) {
  QLineEdit::dragMoveEvent(event);
  if (dragHoldsLineBreak_) AnswerAsCopy(event);
}

void TEdit::dropEvent(QDropEvent* event) {
  const QString text = event->mimeData()->text();
  const qsizetype lineBreak = LineBreakAt(text);
  if (isReadOnly() || lineBreak < 0) {
    QLineEdit::dropEvent(event);
    return;
  }

  // Qt puts the dropped text where the pointer is and tells the drag's source; it is given the first
  // line alone to do so.
  QMimeData firstLine;
  firstLine.setText(text.left(lineBreak));
  QDropEvent cut(event->position(), event->possibleActions(), &firstLine, event->buttons(), event->modifiers(),
                 event->type());
  cut.setDropAction(event->dropAction());
  QLineEdit::dropEvent(&cut);
  event->setDropAction(cut.dropAction());
  event->setAccepted(cut.isAccepted());
  AnswerAsCopy(event);
}

std::string TButton::Caption() const { return ToStdString(text()); }

void TButton::SetCaption(const std::string& caption) { setText(ToQString(caption)); }

namespace {

bool IsReturnKey(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

// The same key event for Space, which Qt's button handles: pressed on the press, clicked on the
// release, a held key's repeats ignored.
QKeyEvent AsSpace(const QKeyEvent* event) {
  return QKeyEvent(event->type(), Qt::Key_Space, event->modifiers() & ~Qt::KeypadModifier, QStringLiteral(" "),
                   event->isAutoRepeat(), event->count());
}

}  // namespace

void TButton::keyPressEvent(QKeyEvent* event) {
  // Ctrl, Shift or Alt with Return stay Qt's; Enter carries the keypad flag.
  if (!IsReturnKey(event) || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    QPushButton::keyPressEvent(event);
    return;
  }
  QKeyEvent space = AsSpace(event);
  QPushButton::keyPressEvent(&space);
  event->setAccepted(space.isAccepted());
}

void TButton::keyReleaseEvent(QKeyEvent* event) {
  // Any release of Return ends a press, whatever modifier came meanwhile, so the button is not left down.
  if (!IsReturnKey(event)) {
    QPushButton::keyReleaseEvent(event);
    return;
  }
  QKeyEvent space = AsSpace(event);
  QPushButton::keyReleaseEvent(&space);
  event->setAccepted(space.isAccepted());
}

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
  // Qt drops the icon of a tray host that quits without a word to the program.
  trayWatch_.setInterval(1000);
  connect(&trayWatch_, &QTimer::timeout, this, &TTrayIcon::WatchTray);
}

void TTrayIcon::SetVisible(bool visible) {
  setVisible(visible);
  if (visible)
    trayWatch_.start();
  else
    trayWatch_.stop();
}

void TTrayIcon::WatchTray() {
  if (Available()) return;
  trayWatch_.stop();
  emit TrayGone();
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

namespace {

std::function<bool()>& TrayAvailabilitySource() {
  static std::function<bool()> source;
  return source;
}

}  // namespace

bool TTrayIcon::Available() {
  if (TrayAvailabilitySource()) return TrayAvailabilitySource()();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TTrayIcon::SetAvailabilitySource(std::function<bool()> source) { TrayAvailabilitySource() = std::move(source); }
