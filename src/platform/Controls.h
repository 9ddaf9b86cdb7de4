// Controls with the behaviour the program relies on, where Qt's own differs.
#pragma once

#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

// An edit box that gives back exactly the bytes it was given, as long as the user has not edited
// them; Qt alone would turn bytes that are not UTF-8 into replacement characters.
// It holds one line: text the user brings in by paste, middle click or drop keeps only what stands
// before its first CR or LF. Such a paste is one undo step, as Qt's own paste is; such a drop is
// taken as a copy, so the drag's source keeps all it had. Text given by SetText is kept whole.
class TEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit TEdit(QWidget* parent = nullptr);
  std::string Text() const;
  void SetText(const std::string& text);

protected:
  // QLineEdit::paste and insert are not virtual, so every way a user brings text in is caught here.
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  // Pastes from the clipboard or the selection. Gives false, pasting nothing, when the text holds
  // no line break, so that Qt's own paste (with its undo step) can take it.
  bool PasteFirstLine(QClipboard::Mode mode);
  void EndUndoStep();
  // For text with a line break, of which the box takes only the first line.
  void AnswerAsCopy(QDropEvent* event) const;

  std::string bytes_;
  QString shown_;
  bool dragHoldsLineBreak_ = false;  // of the drag over the box, learnt as it entered
};

// A push button that Return and Enter press, once, as Space does.
class TButton : public QPushButton {
  Q_OBJECT
public:
  using QPushButton::QPushButton;
  std::string Caption() const;
  void SetCaption(const std::string& caption);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

class TCheckBox : public QCheckBox {
  Q_OBJECT
public:
  using QCheckBox::QCheckBox;
  bool Checked() const { return isChecked(); }
  void SetChecked(bool checked) { setChecked(checked); }
};

// A spin box whose text cannot be typed into; its arrows, keys and wheel step the value by one
// increment per input, and every value, from the user or from code, is held to the range.
// UserChanged fires once for each change the user makes, never for a value set by code, nor for a
// step that leaves the value where it was.
class TSpinEdit : public QSpinBox {
  Q_OBJECT
public:
  explicit TSpinEdit(QWidget* parent = nullptr);
  int32_t Value() const { return value(); }
  void SetValue(int32_t value) { setValue(value); }
  void stepBy(int steps) override;

signals:
  void UserChanged();
};

// A progress bar that holds its position within its range. Qt ignores a position outside the range
// and resets the bar when the range moves past the position; ours clamps in both cases.
class TProgressBar : public QProgressBar {
  Q_OBJECT
public:
  explicit TProgressBar(QWidget* parent = nullptr);
  int Min() const { return minimum(); }
  int Max() const { return maximum(); }
  int Position() const { return value(); }
  void SetMin(int minimum);
  void SetMax(int maximum);
  void SetPosition(int position);

private:
  void SetRangeKeepingPosition(int minimum, int maximum);
};

// A precise timer whose period is 1000 ms unless changed. Switching it on while off starts a fresh
// period; switching it to the state it already has leaves the running period alone.
class TTimer : public QTimer {
  Q_OBJECT
public:
  explicit TTimer(QObject* owner = nullptr);
  bool Enabled() const { return isActive(); }
  void SetEnabled(bool enabled);
  int Interval() const { return interval(); }
};

class TTrayIcon : public QSystemTrayIcon {
  Q_OBJECT
public:
  explicit TTrayIcon(QObject* owner = nullptr);
  // Raises std::runtime_error naming the file when it cannot be read as a picture; the icon keeps
  // its picture then.
  void LoadFromFile(const std::string& path);
  void SetHint(const std::string& hint);
  std::string Hint() const;
  // While visible, the icon watches the desktop's tray about once a second; hidden, it costs nothing.
  void SetVisible(bool visible);
  bool Visible() const { return isVisible(); }

  // Whether the desktop offers a system tray at this moment (a tray host may come and go at any
  // time). Tests decide the answer with SetAvailabilitySource (empty gives it back to the desktop).
  static bool Available();
  static void SetAvailabilitySource(std::function<bool()> source);

signals:
  void Click();
  // The tray went away while the icon was visible, taking the icon with it. Emitted once; the icon
  // stays Visible until told otherwise.
  void TrayGone();

private:
  void WatchTray();

  QTimer trayWatch_;
};
