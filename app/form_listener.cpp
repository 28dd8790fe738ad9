/*
 * Delivers the core's CoreListener reports to the window's controls. Each report turns its data
 * into Qt text and hands a lambda to apply, so controls are only ever touched on the form's
 * thread. Some reports map to two control changes: the end of a port scan clears the edit text and
 * selects the first port, and a found device is added and the first entry selected.
 */
#include "app/form_listener.h"

#include <QMetaObject>
#include <QThread>

#include "app/main_form.h"
#include "core/event_log.h"

namespace zol::app {

namespace {

// Device texts are 8-bit text in the Latin-1 range; port names are file paths.
QString fromDevice(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
QString fromPath(const std::string& path) {
  return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()));
}

}  // namespace

template <typename Change>
void FormListener::apply(Change change) {
  // The thread is compared on every call. A report made on the window's thread, for example from
  // inside a button handler, takes effect before the call returns.
  if (QThread::currentThread() == form_.thread()) {
    change();
  } else {
    QMetaObject::invokeMethod(&form_, std::move(change), Qt::QueuedConnection);
  }
}

void FormListener::logLine(const std::string& line) {
  // The device may send "\r\n" (and a lone "\r") inside a line; the log shows line breaks.
  apply([this, text = fromDevice(withLineBreaks(line))] { form_.appendLog(text); });
}
void FormListener::serialLabel(const std::string& text) {
  apply([this, label = fromDevice(text)] { form_.setSerialLabel(label); });
}
void FormListener::portScanStarted() {
  apply([this] { form_.portBoxClear(); });
}
void FormListener::portFound(const std::string& name) {
  apply([this, port = fromPath(name)] { form_.portBoxAdd(port); });
}
void FormListener::portScanEnded() {
  apply([this] {
    // With no ports found, selecting the first entry does nothing and the box stays empty.
    form_.portBoxSetEditText("");
    form_.portBoxSelectFirst();
  });
}
void FormListener::portRenamed(const std::string& name) {
  apply([this, port = fromPath(name)] { form_.portBoxSetEditText(port); });
}
void FormListener::searchStarted() {
  apply([this] { form_.adrBoxClear(); });
}
void FormListener::deviceFound(uint8_t id) {
  apply([this, id] {
    // Ids are shown in decimal, e.g. 17 becomes "17". Selecting index 0 after every add keeps the
    // first id found as the current one.
    form_.adrBoxAdd(QString::number(id));
    form_.adrBoxSelectFirst();
  });
}
void FormListener::progressRange(int minimum, int maximum) {
  apply([this, minimum, maximum] { form_.gaugeSetRange(minimum, maximum); });
}
void FormListener::progress(int value) {
  apply([this, value] { form_.gaugeSetProgress(value); });
}
void FormListener::searchEnabled(bool enabled) {
  apply([this, enabled] { form_.setSearchEnabled(enabled); });
}
void FormListener::startEnabled(bool enabled) {
  apply([this, enabled] { form_.setStartEnabled(enabled); });
}
void FormListener::serialParametersChanged(const LineParameters& line) {
  // line is captured by copy, so the caller may change its value right away.
  apply([this, line] { form_.setSerialParameters(line); });
}

}  // namespace zol::app
