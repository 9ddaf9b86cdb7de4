// Pellwick: watches the public address under which this machine reaches the internet.
#include <cstdlib>
#include <exception>
#include <iostream>

#include "Unit1.h"
#include "Unit2.h"
#include "platform/Application.h"
#include "platform/System.h"

int main(int, char** argv) {
  IgnoreWriteSignals();
  ReadExecutableDirectory();
  // Pellwick reads no command-line options, not even the toolkit's own.
  int argumentCount = 1;
  char* arguments[] = {argv[0], nullptr};
  TApplication application(argumentCount, arguments);
  try {
    FormMain = application.CreateForm<TFormMain>();
    FormAbout = application.CreateForm<TFormAbout>();
  } catch (const std::exception& failure) {
    // No window exists yet to carry an error box's parent; still tell the user why we stop.
    std::cerr << "Pellwick could not start: " << failure.what() << "\n";
    application.MessageBox(std::string("Pellwick could not start: ") + failure.what(), "Error", MB_OK | MB_ICONERROR);
    return EXIT_FAILURE;
  }
  application.Run();
  return EXIT_SUCCESS;
}
