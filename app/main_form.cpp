/*
 * Implements the window's behaviour around a Core that it owns. The constructor builds the
 * controls, fills CoreOptions from the command line and the settings path, and subscribes a
 * FormListener so that the core's reports arrive as the report methods below. FormCreate then
 * starts the core. Buttons, tray actions and the one-second timer call into the core, and closing
 * runs beginClose, a wait, then finishClose once. HideCountdown is shared by the timer and the
 * show paths: above zero it counts down, at zero the window hides, and at -1 nothing happens.
 */
#include "app/main_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/form_listener.h"
#include "app/serial_set.h"
#include "core/core.h"
#include "device/serial_ports.h"

namespace zol::app {

namespace {

std::string toPath(const QString& text) {
  return text.toLocal8Bit().toStdString();
}

bool offscreen() {
  return QGuiApplication::platformName() == QStringLiteral("offscreen");
}

}  // namespace

TMainForm::TMainForm(CommandLineOptions options, QString settingsFile, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      settingsFile_(std::move(settingsFile)),
      openBrowser_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  buildControls();
  buildTrayIcon();
  // HttpPort is what localSiteAddress builds the address from.
  HttpPort = options_.httpPort;

  CoreOptions core;
  core.httpPort = options_.httpPort;
  // HTTPS only when asked, here or in the settings file.
  core.httpsPort = options_.httpsPort.value_or(0);
  core.httpsPortFixed = options_.httpsPort.has_value();
  core.requireHttpsByDefault = options_.requireHttps;
  core.settingsFile = toPath(settingsFile_);
  core.historyFile = historyFileOf(options_, core.settingsFile);
  core.device.extraPorts = options_.ports;
  core.device.enumeratePorts = [] { return listSerialPorts(); };
  // With --no-browser this returns true without opening anything, so the core sees the opening as
  // done.
  core.openBrowser = [this](const std::string& address) {
    return options_.noBrowser || openBrowser_(QUrl(QString::fromStdString(address)));
  };
  listener_ = std::make_unique<FormListener>(*this);
  core_ = std::make_unique<Core>(std::move(core));
  core_->subscribe(*listener_);
  // The window's copy of the line parameters starts from the core's values.
  setSerialParameters(core_->serialParameters());

  // The first line of the log also goes to standard output, so a run without a screen shows it.
  std::fprintf(stdout, "%s\n", qPrintable(LogWindow->toPlainText()));
  std::fflush(stdout);
  core_->logSettingsProblems();
  // Centred on the desktop.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Moving by the difference of the two centres puts the window's centre on the centre of the
    // screen's free area.
    move(screen->availableGeometry().center() - rect().center());
  }
  Timer->start();
}

TMainForm::~TMainForm() {
  // Resetting the core in the body ends it before listener_ and before QWidget deletes the child
  // controls it reports to.
  core_.reset();
}

bool TMainForm::FormCreate() {
  std::string error;
  if (!core_->startUp(error, false)) {
    showError(QStringLiteral("Cannot start the web server: %1").arg(QString::fromStdString(error)));
    return false;
  }
  return true;
}

DeviceState& TMainForm::state() {
  return core_->state();
}

bool TMainForm::httpServerRunning() const {
  return core_->serverRunning();
}

bool TMainForm::deviceThreadStarted() const {
  return core_->deviceThreadStarted();
}

void TMainForm::createSerialSet() {
  // Parented to the window, the dialog is deleted with it; until this runs, Button1Click does
  // nothing.
  SerialSet = new TSerialSet(this);
  SerialSet->FormCreate(serialParameters());
}

void TMainForm::setBrowserOpener(std::function<bool(const QUrl&)> opener) {
  openBrowser_ = std::move(opener);
}

QString TMainForm::localSiteAddress() const {
  return HttpPort == 80 ? QStringLiteral("http://localhost/")
                        : QStringLiteral("http://localhost:%1/").arg(HttpPort);
}

// --- timer, buttons, icon ---

void TMainForm::TimerTimer() {
  // What the device thread reported before the error it hands over is shown first.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  // An error shows the window and sets the countdown to 7. This same tick takes it to 6, six more
  // ticks bring it to 0, and the seventh tick after the error hides the window.
  if (core_->tick().errorShown) {
    HideCountdown = 7;
    showWindow();
  }
  // Zero hides the window once and then parks the countdown at -1, so later ticks leave the window
  // alone.
  if (HideCountdown == 0) {
    HideCountdown = -1;
    hideWindow();
  } else if (HideCountdown > 0) {
    --HideCountdown;
  }
}

void TMainForm::BtnSearchClick() {
  // An id typed into the id box is asked first.
  bool isNumber = false;
  // " 17 " gives 17. Text, "0" or "248" give 0 instead, because only 1..247 pass.
  const int typed = AdrBox->currentText().trimmed().toInt(&isNumber);
  const uint8_t preferred =
      isNumber && typed >= 1 && typed <= 247 ? static_cast<uint8_t>(typed) : 0;
  core_->requestSearch(toPath(PortBox->currentText()), preferred);
}

void TMainForm::BtnStartClick() {
  core_->requestStart(true);
  // Start stays disabled until the core reports setStartEnabled(true) again.
  BtnStart->setEnabled(false);
  hideWindow();
}

void TMainForm::BtnStopClick() {
  close();
}

void TMainForm::TrayIconDblClick() {
  HideCountdown = 7;
  showWindow();
}

void TMainForm::ActOpenClick() {
  HideCountdown = 7;
  showWindow();
}

void TMainForm::ActCloseClick() {
  close();
}

void TMainForm::Button1Click() {
  if (!SerialSet) return;
  // The dialog is preselected from the current values each time, and a cancel returns before
  // anything changes.
  SerialSet->FormCreate(serialParameters());
  if (SerialSet->exec() != QDialog::Accepted) return;
  const LineParameters chosen = SerialSet->chosenParameters(serialParameters());
  Label3->setText(SerialSet->selectionLabel());
  std::string error;
  // The label already shows the new choice; a refusal from the core only adds the error.
  if (!core_->changeSerialParameters(chosen, error)) showError(QString::fromStdString(error));
}

// --- showing and hiding ---

void TMainForm::showWindow() {
  // A minimised window is restored first, then raised and activated so it comes to the front.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TMainForm::hideWindow() {
  // Without a notification area a hidden window could never be brought back.
  if (TrayIcon->isVisible()) {
    // The tray icon is visible only where a notification area exists, so elsewhere the window is
    // only minimised.
    hide();
  } else {
    showMinimized();
  }
}

bool TMainForm::isOutOfSight() const {
  return !isVisible() || isMinimized();
}

void TMainForm::showError(const QString& text) {
  std::fprintf(stderr, "%s\n", qPrintable(text));
  std::fflush(stderr);
  // Offscreen there is no one to see or close a box, so the text goes only to standard error.
  // errorShown is emitted either way.
  if (!offscreen()) {
    // Not modal: the start-up and the device thread go on behind it.
    auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  }
  emit errorShown(text);
}

// --- closing ---

void TMainForm::closeEvent(QCloseEvent* event) {
  // Once closing has finished, any later close event is simply accepted.
  if (closed_) {
    event->accept();
    return;
  }
  // A second close while the first waits (Exit pressed twice, a signal) changes nothing.
  if (closing_) {
    event->ignore();
    return;
  }
  closing_ = true;
  FormCloseQuery();
  FormClose();
  closed_ = true;
  event->accept();
  // Quitting must be done here because the application does not quit when its last window closes.
  QCoreApplication::quit();
}

void TMainForm::FormCloseQuery() {
  core_->beginClose();
  // The wait holds the window: no tick may open the browser or show an error meanwhile.
  Timer->stop();
  // The local event loop keeps the window and queued calls running during the wait, which lasts as
  // long as closeWait returns.
  QEventLoop wait;
  QTimer::singleShot(core_->closeWait(), &wait, &QEventLoop::quit);
  wait.exec();
}

void TMainForm::FormClose() {
  core_->finishClose();
}

// --- what the core reports ---

void TMainForm::appendLog(const QString& line) {
  LogWindow->appendPlainText(line);
}

void TMainForm::setSerialLabel(const QString& text) {
  Label3->setText(text);
}

void TMainForm::portBoxClear() {
  PortBox->clear();
}
void TMainForm::portBoxAdd(const QString& name) {
  PortBox->addItem(name);
}
void TMainForm::portBoxSetEditText(const QString& text) {
  PortBox->setEditText(text);
}
void TMainForm::portBoxSelectFirst() {
  if (PortBox->count() > 0) PortBox->setCurrentIndex(0);
}
int TMainForm::portBoxCount() const {
  return PortBox->count();
}
QString TMainForm::portBoxCurrentText() const {
  return PortBox->currentText();
}

void TMainForm::adrBoxClear() {
  AdrBox->clear();
}
void TMainForm::adrBoxAdd(const QString& id) {
  AdrBox->addItem(id);
}
void TMainForm::adrBoxSelectFirst() {
  if (AdrBox->count() > 0) AdrBox->setCurrentIndex(0);
}
int TMainForm::adrBoxCount() const {
  return AdrBox->count();
}

void TMainForm::gaugeSetRange(int minimum, int maximum) {
  // std::max keeps the range valid: (5, 3) becomes (5, 5).
  Gauge->setRange(minimum, std::max(minimum, maximum));
}
void TMainForm::gaugeSetProgress(int progress) {
  // QProgressBar ignores a value outside its range; the gauge clamps it.
  Gauge->setValue(std::clamp(progress, Gauge->minimum(), Gauge->maximum()));
}

void TMainForm::setSearchEnabled(bool enabled) {
  BtnSearch->setEnabled(enabled);
  // With --auto-start only the first enabling clicks the button; later enablings only enable it.
  if (enabled && options_.autoStart && !autoSearchDone_) {
    autoSearchDone_ = true;
    BtnSearchClick();
  }
}

void TMainForm::setStartEnabled(bool enabled) {
  BtnStart->setEnabled(enabled);
  if (enabled && options_.autoStart && !autoStartDone_) {
    autoStartDone_ = true;
    BtnStartClick();
  }
}

void TMainForm::setSerialParameters(const LineParameters& line) {
  BaudRate = line.baudRate;
  ParityCode = line.parityCode;
  StopBitsCode = line.stopBitsCode;
  DataBits = line.dataBits;
}

LineParameters TMainForm::serialParameters() const {
  LineParameters line;
  line.baudRate = BaudRate;
  line.parityCode = ParityCode;
  line.stopBitsCode = StopBitsCode;
  line.dataBits = DataBits;
  return line;
}

}  // namespace zol::app
