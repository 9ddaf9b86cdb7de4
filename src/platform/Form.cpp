#include "platform/Form.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QScreen>

#include "platform/Application.h"

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  // Controls have fixed pixel sizes, so the captions need a font whose size does not follow the
  // desktop's settings; this one fits every caption in its place.
  QFont font("Liberation Sans");
  font.setPixelSize(10);
  setFont(font);
}

void TForm::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  connect(this, &TForm::Hidden, &loop, &QEventLoop::quit);
  show();
  if (isVisible()) loop.exec();
}

void TForm::Close() { close(); }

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

void TForm::showEvent(QShowEvent* event) {
  // Only the first showing: coming back from the tray keeps the place the user gave it.
  if (centred_ && !event->spontaneous() && screen() != nullptr) {
    centred_ = false;
    QRect frame = frameGeometry();
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
  }
  QWidget::showEvent(event);
}
