// The main window: the settings controls, the one-second refresh cycle, the address check, the
// event log, the settings file and the tray icon.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Controls.h"
#include "platform/Form.h"
#include "platform/IdHTTP.h"
#include "ui_Unit1.h"

class TFormMain : public TForm, public Ui::TFormMain {
  Q_OBJECT
public:
  // Builds the window from its description and runs FormCreate, as creating it at start-up does.
  explicit TFormMain(QWidget* parent = nullptr);
  ~TFormMain() override;

  // Components without a place in the window.
  std::unique_ptr<TIdHTTP> IdHTTP;
  TTimer* Timer;
  TTrayIcon* TrayIcon;

  // Event handlers; each ignores its sender.
  void ButtonAboutClick(QObject* Sender);
  void ButtonHideToTrayClick(QObject* Sender);
  void ButtonDefaultClick(QObject* Sender);
  void ButtonStartLoggingClick(QObject* Sender);
  void FormCloseQuery(QObject* Sender, bool& CanClose);
  void FormCreate(QObject* Sender);
  void SpinEditRefreshChange(QObject* Sender);
  void TimerTimer(QObject* Sender);
  void TrayIconClick(QObject* Sender);

private:
  friend struct FormMainAccess;  // tests reach the private routines and fields through it

  void ConnectEvents();

  std::string ValidateAddress(const std::string& text);
  std::string ExtractAddress(const std::string& page, const std::string& startMarker,
                             const std::string& stopMarker);
  std::string StripMarkerDelimiters(const std::string& text);
  std::string FetchSiteAddress(const std::string& site, const std::string& startMarker,
                               const std::string& stopMarker);
  std::string CheckWANIP();
  void WriteLogIfChanged();
  std::string DateTimeText();
  void SaveSettings();
  void LoadSettings();

  std::string CurrentWANIP;
  std::string PreviousWANIP;
  std::string CurrentStatus;
  std::string PreviousStatus;
};

extern TFormMain* FormMain;
// Milliseconds counted by timer ticks since the last check; only a check resets it.
extern int32_t ElapsedMilliseconds;

// The text of a failed fetch or of a page that yields no address.
extern const std::string Disconnected;
