/*
 * Builds the About window, whose text is assembled from fixed lines with the default site hosts
 * and short names spliced in. Its single button closes the window through the global FormAbout,
 * which main sets to the window it creates.
 */
#include "Unit2.h"

#include <string>

#include "DefaultSites.h"
#include "platform/Application.h"
#include "platform/Text.h"

TFormAbout* FormAbout = nullptr;

namespace {

const std::string kExampleHost = "www.whatismyip.example";

// Joins the lines with one newline between each pair. The first line gets no leading break because
// the text is still empty then, so the result neither starts nor ends with a newline.
std::string AboutText() {
  const std::string site1 = kDefaultSite1Host;
  const std::string site2 = kDefaultSite2Host;
  const std::string short1 = kDefaultSite1ShortName;
  const std::string short2 = kDefaultSite2ShortName;
  const std::string lines[] = {
      "Pellwick is a free utility that checks and stores in a file your wan ip ",
      "You need a server that gives to you your wan ip.",
      "By default  " + site1 + " and " + site2 + " are used.",
      "",
      "Usage : Just run Pellwick.",
      "Your information will be saved at the MyIPsLog.txt file.",
      "",
      "If for any reason " + short1 + " or " + short2 + " you can change them with ",
      "another web service that gives to you your wan ip. Just change the ",
      "WEBSITE, Start parse at and Stop parse at.",
      "",
      "Example :",
      "WEBSITE: " + kExampleHost + " (hypothetical example)",
      "Now go to " + kExampleHost + " which finds your wan ip and load it on firefox.",
      "Press view - page source at firefox. Now locate the ip in that text file.",
      "For example : mpla mpla : 11.11.11.11 <br><br> ...",
      "The Start parse value should be : #mpla mpla : #",
      "Stop parse at value should be : # <br><br>#",
      "Please pay attention at the spaces !",
      "Anyway " + short1 + " and " + short2 + " work fine for me for years.",
      "Enjoy!",
  };
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

TFormAbout::TFormAbout(QWidget* parent) : TForm(parent) {
  setupUi(this);
  // Taken after setupUi, so the window is locked at the size its description gave and cannot be
  // resized.
  setFixedSize(size());
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  SetCentredOnDesktop(true);
  // Focus goes to the text box, so the keyboard scrolls the help text at once.
  Memo1->setPlainText(ToQString(AboutText()));
  Memo1->setFocus();
  ConnectEvent(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(ButtonClose); });
}

// Closes the window stored in FormAbout rather than this one.
void TFormAbout::ButtonCloseClick(QObject*) { FormAbout->Close(); }
