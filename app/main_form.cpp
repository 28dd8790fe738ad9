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

#include "app/form_host.h"
#include "app/serial_set.h"
#include "app/settings_file.h"
#include "device/device_thread.h"
#include "device/serial_ports.h"
#include "web/http_server.h"

namespace zol::app {

namespace {

// The time the closing window waits while the server still answers with 9999 readings.
constexpr int kCloseWaitMs = 2000;

// The device may send "\r\n" (and a lone "\r") inside a line; both views show line breaks.
QString withLineBreaks(QString line) {
  line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return line;
}

bool offscreen() {
  return QGuiApplication::platformName() == QStringLiteral("offscreen");
}

}  // namespace

TMainForm::TMainForm(CommandLineOptions options, QString settingsFile, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      settingsFile_(std::move(settingsFile)),
      openBrowser_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
  buildControls();
  buildTrayIcon();
  HttpPort = options_.httpPort;
  QStringList problems;
  const LineParameters line = readSerialParameters(settingsFile_, &problems);
  BaudRate = line.baudRate;
  ParityCode = line.parityCode;
  StopBitsCode = line.stopBitsCode;
  DataBits = line.dataBits;
  // The first line of the log also goes to standard output, so a run without a screen shows it.
  std::fprintf(stdout, "%s\n", qPrintable(LogWindow->toPlainText()));
  std::fflush(stdout);
  for (const QString& problem : problems) appendLog(problem);
  // Centred on the desktop.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  Timer->start();
}

TMainForm::~TMainForm() {
  stopDeviceThread();
  if (IdHTTPServer) IdHTTPServer->stop();
}

bool TMainForm::FormCreate() {
  WebServerConfig config;
  config.port = static_cast<uint16_t>(HttpPort);
  config.webFolder = defaultWebFolder();
  config.passwordHash = readPasswordHash(settingsFile_).toStdString();
  auto server = std::make_unique<HttpServer>(state_, std::move(config));
  std::string error;
  if (!server->start(error)) {
    showError(QStringLiteral("Cannot start the web server: %1").arg(QString::fromStdString(error)));
    return false;
  }
  IdHTTPServer = std::move(server);

  DeviceThreadConfig device;
  for (const QString& port : options_.ports) device.extraPorts.push_back(port.toStdString());
  device.enumeratePorts = [] { return listSerialPorts(); };
  host_ = std::make_unique<FormHost>(*this, state_);
  modbus_ = std::make_unique<TModbus>(state_, *host_, std::move(device));
  modbus_->start();
  return true;
}

void TMainForm::createSerialSet() {
  SerialSet = new TSerialSet(this);
  SerialSet->FormCreate(serialParameters());
}

void TMainForm::setBrowserOpener(std::function<void(const QUrl&)> opener) {
  openBrowser_ = std::move(opener);
}

QString TMainForm::localSiteAddress() const {
  return HttpPort == 80 ? QStringLiteral("http://localhost/")
                        : QStringLiteral("http://localhost:%1/").arg(HttpPort);
}

// --- timer, buttons, icon ---

void TMainForm::TimerTimer() {
  std::string errorText;
  if (state_.takeError(errorText)) {
    BrowserRequest = 0;
    appendLog(QString::fromLatin1(errorText.data(), static_cast<qsizetype>(errorText.size())));
    state_.setErrorReadings();
    HideCountdown = 7;
    showWindow();
  } else if (BrowserRequest == 1) {
    BrowserRequest = 0;
    if (!options_.noBrowser) openBrowser_(QUrl(localSiteAddress()));
  }
  if (HideCountdown == 0) {
    HideCountdown = -1;
    hideWindow();
  } else if (HideCountdown > 0) {
    --HideCountdown;
  }
}

void TMainForm::BtnSearchClick() {
  state_.requestSearch();
}

void TMainForm::BtnStartClick() {
  appendLog("Start " + localSiteAddress() + " ....");
  state_.requestStart();
  BrowserRequest = 1;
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
  SerialSet->FormCreate(serialParameters());
  if (SerialSet->exec() != QDialog::Accepted) return;
  const LineParameters chosen = SerialSet->chosenParameters(serialParameters());
  BaudRate = chosen.baudRate;
  ParityCode = chosen.parityCode;
  StopBitsCode = chosen.stopBitsCode;
  DataBits = chosen.dataBits;
  Label3->setText(SerialSet->selectionLabel());
  QString error;
  if (!writeSerialParameters(settingsFile_, chosen, error)) showError(error);
}

// --- showing and hiding ---

void TMainForm::showWindow() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TMainForm::hideWindow() {
  // Without a notification area a hidden window could never be brought back.
  if (TrayIcon->isVisible()) {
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
  QCoreApplication::quit();
}

void TMainForm::FormCloseQuery() {
  // Stop first: the device thread winds down, and a decode handed over now
  // cannot replace the 9999 readings that the site shows during the wait.
  state_.requestStop();
  state_.setErrorReadings();
  // The wait holds the window: no tick may open the browser or show an error meanwhile.
  Timer->stop();
  QEventLoop wait;
  QTimer::singleShot(kCloseWaitMs, &wait, &QEventLoop::quit);
  wait.exec();
}

void TMainForm::FormClose() {
  if (IdHTTPServer) IdHTTPServer->stop();
  stopDeviceThread();
}

void TMainForm::stopDeviceThread() {
  if (!modbus_) return;
  modbus_->requestStop();
  // The thread may wait in a hand-over that only this thread can run: keep
  // running them until it has ended, then join.
  while (!modbus_->finished()) {
    QEventLoop pump;
    QTimer::singleShot(5, &pump, &QEventLoop::quit);
    pump.exec();
  }
  modbus_->stop();
  modbus_.reset();
}

// --- what the device thread drives ---

void TMainForm::appendLog(const QString& line) {
  const QString text = withLineBreaks(line);
  LogWindow->appendPlainText(text);
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void TMainForm::setSerialLabel(const QString& text) {
  Label3->setText(text);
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
  Gauge->setRange(minimum, std::max(minimum, maximum));
}
void TMainForm::gaugeSetProgress(int progress) {
  // QProgressBar ignores a value outside its range; the gauge clamps it.
  Gauge->setValue(std::clamp(progress, Gauge->minimum(), Gauge->maximum()));
}

void TMainForm::setSearchEnabled(bool enabled) {
  BtnSearch->setEnabled(enabled);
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

LineParameters TMainForm::serialParameters() const {
  LineParameters line;
  line.baudRate = BaudRate;
  line.parityCode = ParityCode;
  line.stopBitsCode = StopBitsCode;
  line.dataBits = DataBits;
  return line;
}

QString TMainForm::serialDialogLabel() const {
  if (SerialSet) return SerialSet->selectionLabel();
  // Before the dialog exists, the texts it will preselect.
  TSerialSet preview;
  preview.FormCreate(serialParameters());
  return preview.selectionLabel();
}

}  // namespace zol::app
