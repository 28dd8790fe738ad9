// TMainForm: the program's window, a face on the core. It shows the log, the
// port and ID lists, the gauge and the serial label as the core reports them,
// turns its buttons into the core's operations, and runs the one-second timer
// that ticks the core and hides the window again.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "cli/command_line.h"
#include "device/device_state.h"
#include "link/transport.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QToolButton;
class QAction;
class QUrl;

namespace zol {
class Core;
}  // namespace zol

namespace zol::app {

class FormListener;
class TSerialSet;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  TMainForm(CommandLineOptions options, QString settingsFile, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Starts the core: the HTTP server and, when it runs, the device thread.
  // False when the server could not start; the error has then been shown.
  bool FormCreate();
  // Creates the serial parameters dialog, preselected from the values in effect.
  void createSerialSet();

  // --- handlers ---
  void TimerTimer();
  void BtnSearchClick();
  void BtnStartClick();
  void BtnStopClick();
  void TrayIconDblClick();
  void ActOpenClick();
  void ActCloseClick();
  void Button1Click();

  // --- what the core reports (through FormListener, on this thread) ---
  void appendLog(const QString& line);
  void setSerialLabel(const QString& text);
  void portBoxClear();
  void portBoxAdd(const QString& name);
  void portBoxSetEditText(const QString& text);
  void portBoxSelectFirst();
  int portBoxCount() const;
  QString portBoxCurrentText() const;
  void adrBoxClear();
  void adrBoxAdd(const QString& id);
  void adrBoxSelectFirst();
  int adrBoxCount() const;
  void gaugeSetRange(int minimum, int maximum);
  void gaugeSetProgress(int progress);  // kept within the gauge's range
  void setSearchEnabled(bool enabled);
  void setStartEnabled(bool enabled);
  void setSerialParameters(const LineParameters& line);
  LineParameters serialParameters() const;

  // The root of the program's own site, e.g. "http://localhost:8080/".
  QString localSiteAddress() const;
  DeviceState& state();
  Core& core() { return *core_; }
  TSerialSet* serialSet() const { return SerialSet; }
  bool httpServerRunning() const;
  bool deviceThreadStarted() const;
  // Replaces the desktop's URL opener (tests).
  void setBrowserOpener(std::function<bool(const QUrl&)> opener);
  // Out of the user's sight: hidden, or minimised where no notification area exists.
  bool isOutOfSight() const;

  // --- controls, named as the window's layout names them ---
  QGroupBox* GroupBox1;
  QPlainTextEdit* LogWindow;
  QLabel* Image1;
  QGroupBox* GroupBox3;
  QComboBox* AdrBox;
  QGroupBox* GroupBox2;
  QComboBox* PortBox;
  QToolButton* Button1;
  QLabel* Label3;
  QProgressBar* Gauge;
  QToolBar* ToolBar1;
  QToolButton* BtnSearch;
  QToolButton* BtnStart;
  QToolButton* BtnStop;
  QTimer* Timer;
  QSystemTrayIcon* TrayIcon;
  QMenu* PopupMenu;
  QAction* ActOpen;
  QAction* ActClose;

  // --- window members ---
  int32_t HttpPort = 80;
  int32_t HideCountdown = -1;
  int32_t BaudRate = 19200;
  uint8_t ParityCode = 2;
  uint8_t StopBitsCode = 0;
  uint8_t DataBits = 8;

 signals:
  // An error the user must see (also shown in a message box).
  void errorShown(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void buildTrayIcon();
  void showWindow();
  void hideWindow();
  void showError(const QString& text);
  // Closing, in order: 9999 readings and a 2 s wait while the server answers.
  void FormCloseQuery();
  // Stops the server, then the device thread.
  void FormClose();

  CommandLineOptions options_;
  QString settingsFile_;
  std::unique_ptr<FormListener> listener_;
  std::unique_ptr<Core> core_;
  TSerialSet* SerialSet = nullptr;
  std::function<bool(const QUrl&)> openBrowser_;
  bool closing_ = false;
  bool closed_ = false;
  bool autoSearchDone_ = false;
  bool autoStartDone_ = false;
};

}  // namespace zol::app
