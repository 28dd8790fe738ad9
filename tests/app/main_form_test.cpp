/*
 * Checks TMainForm with its timer driven by hand: each tick is a direct TimerTimer call, and the
 * browser opener only records URLs. Tests cover the starting layout, how a reported error is
 * logged and sets the readings to 9999, when the window hides again, the Start and close
 * sequences, the ID box, the gauge's clamping and line breaks in the log. One test holds a TCP
 * port open to make the HTTP server fail, and AutoStartForm repeats the setup with --auto-start
 * options.
 */
#include "app/main_form.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolButton>
#include <QUrl>

#include "app/form_listener.h"
#include "tests/app/qstring_printer.h"

namespace zol::app {
namespace {

// The last block of the log document, i.e. the text after the last line break.
QString lastLogLine(const TMainForm& form) {
  return form.LogWindow->document()->lastBlock().text();
}

class MainFormTest : public ::testing::Test {
 protected:
  // The settings file sits in a fresh temporary directory, so no test sees another's settings.
  explicit MainFormTest(CommandLineOptions options = {})
      : form_(options, dir_.filePath("settings.INI")) {
    form_.setBrowserOpener([this](const QUrl& url) {
      opened_.push_back(url.toString());
      return true;
    });
    form_.show();
  }

  // Drives the form's timer handler directly, so tests count ticks exactly instead of waiting for
  // time.
  void tick(int times = 1) {
    for (int i = 0; i < times; ++i) form_.TimerTimer();
  }

  QTemporaryDir dir_;
  TMainForm form_;
  std::vector<QString> opened_;
};

TEST_F(MainFormTest, StartsAsTheWindowLayoutGivesIt) {
  EXPECT_EQ(form_.windowTitle(), "Configurator ZOL via Modbus RTU");
  EXPECT_EQ(form_.size(), QSize(451, 228));
  EXPECT_EQ(form_.LogWindow->toPlainText(), "Web settings v. 1.01");
  EXPECT_EQ(form_.Label3->text(), "19200, E,8,1");
  EXPECT_FALSE(form_.BtnSearch->isEnabled());
  EXPECT_FALSE(form_.BtnStart->isEnabled());
  EXPECT_TRUE(form_.BtnStop->isEnabled());
  EXPECT_EQ(form_.Gauge->minimum(), 1);
  EXPECT_EQ(form_.Gauge->maximum(), 256);
  EXPECT_EQ(form_.Gauge->value(), 1);
  EXPECT_EQ(form_.HideCountdown, -1);
}

TEST_F(MainFormTest, ErrorTickLogsSetsErrorReadingsShowsAndHidesSevenTicksLater) {
  form_.BtnStartClick();
  ASSERT_TRUE(form_.isOutOfSight());
  form_.state().updateRecord([](DATA_ZOL& r) {
    r.temperature = 215;
    r.humidity = 480;
  });
  // The error is only queued here; the log line and the 9999 readings appear at the next tick.
  form_.state().ReportError("Error read 10 register !!!");
  tick();
  EXPECT_EQ(lastLogLine(form_), "Error read 10 register !!!");
  EXPECT_EQ(form_.state().record().temperature, 9999);
  EXPECT_EQ(form_.state().record().humidity, 9999);
  EXPECT_FALSE(form_.isOutOfSight());
  // Six more ticks leave it visible and the seventh hides it, after which the countdown is back at
  // -1.
  tick(6);
  EXPECT_FALSE(form_.isOutOfSight());
  tick();
  EXPECT_TRUE(form_.isOutOfSight());
  EXPECT_EQ(form_.HideCountdown, -1);
}

TEST_F(MainFormTest, OnlyTheLastErrorOfATickIsLoggedAndAnEmptyTextGivesAnEmptyLine) {
  form_.state().ReportError("Error read 0 register !!!");
  // Two errors before one tick give a single new log line holding the later, empty text; the next
  // tick adds nothing.
  form_.state().ReportError("");
  const int lines = form_.LogWindow->document()->blockCount();
  tick();
  EXPECT_EQ(form_.LogWindow->document()->blockCount(), lines + 1);
  EXPECT_EQ(lastLogLine(form_), "");
  tick();
  EXPECT_EQ(form_.LogWindow->document()->blockCount(), lines + 1);
}

TEST_F(MainFormTest, StartLogsTheSiteHidesAndOpensTheBrowserOnceAtTheNextTick) {
  form_.setStartEnabled(true);
  form_.BtnStartClick();
  EXPECT_EQ(lastLogLine(form_), "Start http://localhost/ ....");
  EXPECT_FALSE(form_.BtnStart->isEnabled());
  EXPECT_TRUE(form_.isOutOfSight());
  EXPECT_TRUE(opened_.empty());
  // No URL is opened at the click itself; three ticks later exactly one has been opened.
  tick(3);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], "http://localhost/");
}

TEST_F(MainFormTest, AnErrorCancelsAPendingBrowserLaunch) {
  form_.BtnStartClick();
  form_.state().ReportError("Error read 0 register !!!");
  // Ten ticks after an error queued right after Start still open no URL.
  tick(10);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(MainFormTest, TrayOpenShowsTheWindowAndHidesItAtTheEighthTick) {
  form_.BtnStartClick();
  tick();
  // Both ways of opening are checked in turn on the same form: visible through seven ticks, hidden
  // at the eighth.
  for (auto open : {&TMainForm::TrayIconDblClick, &TMainForm::ActOpenClick}) {
    (form_.*open)();
    EXPECT_FALSE(form_.isOutOfSight());
    tick(7);
    EXPECT_FALSE(form_.isOutOfSight());
    tick();
    EXPECT_TRUE(form_.isOutOfSight());
  }
}

// The two-second wait holds the window's thread: no tick runs in it, so a
// browser launch still pending after Start is not done on a closing program.
TEST_F(MainFormTest, TheMenusExitClosesAHiddenWindowWithTheClosingSteps) {
  form_.state().updateRecord([](DATA_ZOL& r) { r.temperature = 215; });
  form_.BtnStartClick();
  ASSERT_TRUE(form_.isOutOfSight());
  form_.ActCloseClick();
  // Closing sets the readings to 9999 and requests a stop even though the window was hidden.
  EXPECT_EQ(form_.state().record().temperature, 9999);
  EXPECT_EQ(form_.state().record().humidity, 9999);
  EXPECT_TRUE(form_.state().stopRequested());
  EXPECT_FALSE(form_.isVisible());
  EXPECT_TRUE(opened_.empty());
}

TEST_F(MainFormTest, AnIdTypedIntoTheIdBoxIsAskedFirst) {
  form_.portBoxAdd("/dev/ttyUSB3");
  form_.portBoxSelectFirst();
  auto* ids = form_.findChild<QComboBox*>("AdrBox");
  ASSERT_NE(ids, nullptr);
  // Each pair is typed text and the ID expected first: surrounding spaces are ignored, and 248,
  // non-numbers and empty text give 0, while the searched range stays 1 to 247.
  for (const auto& [typed, preferred] :
       {std::pair{"9", 9}, std::pair{" 247 ", 247}, std::pair{"0", 0}, std::pair{"248", 0},
        std::pair{"x", 0}, std::pair{"", 0}}) {
    SCOPED_TRACE(typed);
    ids->setEditText(typed);
    form_.BtnSearchClick();
    std::optional<SearchRequest> search;
    uint8_t start = 0;
    // Taking the request clears it, so every iteration checks the search its own click made.
    form_.state().TakeSearchAndStart(search, start);
    ASSERT_TRUE(search);
    EXPECT_EQ(search->preferredId, preferred);
    EXPECT_EQ(search->firstId, 1);
    EXPECT_EQ(search->lastId, 247);
  }
}

TEST_F(MainFormTest, GaugeKeepsItsProgressWithinItsRange) {
  const struct {
    int minimum, maximum, progress, shown;
  } cases[] = {{1, 256, 1, 1}, {1, 256, 300, 256}, {1, 247, 0, 1}, {1, 247, 17, 17}};
  for (const auto& c : cases) {
    form_.gaugeSetRange(c.minimum, c.maximum);
    form_.gaugeSetProgress(c.progress);
    EXPECT_EQ(form_.Gauge->value(), c.shown) << c.progress;
  }
}

TEST_F(MainFormTest, LogLinesBreakAtTheDevicesLineEnds) {
  FormListener listener(form_);
  const int lines = form_.LogWindow->document()->blockCount();
  // A bare "\r" and a "\r\n" each end a line, so this text adds three blocks.
  listener.logLine("Please check\rthe device connection\r\nand restart the program");
  EXPECT_EQ(form_.LogWindow->document()->blockCount(), lines + 3);
  EXPECT_EQ(lastLogLine(form_), "and restart the program");
}

TEST(MainFormServer, APortInUseShowsTheErrorAndStartsNoDeviceThread) {
  // Binding to port 0 lets the system choose a free port, which getsockname then reads back for
  // the form to collide with.
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &size);

  QTemporaryDir dir;
  CommandLineOptions options;
  options.httpPort = ntohs(address.sin_port);
  TMainForm form(options, dir.filePath("settings.INI"));
  QString shown;
  QObject::connect(&form, &TMainForm::errorShown, [&](const QString& text) { shown = text; });
  // The blocker is closed only after FormCreate, so the port is taken for the whole attempt.
  EXPECT_FALSE(form.FormCreate());
  ::close(blocker);
  // The shown error must name the port; neither the HTTP server nor the device thread may be left
  // running.
  EXPECT_TRUE(shown.contains(QString::number(options.httpPort))) << shown.toStdString();
  EXPECT_FALSE(form.httpServerRunning());
  EXPECT_FALSE(form.deviceThreadStarted());
}

class AutoStartForm : public MainFormTest {
 protected:
  AutoStartForm() : MainFormTest(options()) {}
  // Auto-start with no browser on port 8080, so the expected start line carries ":8080".
  static CommandLineOptions options() {
    CommandLineOptions o;
    o.autoStart = true;
    o.noBrowser = true;
    o.httpPort = 8080;
    return o;
  }
};

TEST_F(AutoStartForm, PressesSearchAndStartOnceEachAsTheyAreEnabled) {
  std::optional<SearchRequest> search;
  uint8_t start = 0;
  form_.portBoxAdd("/dev/ttyUSB3");
  form_.portBoxSelectFirst();
  // Enabling Search queues one search for the selected port at the default 19200 baud; enabling it
  // again queues none.
  form_.setSearchEnabled(true);
  form_.state().TakeSearchAndStart(search, start);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->portName, "/dev/ttyUSB3");
  EXPECT_EQ(search->line.baudRate, 19200);
  EXPECT_EQ(start, 0);
  form_.setSearchEnabled(true);
  form_.state().TakeSearchAndStart(search, start);
  EXPECT_FALSE(search);

  // Enabling Start presses it once: `start` becomes 1 and the site line is logged.
  form_.setStartEnabled(true);
  form_.state().TakeSearchAndStart(search, start);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(lastLogLine(form_), "Start http://localhost:8080/ ....");
  tick(2);
  EXPECT_TRUE(opened_.empty());  // --no-browser
}

}  // namespace
}  // namespace zol::app
