/*
 * Runs the main window of an address logger. A timer adds its interval to ElapsedMilliseconds, and
 * once that passes the refresh period, CheckWANIP asks the first site and then, on failure, the
 * second for a page and cuts the address out between markers. WriteLogIfChanged appends a line
 * only when CurrentStatus or CurrentWANIP differ from their Previous copies, so callers must set
 * the Previous pair before a check overwrites the Current pair, as TimerTimer does. Settings are
 * read from an ini file beside the executable at creation and written back when the user confirms
 * exit.
 */
#include "Unit1.h"

#include <QIcon>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "DefaultSites.h"
#include "ParseString.h"
#include "Unit2.h"
#include "platform/Application.h"
#include "platform/Convert.h"
#include "platform/IniFile.h"
#include "platform/System.h"
#include "platform/TextFile.h"

TFormMain* FormMain = nullptr;
// Milliseconds counted since the last check. It is reset only by TimerTimer when it passes the
// period, so a change of period does not restart the count.
int32_t ElapsedMilliseconds = 0;
// Both the text the address box shows when no site gave an address and the value CheckWANIP
// compares against to decide whether to try the second site.
const std::string Disconnected = "Disconnected";

namespace {

const std::string kStartLogging = "Start Logging";
const std::string kStopLogging = "Stop Logging";
const std::string kPellwickStarted = "Pellwick Started";
const std::string kPellwickStopped = "Pellwick Stopped";
const std::string kConnectionStarted = "Connection Started with WAN IP :";
const std::string kDisconnectionStarted = "Disconnection Started";
const std::string kSettingsFileName = "PellwickSettings.ini";
const std::string kSettingsSection = "Settings";
const std::string kTrayPictureFileName = "icon.ico";

constexpr std::size_t kShortTextLimit = 255;
constexpr std::size_t kMinAddressLength = 7;
constexpr std::size_t kMaxAddressLength = 15;

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string SettingsPath() { return ExecutableDirectory() + kSettingsFileName; }

// Zero-pads to the given width, for example Digits(5, 2) gives "05" and Digits(7, 4) gives "0007".
std::string Digits(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

}  // namespace

// The pictures are compiled into a static library; naming them here keeps the linker from dropping
// them. (Qt's macro must stand outside any namespace.)
static void LoadPictures() { Q_INIT_RESOURCE(pellwick); }

// FormCreate runs last, once setupUi has built the widgets it fills from the settings and
// ConnectEvents has wired the handlers.
TFormMain::TFormMain(QWidget* parent)
    : TForm(parent), IdHTTP(std::make_unique<TIdHTTP>()), Timer(new TTimer(this)), TrayIcon(new TTrayIcon(this)) {
  LoadPictures();
  setupUi(this);
  // Locks the window to the size the loaded layout gave it.
  setFixedSize(size());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowIcon(QIcon(":/window-icon.png"));
  SetCentredOnDesktop(true);
  SpinEditRefresh->setFocus();
  TrayIcon->setIcon(QIcon(":/window-icon.png"));
  ConnectEvents();
  FormCreate(this);
}

TFormMain::~TFormMain() = default;

void TFormMain::ConnectEvents() {
  ConnectEvent(ButtonAbout, &QPushButton::clicked, this, [this] { ButtonAboutClick(ButtonAbout); });
  ConnectEvent(ButtonHideToTray, &QPushButton::clicked, this, [this] { ButtonHideToTrayClick(ButtonHideToTray); });
  ConnectEvent(ButtonDefault, &QPushButton::clicked, this, [this] { ButtonDefaultClick(ButtonDefault); });
  ConnectEvent(ButtonStartLogging, &QPushButton::clicked, this,
               [this] { ButtonStartLoggingClick(ButtonStartLogging); });
  ConnectEvent(SpinEditRefresh, &TSpinEdit::UserChanged, this, [this] { SpinEditRefreshChange(SpinEditRefresh); });
  ConnectEvent(Timer, &QTimer::timeout, this, [this] { TimerTimer(Timer); });
  ConnectEvent(TrayIcon, &TTrayIcon::Click, this, [this] { TrayIconClick(TrayIcon); });
  // A window hidden in a tray that has gone would be out of reach: it comes back as from a click.
  ConnectEvent(TrayIcon, &TTrayIcon::TrayGone, this, [this] { TrayIconClick(TrayIcon); });
  // The window closes only if FormCloseQuery leaves canClose true.
  OnCloseQuery = [this](bool& canClose) { FormCloseQuery(this, canClose); };
}

// ---- start-up and shut-down ----

void TFormMain::FormCreate(QObject*) {
  try {
    TrayIcon->LoadFromFile(ExecutableDirectory() + kTrayPictureFileName);
  } catch (const std::exception& failure) {
    // The picture is needed only once the window goes to the tray; the built-in one serves then.
    std::cerr << "Pellwick: " << failure.what() << "; the tray icon keeps its built-in picture.\n";
  }
  TrayIcon->SetHint("Pellwick");
  CurrentWANIP.clear();
  PreviousWANIP.clear();
  // PreviousStatus is empty while CurrentStatus holds the start text, so the WriteLogIfChanged
  // call below sees a change and writes the start line.
  CurrentStatus = kPellwickStarted;
  PreviousStatus.clear();
  // A start-up line that cannot be written is reported, but must not keep the program from starting.
  Application->HandleEvent([this] { WriteLogIfChanged(); });
  LoadSettings();
  if (CheckBoxAutomaticLogging->Checked()) {
    ButtonStartLogging->SetCaption(kStopLogging);
    Timer->SetEnabled(true);
    ProgressBar->SetMin(0);
    // The bar counts milliseconds, so a 30 s period gives a maximum of 30000.
    ProgressBar->SetMax(SpinEditRefresh->Value() * 1000);
  } else {
    ButtonStartLogging->SetCaption(kStartLogging);
    Timer->SetEnabled(false);
  }
}

void TFormMain::FormCloseQuery(QObject*, bool& CanClose) {
  // Any answer but Yes keeps the program running, with nothing logged or saved.
  if (Application->MessageBox("Are you sure that you want to exit?", "Exit", MB_YESNO | MB_ICONQUESTION) != IDYES) {
    CanClose = false;
    return;
  }
  // The box is cleared first, so the stop line carries no address.
  EditWANIP->SetText("");
  CurrentStatus = kPellwickStopped;
  WriteLogIfChanged();
  SaveSettings();
  CanClose = true;
}

// ---- refresh cycle and logging toggle ----

void TFormMain::TimerTimer(QObject*) {
  // A tick that arrives after the timer has been disabled does nothing.
  if (!Timer->Enabled()) return;
  const int32_t checkLimit = SpinEditRefresh->Value() * 1000;
  // The comparison is strict. For example, with a 30 s period and a 100 ms interval, the check
  // runs on the tick where the count reads 30100, after which the count restarts at 0 and reaches
  // 100 on that same tick.
  if (ElapsedMilliseconds > checkLimit) {
    ElapsedMilliseconds = 0;
    // The Current pair is copied before CheckWANIP overwrites it, so the log sees a difference
    // only when this check's status or address differs from the last one.
    PreviousWANIP = CurrentWANIP;
    PreviousStatus = CurrentStatus;
    EditWANIP->SetText(CheckWANIP());
    WriteLogIfChanged();
  }
  ElapsedMilliseconds += Timer->Interval();
  ProgressBar->SetPosition(ElapsedMilliseconds);
}

void TFormMain::ButtonStartLoggingClick(QObject*) {
  EditWANIP->SetText("");
  // The caption is the logging state: "Stop Logging" shown means logging is on.
  if (ButtonStartLogging->Caption() == kStopLogging) {
    ButtonStartLogging->SetCaption(kStartLogging);
    Timer->SetEnabled(false);
    CurrentStatus = kPellwickStopped;
    WriteLogIfChanged();
  } else {
    ButtonStartLogging->SetCaption(kStopLogging);
    Timer->SetEnabled(true);
    CurrentStatus = kPellwickStarted;
    WriteLogIfChanged();
  }
}

void TFormMain::SpinEditRefreshChange(QObject*) {
  // Logging off leaves the timer disabled. Logging on gets the new maximum and restarts the timer,
  // and the count keeps its value.
  Timer->SetEnabled(false);
  if (ButtonStartLogging->Caption() == kStopLogging) {
    ProgressBar->SetMax(SpinEditRefresh->Value() * 1000);
    Timer->SetEnabled(true);
  }
}

// ---- tray icon, defaults, About ----

void TFormMain::ButtonHideToTrayClick(QObject*) {
  // Without a tray the window is only minimized, never hidden.
  if (TTrayIcon::Available()) {
    TrayIcon->SetVisible(true);
    FormMain->hide();
  } else {
    // With no tray to hold the icon, a hidden window would be out of reach for good.
    FormMain->Minimize();
  }
}

void TFormMain::TrayIconClick(QObject*) {
  FormMain->show();
  TrayIcon->SetVisible(false);
}

void TFormMain::ButtonDefaultClick(QObject*) {
  // These values reach the settings file only when SaveSettings runs on exit.
  SpinEditRefresh->SetValue(30);
  CheckBoxAutomaticLogging->SetChecked(true);
  EditLogName->SetText("MyIPsLog.txt");
  EditWWW1->SetText(kDefaultSite1Host);
  EditStartParse1->SetText(kDefaultSite1StartMarker);
  EditEndParse1->SetText(kDefaultSite1StopMarker);
  EditWWW2->SetText(kDefaultSite2Host);
  EditStartParse2->SetText(kDefaultSite2StartMarker);
  EditEndParse2->SetText(kDefaultSite2StopMarker);
  // Keeps the bar's range in step with the 30 s period just set: 30000 ms.
  ProgressBar->SetMax(SpinEditRefresh->Value() * 1000);
}

void TFormMain::ButtonAboutClick(QObject*) { FormAbout->ShowModal(); }

// ---- address check ----

std::string TFormMain::ValidateAddress(const std::string& text) {
  if (text.size() < kMinAddressLength || text.size() > kMaxAddressLength) return Disconnected;
  return text;
}

std::string TFormMain::ExtractAddress(const std::string& page, const std::string& startMarker,
                                      const std::string& stopMarker) {
  // Each argument is cut to its first 255 bytes, so an address must lie within the first 255 bytes
  // of the page.
  const std::string cut = TParseString::CutBetweenMarkers(
      page.substr(0, kShortTextLimit), startMarker.substr(0, kShortTextLimit), stopMarker.substr(0, kShortTextLimit));
  return ValidateAddress(cut);
}

// Drops the last byte and then the first. "#</title>#" becomes "</title>", "#" becomes "", and ""
// stays "". An empty start marker makes the cut empty, so the site reads as Disconnected.
std::string TFormMain::StripMarkerDelimiters(const std::string& text) {
  std::string marker = text;
  if (!marker.empty()) marker.pop_back();
  if (!marker.empty()) marker.erase(0, 1);
  return marker;
}

std::string TFormMain::FetchSiteAddress(const std::string& site, const std::string& startMarker,
                                        const std::string& stopMarker) {
  // Each fetch starts and ends with no connection open, so every check opens a fresh connection.
  IdHTTP->Disconnect();
  std::string result;
  try {
    // The host is taken from the box as typed, and the port is always 80.
    const std::string page = IdHTTP->Get("http://" + site + ":80/");
    result = ExtractAddress(page, startMarker, stopMarker);
  } catch (const std::exception&) {
    // Any failure of one site is only "no address from it"; the caller may ask the other site.
    result = Disconnected;
  }
  IdHTTP->Disconnect();
  return result;
}

std::string TFormMain::CheckWANIP() {
  std::string result = FetchSiteAddress(EditWWW1->Text(), StripMarkerDelimiters(EditStartParse1->Text()),
                                        StripMarkerDelimiters(EditEndParse1->Text()));
  // The second site is asked only when the first gave no page, no markers, or text outside 7 to 15
  // bytes.
  if (result == Disconnected) {
    result = FetchSiteAddress(EditWWW2->Text(), StripMarkerDelimiters(EditStartParse2->Text()),
                              StripMarkerDelimiters(EditEndParse2->Text()));
  }
  // Both Current fields are set here, so TimerTimer's later WriteLogIfChanged compares them
  // against the Previous copies it saved.
  CurrentStatus = result == Disconnected ? kDisconnectionStarted : kConnectionStarted;
  CurrentWANIP = result;
  return result;
}

// ---- event log ----

namespace {

// The address comes from a page, so it may hold any byte. Written as it came, a line break in it
// would end the line early and start one the program never wrote; control bytes go in as \xHH.
std::string LogSafeText(const std::string& text) {
  // Each byte below 0x20, and 0x7F, becomes four characters: a line feed (0x0A) becomes "\x0A".
  // Bytes from 0x80 up pass unchanged.
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      safe += "\\x";
      safe += kHexDigits[byte >> 4];
      safe += kHexDigits[byte & 0x0F];
    } else {
      safe += c;
    }
  }
  return safe;
}

}  // namespace

void TFormMain::WriteLogIfChanged() {
  // Nothing is written while both the status and the address match their Previous copies.
  if (CurrentStatus == PreviousStatus && CurrentWANIP == PreviousWANIP) return;
  // The box and the clock are read only once the file is open.
  const auto line = [this] {
    return CurrentStatus + " " + LogSafeText(EditWANIP->Text()) + " " + DateTimeText() + "\n";
  };
  const std::string path = ExecutableDirectory() + EditLogName->Text();
  if (path.empty()) {
    // No directory and no name: there is no file to name, so the line goes to the standard output.
    WriteStandardOutput(line());
    return;
  }
  TAppendFile log(path);
  log.Write(line());
  log.Close();
}

std::string TFormMain::DateTimeText() {
  const std::tm now = LocalNow();
  // Converts to a 12-hour clock: hour 0 gives 12 AM and hour 13 gives 01 PM.
  const int hour12 = now.tm_hour % 12 == 0 ? 12 : now.tm_hour % 12;
  // tm_mon counts from 0 and tm_wday from Sunday as 0, which matches the order of kMonthNames and
  // kDayNames. The text reads "Date: YYYY MM DD [Month Weekday] Time: hh:mm:ss AM".
  return "Date: " + Digits(now.tm_year + 1900, 4) + " " + Digits(now.tm_mon + 1, 2) + " " +
         Digits(now.tm_mday, 2) + " [" + kMonthNames[now.tm_mon] + " " + kDayNames[now.tm_wday] + "] Time: " +
         Digits(hour12, 2) + ":" + Digits(now.tm_min, 2) + ":" + Digits(now.tm_sec, 2) + " " +
         (now.tm_hour < 12 ? "AM" : "PM");
}

// ---- settings file ----

void TFormMain::LoadSettings() {
  const std::string path = SettingsPath();
  std::vector<std::string> problems;
  std::optional<TIniFile> ini;
  try {
    // If opening the file throws, ini stays empty and every key below reads "0".
    ini.emplace(path);
  } catch (const std::exception& failure) {
    problems.push_back(failure.what());
  }
  const auto read = [&](const char* key) {
    // "0" is also what a missing key gives, so a text box such as www1 shows "0" for a key the
    // file lacks.
    return ini ? ini->ReadString(kSettingsSection, key, "0") : std::string("0");
  };
  // A value that does not convert keeps what a missing key gives, and start-up goes on.
  const auto convert = [&](const char* key, auto apply, auto convertText) {
    const std::string value = read(key);
    try {
      apply(convertText(value));
    } catch (const EConvertError&) {
      problems.push_back(std::string(key) + "=" + value + " is not understood; " + key + " reads as 0.");
      // The field gets whatever "0" converts to. For example, RefreshEvery=abc adds a problem line
      // and gives the spin box the value of StrToInt("0").
      apply(convertText("0"));
    }
  };
  convert("RefreshEvery", [this](int32_t v) { SpinEditRefresh->SetValue(v); }, StrToInt);
  convert("AutoLog", [this](bool v) { CheckBoxAutomaticLogging->SetChecked(v); }, StrToBool);
  EditLogName->SetText(read("LogFilename"));
  EditWWW1->SetText(read("www1"));
  EditStartParse1->SetText(read("startparse1"));
  EditEndParse1->SetText(read("endparse1"));
  EditWWW2->SetText(read("www2"));
  EditStartParse2->SetText(read("startparse2"));
  EditEndParse2->SetText(read("endparse2"));
  // All problems go into one message box, shown after every field has been set.
  if (!problems.empty()) {
    std::string text = "Some settings in \"" + path + "\" could not be read:\n";
    for (const std::string& problem : problems) text += "\n" + problem;
    Application->MessageBox(text, "Settings", MB_OK | MB_ICONWARNING);
  }
}

void TFormMain::SaveSettings() {
  // Writes the same nine keys under the same section that LoadSettings reads.
  TIniFile ini(SettingsPath());
  ini.WriteString(kSettingsSection, "RefreshEvery", IntToStr(SpinEditRefresh->Value()));
  ini.WriteString(kSettingsSection, "AutoLog", BoolToStr(CheckBoxAutomaticLogging->Checked()));
  ini.WriteString(kSettingsSection, "LogFilename", EditLogName->Text());
  ini.WriteString(kSettingsSection, "www1", EditWWW1->Text());
  ini.WriteString(kSettingsSection, "startparse1", EditStartParse1->Text());
  ini.WriteString(kSettingsSection, "endparse1", EditEndParse1->Text());
  ini.WriteString(kSettingsSection, "www2", EditWWW2->Text());
  ini.WriteString(kSettingsSection, "startparse2", EditStartParse2->Text());
  ini.WriteString(kSettingsSection, "endparse2", EditEndParse2->Text());
}
