/*
 * Implements the application object. It keeps a replaceable message-box handler, owns every window
 * CreateForm makes and deletes them newest first, and runs each event handler through HandleEvent.
 * HandleEvent turns an escaping exception into an OK/Cancel error box, and any answer but OK ends
 * the process through Terminate without unwinding. The global Application points at the live
 * object and is how ConnectEvent reaches the guard.
 */
#include "platform/Application.h"

#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

#include "platform/Text.h"

TApplication* Application = nullptr;

namespace {

int ShowQtMessageBox(const std::string& text, const std::string& caption, int flags) {
  QMessageBox box;
  box.setWindowTitle(ToQString(caption));
  box.setText(ToQString(text));
  // The high nibble chooses the icon and the low nibble the buttons. For example, MB_OKCANCEL |
  // MB_ICONERROR is 17: 17 & 0xF0 is 16 (Critical) and 17 & 0x0F is 1 (Ok and Cancel). Other
  // values give no icon or a lone OK.
  switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    default: break;
  }
  // The first button is the default one, so Return answers Yes or OK.
  switch (flags & 0x0F) {
    case MB_YESNO:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      break;
    case MB_OKCANCEL:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  // Any result other than the four buttons answers IDCANCEL.
  switch (box.exec()) {
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Ok: return IDOK;
    default: return IDCANCEL;
  }
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), messageBoxHandler_(ShowQtMessageBox) {
  // The main window decides when the program ends: hiding it to the tray or closing the About
  // window must never end the event loop.
  setQuitOnLastWindowClosed(false);
  Application = this;
}

TApplication::~TApplication() {
  // Windows go before the toolkit they live in, the last created first.
  for (auto form = forms_.rbegin(); form != forms_.rend(); ++form) delete *form;
  if (Application == this) Application = nullptr;
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, int flags) {
  return messageBoxHandler_(text, caption, flags);
}

TApplication::TMessageBoxHandler TApplication::SetMessageBoxHandler(TMessageBoxHandler handler) {
  TMessageBoxHandler previous = std::move(messageBoxHandler_);
  // An empty handler restores the Qt box, so messageBoxHandler_ is never empty when MessageBox
  // calls it.
  messageBoxHandler_ = handler ? std::move(handler) : TMessageBoxHandler(ShowQtMessageBox);
  return previous;
}

bool TApplication::HandleEvent(const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& failure) {
    ShowException(failure.what());
  } catch (...) {
    ShowException("An unknown failure occurred.");
  }
  // Reached only after the error box was answered OK, since any other answer has already ended the
  // process.
  return false;
}

void TApplication::ShowException(const std::string& message) {
  const std::string text = message + "\n\nPress OK to go on, or Cancel to end Pellwick now.";
  if (MessageBox(text, "Error", MB_OKCANCEL | MB_ICONERROR) != IDOK) Terminate();
}

void TApplication::Terminate() {
  std::fflush(nullptr);
  // _Exit runs no destructors or atexit handlers, so the flush before it is what writes out
  // buffered stdio output.
  std::_Exit(EXIT_FAILURE);
}

int TApplication::Run() {
  // The front form is the first one created, the main window; later windows stay hidden until
  // shown.
  if (!forms_.empty()) forms_.front()->show();
  return exec();
}
