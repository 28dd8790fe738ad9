// SIGINT and SIGTERM as a Qt signal on the main thread, so that they close
// the program the way Exit does. The handler only writes a byte to a pipe
// (async-signal-safe); a socket notifier reads it on the event loop.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace zol::app {

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; only one instance may exist at a time.
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;  // restores the default handlers

  bool installed() const { return notifier_ != nullptr; }

 signals:
  void terminationRequested(int signalNumber);

 private:
  void readPipe();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zol::app
