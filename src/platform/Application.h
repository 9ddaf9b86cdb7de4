// The application object: owns the event loop, answers message boxes, and is the one guard through
// which every event reaches its handler.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <string>
#include <vector>

// Message box flags and answers, as the program passes and reads them.
enum TMessageBoxFlags : int {
  MB_OK = 0,
  MB_OKCANCEL = 1,
  MB_YESNO = 4,
  MB_ICONERROR = 16,
  MB_ICONQUESTION = 32,
  MB_ICONWARNING = 48,
};
enum TMessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

class TApplication : public QApplication {
public:
  using TMessageBoxHandler =
      std::function<int(const std::string& text, const std::string& caption, int flags)>;

  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // Shows a modal message box and gives the button pressed (IDYES, IDNO, IDOK, IDCANCEL).
  int MessageBox(const std::string& text, const std::string& caption, int flags);
  // Replaces who answers message boxes (tests answer them); gives the previous handler back.
  TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

  // Runs an event handler. A failure that escapes it is shown in the error box; OK goes on, any
  // other answer ends the program at once. Gives whether the handler ran to its end.
  bool HandleEvent(const std::function<void()>& handler);
  void ShowException(const std::string& message);

  // Ends the program at once, without running any further handler or saving anything.
  [[noreturn]] static void Terminate();

  // Creates a window that the application owns until it ends; the first one created is the main
  // window, whose confirmed close ends the event loop. Every later one is the main window's child,
  // so that the window manager keeps it with the main window (transient for it).
  template <class Form>
  Form* CreateForm() {
    auto* form = new Form(forms_.empty() ? nullptr : forms_.front());
    if (forms_.empty()) form->SetMainForm(true);
    forms_.push_back(form);
    return form;
  }

  // Shows the main window, then handles events until it has closed.
  int Run();

private:
  TMessageBoxHandler messageBoxHandler_;
  std::vector<QWidget*> forms_;
};

extern TApplication* Application;

// Connects a signal to an event handler through the application's guard.
template <class Sender, class Signal, class Handler>
void ConnectEvent(Sender* sender, Signal signal, QObject* receiver, Handler handler) {
  QObject::connect(sender, signal, receiver, [handler] { Application->HandleEvent(handler); });
}
