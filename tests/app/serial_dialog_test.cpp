/*
 * Tests the serial-line dialog both on its own and as opened from the window's "..." button. The
 * first test feeds parameter sets to FormCreate and reads back the four combo box choices. The
 * SerialDialogFlow fixture writes a settings file and builds a window over it. It then acts on the
 * open dialog from a zero-delay timer that fires while Button1Click is running. The flow tests
 * check the window fields, the Label3 summary and the file after OK (Button2), after Cancel
 * (Button1 or reject), and after a write that fails.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "app/main_form.h"
#include "app/serial_set.h"
#include "settings/settings_file.h"
#include "tests/app/qstring_printer.h"

namespace zol::app {
namespace {

// Goes through the core's settings reader, keeps only the line parameters and drops any problems
// the reader reports.
LineParameters readSerialParameters(const QString& file) {
  std::vector<std::string> problems;
  return readSettings(file.toStdString(), problems).line;
}

// Baud and data bits are kept as their shown text, while parity and stop bits are kept as combo
// indexes, so -1 means that nothing is selected.
struct Selection {
  QString baud;
  int parity;
  int stopBits;
  QString data;
};

Selection selectionOf(const TSerialSet& dialog) {
  return {dialog.ComboBoxBaud->currentText(), dialog.ComboBoxParita->currentIndex(),
          dialog.ComboBoxStop->currentIndex(), dialog.ComboBoxData->currentText()};
}

TEST(SerialDialog, PreselectsTheValuesInEffect) {
  struct Case {
    LineParameters line;
    Selection expected;
  };
  // Each case is {baud, parity code, stop code, data bits} against the expected selection. For
  // example, 28800 is not in the baud list, so the dialog falls back to "9600", while the other
  // three fields show as given.
  const Case cases[] = {
      {{19200, 2, 0, 8}, {"19200", 2, 0, "8"}},
      {{38400, 0, 1, 7}, {"38400", 0, 1, "7"}},
      {{115200, 1, 2, 5}, {"115200", 1, 2, "5"}},
      {{28800, 2, 0, 6}, {"9600", 2, 0, "6"}},  // a rate the list lacks
      {{300, 2, 0, 4}, {"9600", 2, 0, "8"}},    // data bits outside 5..7 select "8"
      {{9600, 2, 0, 9}, {"9600", 2, 0, "8"}},
      {{9600, 3, 255, 8}, {"9600", -1, -1, "8"}},  // codes outside 0..2: no selection
  };
  // One dialog serves every case, so each FormCreate call must fully replace the selection left by
  // the case before it.
  TSerialSet dialog;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.baudRate);
    dialog.FormCreate(c.line);
    const Selection s = selectionOf(dialog);
    EXPECT_EQ(s.baud, c.expected.baud);
    EXPECT_EQ(s.parity, c.expected.parity);
    EXPECT_EQ(s.stopBits, c.expected.stopBits);
    EXPECT_EQ(s.data, c.expected.data);
  }
}

// A window over a settings file of its own, with the dialog created as at start-up.
class SerialDialogFlow : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns early from this void helper if the file cannot be opened, and then no
  // window is built.
  void useSettings(const QByteArray& contents) {
    path_ = dir_.filePath("settings.INI");
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    form_ = std::make_unique<TMainForm>(CommandLineOptions{}, path_);
    form_->createSerialSet();
  }

  // Runs the "..." button; `inDialog` acts on the open dialog and closes it.
  void runDialog(const std::function<void(TSerialSet&)>& inDialog) {
    // The zero-delay timer runs while Button1Click has the dialog open. It first records in
    // opened_ what the dialog opened with, and only then lets inDialog change or close it.
    QTimer::singleShot(0, form_.get(), [this, inDialog] {
      ASSERT_TRUE(form_->serialSet()->isVisible());
      opened_ = selectionOf(*form_->serialSet());
      inDialog(*form_->serialSet());
    });
    form_->Button1Click();
  }

  QByteArray fileContents() const {
    QFile file(path_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<TMainForm> form_;
  Selection opened_{};
};

TEST_F(SerialDialogFlow, OkStoresTheChoiceInTheWindowTheLabelAndTheFile) {
  // The file sets only Baud=28800, which the list lacks. The dialog therefore opens on 9600, and
  // OK stores 9600 with parity None (set by the test), stop code 0 and 8 data bits, all taken from
  // the defaults.
  useSettings("[PC]\nBaud=28800\n");
  runDialog([](TSerialSet& d) {
    d.ComboBoxParita->setCurrentIndex(0);
    d.Button2->click();
  });
  EXPECT_EQ(opened_.baud, "9600");
  EXPECT_EQ(form_->BaudRate, 9600);
  EXPECT_EQ(form_->ParityCode, 0);
  EXPECT_EQ(form_->StopBitsCode, 0);
  EXPECT_EQ(form_->DataBits, 8);
  EXPECT_EQ(form_->Label3->text(), "9600,None,8,1");
  const LineParameters stored = readSerialParameters(path_);
  EXPECT_EQ(stored.baudRate, 9600);
  EXPECT_EQ(stored.parityCode, 0);
  EXPECT_EQ(stored.stopBitsCode, 0);
  EXPECT_EQ(stored.dataBits, 8);
}

TEST_F(SerialDialogFlow, OneAndAHalfStopBitsIsCodeOne) {
  // An empty file gives the defaults, and parity stays at code 2, so the label reads "Even". The
  // stop-bit text "1,5" maps to stop code 1.
  useSettings("");
  runDialog([](TSerialSet& d) {
    d.ComboBoxBaud->setCurrentText("57600");
    d.ComboBoxStop->setCurrentText("1,5");
    d.ComboBoxData->setCurrentText("7");
    d.Button2->click();
  });
  EXPECT_EQ(form_->StopBitsCode, 1);
  EXPECT_EQ(form_->Label3->text(), "57600,Even,7,1,5");
  EXPECT_EQ(readSerialParameters(path_).stopBitsCode, 1);
  EXPECT_EQ(readSerialParameters(path_).baudRate, 57600);
}

TEST_F(SerialDialogFlow, CancelChangesNothingAndTheNextOpeningShowsTheOldValues) {
  useSettings("[PC]\nBaud=38400\nParity=1\n");
  // The file is captured byte for byte, so Cancel must leave it exactly as it was.
  const QByteArray before = fileContents();
  const QString label = form_->Label3->text();
  runDialog([](TSerialSet& d) {
    d.ComboBoxBaud->setCurrentText("1200");
    d.ComboBoxParita->setCurrentIndex(0);
    d.ComboBoxStop->setCurrentIndex(2);
    d.ComboBoxData->setCurrentText("5");
    d.Button1->click();
  });
  EXPECT_EQ(form_->BaudRate, 38400);
  EXPECT_EQ(form_->ParityCode, 1);
  EXPECT_EQ(form_->StopBitsCode, 0);
  EXPECT_EQ(form_->DataBits, 8);
  EXPECT_EQ(form_->Label3->text(), label);
  EXPECT_EQ(fileContents(), before);

  // A second opening, closed with reject, shows that the choices cancelled the first time were not
  // kept in the dialog.
  runDialog([](TSerialSet& d) { d.reject(); });
  EXPECT_EQ(opened_.baud, "38400");
  EXPECT_EQ(opened_.parity, 1);
  EXPECT_EQ(opened_.stopBits, 0);
  EXPECT_EQ(opened_.data, "8");
}

// A code the lists cannot show is refused when the file is read: the default
// stands in for it, the log says so, and OK stores the default.
TEST_F(SerialDialogFlow, ABadCodeInTheFileIsLoggedAndItsDefaultShown) {
  // Parity 7 is refused while the file is read, so the window holds the default 2 from start-up
  // onward.
  useSettings("[PC]\nParity=7\n");
  EXPECT_TRUE(form_->LogWindow->toPlainText().contains(
      "Settings file " + path_ + ": \"Parity\" is \"7\", not 0, 1 or 2; using 2"))
      << form_->LogWindow->toPlainText().toStdString();
  EXPECT_EQ(form_->ParityCode, 2);
  runDialog([](TSerialSet& d) { d.Button2->click(); });
  EXPECT_EQ(opened_.parity, 2);
  EXPECT_EQ(form_->ParityCode, 2);
  EXPECT_EQ(readSerialParameters(path_).parityCode, 2);
}

TEST_F(SerialDialogFlow, UnwritableFileShowsTheErrorAndKeepsTheChoiceForThisRun) {
  useSettings("");
  // From now on the settings file sits below a regular file and cannot be written.
  const QString blocked = path_ + "/settings.INI";
  // The new window's settings path lies below the regular file that useSettings wrote.
  form_ = std::make_unique<TMainForm>(CommandLineOptions{}, blocked);
  form_->createSerialSet();
  QString shown;
  // errorShown carries the message the window shows, and the lambda stores it in shown for the
  // check below.
  QObject::connect(form_.get(), &TMainForm::errorShown, [&](const QString& t) { shown = t; });
  runDialog([](TSerialSet& d) {
    d.ComboBoxBaud->setCurrentText("4800");
    d.Button2->click();
  });
  EXPECT_EQ(shown, "Unable to write to " + blocked);
  // Even though the file write failed, the window keeps the chosen rate of 4800 for this run.
  EXPECT_EQ(form_->BaudRate, 4800);
  EXPECT_EQ(form_->Label3->text(), "4800,Even,8,1");
}

}  // namespace
}  // namespace zol::app
