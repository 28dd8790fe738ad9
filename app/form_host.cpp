/*
 * Carries the device thread's DeviceHost calls onto the window's thread. Each setter converts its
 * text and then goes through post, which queues a lambda on the form and returns at once. Each
 * getter goes through read, which blocks the device thread until the window has run the lambda and
 * then hands back its result. Both paths share the form's event queue, so changes and reads run in
 * the order they were issued. handOver checks the stop flag in the shared DeviceState before it
 * queues a call and again before it runs it.
 */
#include "app/form_host.h"

#include <QMetaObject>

#include "app/main_form.h"
#include "device/device_state.h"

namespace zol::app {

namespace {

// Device texts are 8-bit text in the Latin-1 range; port names are file paths.
QString fromDevice(const std::string& text) {
  // Latin-1 maps each byte to one character, so no byte is dropped or rejected.
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
QString fromPath(const std::string& path) {
  // portBoxCurrentText undoes this with toLocal8Bit, so a name survives the round trip.
  return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()));
}

}  // namespace

FormHost::FormHost(TMainForm& form, DeviceState& state) : form_(form), state_(state) {}

template <typename Operation>
void FormHost::post(Operation operation) {
  // The operation holds its own copy of the converted text, so the caller's string may go away as
  // soon as this returns.
  QMetaObject::invokeMethod(&form_, std::move(operation), Qt::QueuedConnection);
}

template <typename Read>
auto FormHost::read(Read reader) {
  // result starts value-initialised and is filled in by the window's thread. A blocking queued
  // call made from the form's own thread would deadlock, so read is for other threads only.
  decltype(reader()) result{};
  QMetaObject::invokeMethod(&form_, std::move(reader), Qt::BlockingQueuedConnection, &result);
  return result;
}

void FormHost::handOver(const std::function<void()>& call) {
  // This first check avoids waiting on the window at all once stop has been asked.
  if (state_.stopRequested()) return;
  QMetaObject::invokeMethod(
      &form_,
      [this, &call] {
        // The second check catches a stop that was asked while the call waited in the queue.
        if (!state_.stopRequested()) call();
      },
      Qt::BlockingQueuedConnection);
}

void FormHost::appendLog(const std::string& line) {
  post([this, text = fromDevice(line)] { form_.appendLog(text); });
}
void FormHost::setSerialLabel(const std::string& text) {
  post([this, label = fromDevice(text)] { form_.setSerialLabel(label); });
}

void FormHost::portBoxAdd(const std::string& name) {
  post([this, port = fromPath(name)] { form_.portBoxAdd(port); });
}
void FormHost::portBoxSetEditText(const std::string& text) {
  post([this, port = fromPath(text)] { form_.portBoxSetEditText(port); });
}
void FormHost::portBoxSelectFirst() {
  post([this] { form_.portBoxSelectFirst(); });
}
int FormHost::portBoxCount() {
  return read([this] { return form_.portBoxCount(); });
}
std::string FormHost::portBoxCurrentText() {
  return read([this] { return form_.portBoxCurrentText().toLocal8Bit().toStdString(); });
}

void FormHost::adrBoxClear() {
  post([this] { form_.adrBoxClear(); });
}
void FormHost::adrBoxAdd(const std::string& id) {
  post([this, text = fromDevice(id)] { form_.adrBoxAdd(text); });
}
void FormHost::adrBoxSelectFirst() {
  post([this] { form_.adrBoxSelectFirst(); });
}
int FormHost::adrBoxCount() {
  return read([this] { return form_.adrBoxCount(); });
}

void FormHost::gaugeSetRange(int minimum, int maximum) {
  post([this, minimum, maximum] { form_.gaugeSetRange(minimum, maximum); });
}
void FormHost::gaugeSetProgress(int progress) {
  post([this, progress] { form_.gaugeSetProgress(progress); });
}

void FormHost::setSearchEnabled(bool enabled) {
  post([this, enabled] { form_.setSearchEnabled(enabled); });
}
void FormHost::setStartEnabled(bool enabled) {
  post([this, enabled] { form_.setStartEnabled(enabled); });
}

LineParameters FormHost::serialParameters() {
  return read([this] { return form_.serialParameters(); });
}
std::string FormHost::serialDialogLabel() {
  // toLatin1 is the inverse of fromDevice.
  return read([this] { return form_.serialDialogLabel().toLatin1().toStdString(); });
}

}  // namespace zol::app
