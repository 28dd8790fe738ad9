// The real program against the device simulator: scan, search, version,
// start, decode, the live reply over HTTP, and a clean exit on SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <string>

#include "tests/server/child_process.h"
#include "tools/simulator.h"

namespace {

using zol::testing::freeLoopbackPort;

// Only the body of the reply is used; an empty string is taken below as no answer from the server.
std::string httpGet(uint16_t port, const std::string& path) {
  return zol::testing::httpGet(port, path).body;
}

// The program as a child process whose standard output is followed line by line.
class ProgramRun {
 public:
  // The offscreen platform lets the program run without a display; separate channels keep standard
  // error out of the lines read here.
  void start(const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(ZOL_CONFIGURATOR_PATH, arguments);
  }

  // The first line (after those already taken) that matches, or "" at the deadline.
  QString waitForLine(const QRegularExpression& pattern, std::chrono::milliseconds timeout) {
    // Every line read is appended to `seen_`, matched or not, so the next wait begins after it;
    // the wait ends early if the program exits.
    QDeadlineTimer deadline(timeout);
    for (;;) {
      while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        seen_ << line;
        if (pattern.match(line).hasMatch()) return line;
      }
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return {};
      // At least 1 ms is passed, since a remaining time of 0 could mean no wait at all.
      process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
  }
  QString waitForLine(const QString& exact, std::chrono::milliseconds timeout) {
    // The text is escaped and anchored, so only a whole line equal to it matches.
    return waitForLine(QRegularExpression("^" + QRegularExpression::escape(exact) + "$"), timeout);
  }

  // Every stdout line seen so far plus all of standard error, printed when an assertion fails.
  QString transcript() {
    return seen_.join('\n') + "\nstderr:\n" + process_.readAllStandardError();
  }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
  QStringList seen_;
};

TEST(ProgramFlow, ScansFindsStartsServesLiveValuesAndExitsOnSigterm) {
  using namespace std::chrono_literals;
  zol::sim::SimulatorConfig config;
  config.slaveId = 17;
  // The "\r\n" in the version text is expected to reach the log as two lines, checked one after
  // the other below.
  config.versionText = "ZOL-TH v9.99\r\nTest model";
  zol::sim::Simulator simulator(config);
  ASSERT_TRUE(simulator.start());
  simulator.setInputRegister(0, 0xFF38);  // -200
  simulator.setInputRegister(10, 567);

  QTemporaryDir dir;
  const uint16_t httpPort = freeLoopbackPort();
  ProgramRun run;
  run.start({"--port", QString::fromStdString(simulator.portPath()), "--auto-start", "--no-browser",
             "--http-port", QString::number(httpPort), "--settings", dir.filePath("settings.INI")});

  ASSERT_FALSE(run.waitForLine("Web settings v. 1.01", 10s).isEmpty())
      << run.transcript().toStdString();
  // The machine may have serial ports of its own besides the simulator's.
  const QString ports = run.waitForLine(QRegularExpression(R"(^[1-9]\d* port\(s\) found$)"), 20s);
  ASSERT_FALSE(ports.isEmpty()) << run.transcript().toStdString();
  ASSERT_FALSE(run.waitForLine("1 device(s) found", 30s).isEmpty())
      << run.transcript().toStdString();
  ASSERT_FALSE(run.waitForLine("ZOL-TH v9.99", 10s).isEmpty()) << run.transcript().toStdString();
  ASSERT_FALSE(run.waitForLine("Test model", 1s).isEmpty()) << run.transcript().toStdString();
  const QString site = QStringLiteral("Start http://localhost:%1/ ....").arg(httpPort);
  ASSERT_FALSE(run.waitForLine(site, 10s).isEmpty()) << run.transcript().toStdString();

  // The first decode follows Start within about one poll turn.
  const std::string expected = R"({"temperature":-200,"humidity":567,)";
  std::string live;
  const QDeadlineTimer decoded(15s);
  // Polls until the body starts with the expected readings; between tries, waiting for an empty
  // line serves as a pause of up to 200 ms that also keeps reading output.
  while (!decoded.hasExpired() && live.rfind(expected, 0) != 0) {
    live = httpGet(httpPort, "/get_temp_hum.cgi");
    if (live.rfind(expected, 0) != 0) run.waitForLine(QRegularExpression("^$"), 200ms);
  }
  ASSERT_EQ(live.substr(0, expected.size()), expected) << run.transcript().toStdString();

  // Closing answers 9999 while the server still runs, and no late decode undoes it.
  ASSERT_EQ(::kill(static_cast<pid_t>(run.process().processId()), SIGTERM), 0);
  // After SIGTERM, at least one reply must carry 9999 readings; an empty reply before that is
  // retried, an empty one after it means the server stopped, and any other reply after it is kept
  // to fail the check.
  const std::string errorReadings = R"({"temperature":9999,"humidity":9999,)";
  int errorReplies = 0;
  std::string replyAfterClose;
  const QDeadlineTimer closing(10s);
  while (!closing.hasExpired()) {
    const std::string reply = httpGet(httpPort, "/get_temp_hum.cgi");
    if (reply.empty()) {
      if (errorReplies > 0) break;  // the server has stopped
      continue;
    }
    if (reply.rfind(errorReadings, 0) == 0) {
      ++errorReplies;
    } else if (errorReplies > 0) {
      replyAfterClose = reply;
      break;
    }
  }
  EXPECT_GT(errorReplies, 0);
  EXPECT_EQ(replyAfterClose, "");
  // The program must then exit normally with code 0 within 20 seconds.
  ASSERT_TRUE(run.process().waitForFinished(20000)) << run.transcript().toStdString();
  EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.process().exitCode(), 0) << run.transcript().toStdString();
}

}  // namespace

// The QCoreApplication exists for the whole test run, as the Qt classes used here expect.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
