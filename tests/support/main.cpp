// Test entry: every test runs with a real QApplication on Qt's offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/Application.h"

// Leaks inside the toolkit and the system libraries it loads are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6\nleak:libfontconfig\nleak:libxcb\nleak:libdbus\nleak:libglib\nleak:libgobject\n"
         "leak:libX11\nleak:libEGL\nleak:libGLX\n";
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  // A real message box would wait for a person; in a test it is a fault unless the test answers it.
  app.SetMessageBoxHandler([](const std::string& text, const std::string& caption, int) {
    ADD_FAILURE() << "unexpected message box \"" << caption << "\": " << text;
    return static_cast<int>(IDOK);
  });
  return RUN_ALL_TESTS();
}
