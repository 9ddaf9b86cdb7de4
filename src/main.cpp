// Pellwick: watches the public address under which this machine reaches the internet.
#include <cstdlib>
#include <exception>
#include <iostream>

#include "Unit1.h"
#include "Unit2.h"
#include "platform/Application.h"
#include "platform/System.h"

int main(int argc, char** argv) {
  ReadExecutableDirectory();
  TApplication application(argc, argv);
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
