// The settings file as the main window reads it at start-up and writes it at a confirmed exit.
#include <dirent.h>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "TestSupport.h"

namespace {

struct Controls {
  int32_t refresh;
  bool autoLog;
  std::vector<std::string> texts;  // log name, www1, startparse1, endparse1, www2, startparse2, endparse2
};

class Settings : public FormTest {
protected:
  // Reads the controls in the same order as Controls::texts, so one EXPECT_EQ on the vector checks
  // all seven boxes at once.
  Controls Read() {
    return {form->SpinEditRefresh->Value(),
            form->CheckBoxAutomaticLogging->Checked(),
            {form->EditLogName->Text(), form->EditWWW1->Text(), form->EditStartParse1->Text(),
             form->EditEndParse1->Text(), form->EditWWW2->Text(), form->EditStartParse2->Text(),
             form->EditEndParse2->Text()}};
  }
  // Lists the test directory without "." and "..", sorted so the comparison against a sorted
  // literal does not depend on the order readdir returns; the tests use it to show that no extra
  // file was created or left behind.
  std::vector<std::string> FilesInDir() {
    std::vector<std::string> names;
    DIR* d = opendir(dir.Path().c_str());
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// What every text box holds when its key is missing: the "no file" case expects "0" in each of the
// seven boxes.
const std::vector<std::string> kAllZero(7, "0");

// Expected texts where only the log name, www1 and possibly startparse1 differ from "0", in the
// order of Controls::texts.
std::vector<std::string> Texts(std::string logName, std::string www1, std::string start1 = "0") {
  return {logName, www1, start1, "0", "0", "0", "0"};
}

// RefreshEvery is held to 10..120: 5 and 0 read as 10 and 500 reads as 120, and the hexadecimal,
// octal and binary forms convert first ($1E is 30, &17 is 15, %1111000 is 120).
TEST_F(Settings, LoadsTheNineControlsFromTheFile) {
  struct Case {
    const char* name;
    std::string file;  // empty: no file at all
    Controls expected;
  };
  // In "first section and key win" the second RefreshEvery and the whole later [settings] section
  // are ignored, so the value is 25 and AutoLog stays false; "[ Settings ]" is not the same
  // section, so its key is not read.
  const Case cases[] = {
      {"no file", "", {10, false, kAllZero}},
      {"absent keys", "[Settings]\nwww1=a.example\n", {10, false, Texts("0", "a.example")}},
      {"refresh below range", "[Settings]\nRefreshEvery=5\n", {10, false, kAllZero}},
      {"refresh above range", "[Settings]\nRefreshEvery=500\n", {120, false, kAllZero}},
      {"refresh zero", "[Settings]\nRefreshEvery=0\nAutoLog=-1\n", {10, true, kAllZero}},
      {"blanks around values", "[Settings]\n  RefreshEvery =  45 \t\nLogFilename= my log.txt \n",
       {45, false, Texts("my log.txt", "0")}},
      {"quotes removed once", "[Settings]\nwww1=\"q.example\"\nstartparse1=\"\"#x#\"\"\n",
       {10, false, Texts("0", "q.example", "\"#x#\"")}},
      {"hexadecimal", "[Settings]\nRefreshEvery=$1E\n", {30, false, kAllZero}},
      {"x hexadecimal", "[Settings]\nRefreshEvery=0x14\n", {20, false, kAllZero}},
      {"octal", "[Settings]\nRefreshEvery=&17\n", {15, false, kAllZero}},
      {"binary", "[Settings]\nRefreshEvery=%1111000\n", {120, false, kAllZero}},
      {"TRUE", "[Settings]\nAutoLog=TRUE\n", {10, true, kAllZero}},
      {"false", "[Settings]\nAutoLog=false\n", {10, false, kAllZero}},
      {"zero with a fraction", "[Settings]\nAutoLog=0.0\n", {10, false, kAllZero}},
      {"a fraction", "[Settings]\nAutoLog=1.5\n", {10, true, kAllZero}},
      {"other letter case", "[SETTINGS]\nrefreshevery=40\nAUTOLOG=-1\nWWW1=c.example\n",
       {40, true, Texts("0", "c.example")}},
      {"first section and key win",
       "[Settings]\nRefreshEvery=25\nRefreshEvery=35\n[settings]\nRefreshEvery=45\nAutoLog=-1\n",
       {25, false, kAllZero}},
      {"inner blanks name another section", "[ Settings ]\nRefreshEvery=25\n", {10, false, kAllZero}},
  };
  for (const Case& c : cases) {
    // An empty file text means the case runs with no settings file, not with an empty one.
    if (c.file.empty())
      std::remove(SettingsPath().c_str());
    else
      WriteFile(SettingsPath(), c.file);
    // Each case builds a fresh window, so values from the previous case cannot carry over.
    CreateForms();
    const Controls read = Read();
    EXPECT_EQ(read.refresh, c.expected.refresh) << c.name;
    EXPECT_EQ(read.autoLog, c.expected.autoLog) << c.name;
    EXPECT_EQ(read.texts, c.expected.texts) << c.name;
  }
  // After all the reads the directory holds only the start-up log, the settings file and the icon,
  // so reading the settings never creates a file.
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"MyIPsLog.txt", "PellwickSettings.ini", "icon.ico"}));
}

// Both bad lines end up in one message naming the file. The unreadable RefreshEvery counts as 0
// and is then raised to the minimum of 10, and AutoLog=yes counts as 0, so logging does not start.
TEST_F(Settings, ValuesThatDoNotConvertAreReportedOnceAndReadAsZero) {
  WriteFile(SettingsPath(), "[Settings]\nRefreshEvery=12a\nAutoLog=yes\nwww1=b.example\n");
  MessageBoxAnswers answers({IDOK});
  CreateForms();
  ASSERT_EQ(answers.AskedSoFar().size(), 1u);
  const std::string& text = answers.AskedSoFar()[0].Text;
  for (const std::string& part : {SettingsPath(), std::string("RefreshEvery=12a"), std::string("AutoLog=yes")})
    EXPECT_NE(text.find(part), std::string::npos) << part << " missing from: " << text;
  EXPECT_EQ(form->SpinEditRefresh->Value(), 10);
  EXPECT_FALSE(form->CheckBoxAutomaticLogging->Checked());
  EXPECT_EQ(form->EditWWW1->Text(), "b.example") << "the other keys still load";
  EXPECT_EQ(form->ButtonStartLogging->Caption(), "Start Logging");
}

// A directory at the settings path cannot be read as a file; the single message names the path and
// the boxes keep their "0" texts.
TEST_F(Settings, AFileThatCannotBeReadIsReportedAndStartUpGoesOn) {
  ASSERT_EQ(mkdir(SettingsPath().c_str(), 0755), 0);
  MessageBoxAnswers answers({IDOK});
  CreateForms();
  ASSERT_EQ(answers.AskedSoFar().size(), 1u);
  EXPECT_NE(answers.AskedSoFar()[0].Text.find(SettingsPath()), std::string::npos);
  EXPECT_EQ(Read().texts, kAllZero);
}

// The ten lines come in a fixed key order; "# The quick #" starts with '#', so it is written
// without quotes.
TEST_F(Settings, SaveWritesTheTenLinesFromNoFile) {
  CreateForms();
  form->ButtonDefaultClick(form->ButtonDefault);
  form->SpinEditRefresh->SetValue(45);
  form->EditEndParse2->SetText("# The quick #");
  Access().SaveSettings();
  EXPECT_EQ(ReadFile(SettingsPath()),
            "[Settings]\nRefreshEvery=45\nAutoLog=-1\nLogFilename=MyIPsLog.txt\n"
            "www1=www.findmyipaddress.com\nstartparse1=#<title>Find My IP Address : #\nendparse1=#</title>#\n"
            "www2=www.myipaddress.com\nstartparse2=#<title>My ip address is #\nendparse2=# The quick #\n");
}

// Blanks around '=' are dropped, three empty lines become one, a line without '=' gets a leading
// '=', and comments and other sections are kept. In the matching section the key keeps its own
// letter case, the emptied www2 box writes no line, and missing keys are added at the end of that
// section. LogFilename is quoted because of its leading blank, and the quotes around z are
// removed.
TEST_F(Settings, SaveKeepsWhatElseTheFileHolds) {
  WriteFile(SettingsPath(),
            "; written by hand\n[Other]\nkey = value\n\n\n[settings]\nREFRESHEVERY=20\nNote without equals\n"
            "; keep me\nwww1= padded \nextra=1\n[Last]\nz=\"quoted\"\n");
  CreateForms();
  form->EditWWW1->SetText("w1");
  form->EditWWW2->SetText("");
  form->EditLogName->SetText(" log.txt");
  Access().SaveSettings();
  EXPECT_EQ(ReadFile(SettingsPath()),
            "; written by hand\n[Other]\nkey=value\n\n[settings]\nREFRESHEVERY=20\n=Note without equals\n"
            "; keep me\nwww1=w1\nextra=1\nAutoLog=0\nLogFilename=\" log.txt\"\nstartparse1=0\nendparse1=0\n"
            "startparse2=0\nendparse2=0\n\n[Last]\nz=quoted\n");
}

// Markers delimited by double quotes, names with a blank at an end: what a restart reads is what
// the boxes held at the exit, and the check cuts the same address out of a page.
TEST_F(Settings, EveryBoxHoldsAfterASaveAndAStartWhatItHeldBefore) {
  // The values start or end with blanks, a tab or double quotes, so each one only survives if
  // saving adds quotes and loading removes exactly one pair.
  const std::vector<std::string> held = {" log.txt ",  "main.test ",      "\"Your IP is : \"", "\"</title>\"",
                                         "\talt.test", "\"\"", "\"x"};
  CreateForms();
  TEdit* const boxes[] = {form->EditLogName,   form->EditWWW1, form->EditStartParse1, form->EditEndParse1,
                          form->EditWWW2,      form->EditStartParse2, form->EditEndParse2};
  // held[i] goes into boxes[i]; both follow the order that Read() returns.
  for (std::size_t i = 0; i < held.size(); ++i) boxes[i]->SetText(held[i]);
  Access().SaveSettings();

  // The second window reads the file that the first one saved.
  CreateForms();
  EXPECT_EQ(Read().texts, held);
  const std::string page = "<title>Your IP is : 11.11.11.11</title>";
  // Once the delimiters are stripped, the markers saved with quotes must still match the page
  // around the address.
  EXPECT_EQ(Access().ExtractAddress(page, Access().StripMarkerDelimiters(form->EditStartParse1->Text()),
                                    Access().StripMarkerDelimiters(form->EditEndParse1->Text())),
            "11.11.11.11");
}

// Set Defaults makes the new content differ from the old file, so a complete write would show up
// as a change.
TEST_F(Settings, AFailedSaveLeavesTheOldFileWhole) {
  const std::string old = "[Settings]\nRefreshEvery=60\nAutoLog=0\nLogFilename=kept.txt\n";
  WriteFile(SettingsPath(), old);
  CreateForms();
  form->ButtonDefaultClick(form->ButtonDefault);

  // Root ignores permissions, so the file-size limit stands in for a full disk.
  std::string message;
  {
    // The limit exists only inside this block, so the checks after it read the file without the
    // limit.
    const FileSizeLimit limit(8);
    try {
      // The failure arrives as an exception; if none is thrown, message stays empty and the path
      // check below fails.
      Access().SaveSettings();
    } catch (const std::exception& failure) {
      message = failure.what();
    }
  }

  EXPECT_NE(message.find(SettingsPath()), std::string::npos) << message;
  EXPECT_EQ(ReadFile(SettingsPath()), old);
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"MyIPsLog.txt", "PellwickSettings.ini", "icon.ico"}))
      << "no temporary file left behind";
}

}  // namespace
