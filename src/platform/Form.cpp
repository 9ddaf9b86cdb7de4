#include "platform/Form.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "platform/Application.h"

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  // Controls have fixed pixel sizes, so the captions need a font whose size does not follow the
  // desktop's settings; this one fits every caption in its place.
  QFont font("Liberation Sans");
  font.setPixelSize(10);
  setFont(font);
}

TForm::~TForm() {
  for (TForm* child : findChildren<TForm*>(Qt::FindDirectChildrenOnly))
    child->setParent(nullptr, child->windowFlags());
}

void TForm::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  connect(this, &TForm::Hidden, &loop, &QEventLoop::quit);
  show();
  if (isVisible()) loop.exec();
}

void TForm::Close() { close(); }

void TForm::Minimize() {
  minimizedByToolkit_ = true;
  showMinimized();
}

void TForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Some window managers let a modal child be minimised on its own, which would leave its parent on
  // screen refusing every click with nothing to say why: the parent goes with it, and when the
  // parent comes back, so does the child.
  auto* parent = qobject_cast<TForm*>(parentWidget());
  if (isMinimized() && isVisible() && parent != nullptr && !parent->isMinimized()) parent->Minimize();
  if (!isMinimized()) {
    for (TForm* child : findChildren<TForm*>(Qt::FindDirectChildrenOnly)) {
      if (child->isVisible() && child->isMinimized())
        child->setWindowState(child->windowState() & ~Qt::WindowMinimized);
    }
  }
}

void TForm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  if (OnCloseQuery) {
    const bool completed = Application->HandleEvent([&] { OnCloseQuery(canClose); });
    if (!completed) canClose = false;
  }
  event->setAccepted(canClose);
  if (canClose && isMainForm_) QCoreApplication::quit();
}

void TForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) emit Hidden();
}

// Once Qt has minimised an X11 window, the window goes on asking the window manager to start it
// minimised, even after the window manager has brought it back; shown again after a hide (back from
// the tray) it would go straight to the task bar. Taking the window, still unmapped, through another
// state and back makes Qt ask for a normal start again; a window manager acts on no state request
// for a window it does not manage, so nothing shows of it.
void TForm::AskForNormalStart() {
  if (!minimizedByToolkit_ || windowState() != Qt::WindowNoState || windowHandle() == nullptr) return;
  minimizedByToolkit_ = false;
  if (QGuiApplication::platformName() != "xcb") return;
  windowHandle()->setWindowStates(Qt::WindowMaximized);
  windowHandle()->setWindowStates(Qt::WindowNoState);
}

void TForm::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) AskForNormalStart();
  // Only the first showing: coming back from the tray keeps the place the user gave it.
  if (centred_ && !event->spontaneous() && screen() != nullptr) {
    centred_ = false;
    QRect frame = frameGeometry();
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
  }
  QWidget::showEvent(event);
}
