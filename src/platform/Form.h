// A top-level window built from its stored description.
#pragma once

#include <QWidget>
#include <functional>

class TForm : public QWidget {
  Q_OBJECT
public:
  // A window's child windows (shown over it, kept with it) belong to whoever created them, as the
  // application owns every window: destroying a window leaves its child windows alive.
  explicit TForm(QWidget* parent = nullptr);
  ~TForm() override;

  // Asked at every close request; sets canClose to false to keep the window open. A failure that
  // escapes it goes to the application's error box and keeps the window open.
  std::function<void(bool& canClose)> OnCloseQuery;

  // Shows the window application-modal and returns once it has been hidden again. The event loop
  // keeps running meanwhile, so timers of other windows go on.
  void ShowModal();
  // Asks the window to close, as its close box does.
  void Close();
  // Minimises the window: it stays in the task bar or window list and comes back the usual way.
  void Minimize();

  // Centres the window on the desktop when it is first shown, whatever its stored place.
  void SetCentredOnDesktop(bool centred) { centred_ = centred; }

  // Whether a confirmed close of this window ends the event loop.
  void SetMainForm(bool isMainForm) { isMainForm_ = isMainForm; }

signals:
  void Hidden();

protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void AskForNormalStart();

  bool isMainForm_ = false;
  bool centred_ = false;
  bool minimizedByToolkit_ = false;
};
