/*
 * Checks FormHost, which lets a worker thread act on the window's controls. Each test runs the
 * calls on a separate thread while the test thread keeps the Qt event loop turning, then inspects
 * the TMainForm controls directly. Covered are calls reaching the controls in order with reads
 * seeing earlier writes, handOver running on the window thread and returning only afterwards,
 * handOver doing nothing once a stop is requested, and the serial parameters and dialog label read
 * back from the form.
 */
#include "app/form_host.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <thread>

#include "app/main_form.h"
#include "tests/app/qstring_printer.h"

namespace zol::app {
namespace {

// Runs `work` on a thread of its own, as the device thread does, while this
// thread keeps the event loop going; fails after a deadline instead of hanging.
void runAsDeviceThread(const std::function<void()>& work) {
  // The worker sets `done` last, so the loop below stops only after every call in `work` has
  // returned.
  std::atomic<bool> done{false};
  std::thread device([&] {
    work();
    done = true;
  });
  QElapsedTimer clock;
  clock.start();
  // Events are processed in 5 ms slices so that calls the worker posts to this thread are served
  // while it waits, up to 10 seconds.
  while (!done && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  device.join();
  ASSERT_TRUE(done) << "the device thread did not finish in time";
  // One more pass handles anything the worker posted just before finishing, before the test
  // inspects the controls.
  QCoreApplication::processEvents();
}

class FormHostTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the temporary directory exists before the form gets
  // its settings path, and the form before the host that refers to it.
  FormHostTest() : form_({}, dir_.filePath("settings.INI")), host_(form_, form_.state()) {}

  QTemporaryDir dir_;
  TMainForm form_;
  FormHost host_;
};

TEST_F(FormHostTest, OperationsReachTheControlsInOrderAndReadsSeeThem) {
  int countSeen = -1;
  std::string currentSeen;
  runAsDeviceThread([&] {
    host_.portBoxAdd("/dev/ttyUSB0");
    host_.portBoxAdd("/dev/ttyS0");
    host_.portBoxSetEditText("");
    host_.portBoxSelectFirst();
    // Read right after the adds on the same thread, so the count of 2 shows the earlier adds have
    // already reached the box.
    countSeen = host_.portBoxCount();
    currentSeen = host_.portBoxCurrentText();
    host_.setSerialLabel("19200,Even,8,1");
    host_.appendLog("3 port(s) found");
    host_.setSearchEnabled(true);
  });
  EXPECT_EQ(countSeen, 2);
  EXPECT_EQ(currentSeen, "/dev/ttyUSB0");
  EXPECT_EQ(form_.Label3->text(), "19200,Even,8,1");
  EXPECT_EQ(form_.LogWindow->document()->lastBlock().text(), "3 port(s) found");
  EXPECT_TRUE(form_.BtnSearch->isEnabled());
}

TEST_F(FormHostTest, HandOverRunsOnTheWindowThreadAndWaits) {
  QThread* ranOn = nullptr;
  bool ranBeforeReturn = false;
  runAsDeviceThread([&] {
    bool ran = false;
    host_.handOver([&] {
      ranOn = QThread::currentThread();
      ran = true;
    });
    // Taken right after handOver returns: true only if handOver waited for the callback to run.
    ranBeforeReturn = ran;
  });
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
  EXPECT_TRUE(ranBeforeReturn);
}

TEST_F(FormHostTest, HandOverRunsNothingOnceStopIsAsked) {
  form_.state().requestStop();
  bool ran = false;
  runAsDeviceThread([&] { host_.handOver([&] { ran = true; }); });
  EXPECT_FALSE(ran);
}

TEST_F(FormHostTest, SerialReadsGiveTheWindowsValuesAndTheDialogsTexts) {
  // The four fields are set directly and createSerialSet is called before any read, so the host's
  // reads report these values.
  form_.BaudRate = 57600;
  form_.ParityCode = 1;
  form_.StopBitsCode = 1;
  form_.DataBits = 7;
  form_.createSerialSet();
  LineParameters line;
  std::string label;
  runAsDeviceThread([&] {
    line = host_.serialParameters();
    label = host_.serialDialogLabel();
  });
  EXPECT_EQ(line.baudRate, 57600);
  EXPECT_EQ(line.parityCode, 1);
  EXPECT_EQ(line.stopBitsCode, 1);
  EXPECT_EQ(line.dataBits, 7);
  EXPECT_EQ(label, "57600,Odd,7,1,5");
}

}  // namespace
}  // namespace zol::app
