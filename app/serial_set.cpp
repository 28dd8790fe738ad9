/*
 * A fixed-size serial-parameters dialog whose widgets are all built in code at set pixel positions
 * and owned by the dialog through Qt parenting. The caller fills it from the values in effect with
 * FormCreate, shows it, and after an accept reads the result back with chosenParameters or
 * selectionLabel. The parity and stop-bits lists are read by index, not text, so each item's
 * position is its stored code: None, Odd, Even are 0, 1, 2, and "1", "1,5", "2" are 0, 1, 2.
 */
#include "app/serial_set.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace zol::app {

namespace {

// The dialog is the parent, so Qt deletes each widget with it and the returned pointer is never
// freed by hand; the object name makes the widget findable by name.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect place) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(place);
  return label;
}

QComboBox* makeList(QWidget* parent, const char* name, const QStringList& items, QRect place) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  list->addItems(items);
  list->setGeometry(place);
  return list;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, QRect place) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(place);
  // Neither button answers Enter: the form has no default button.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

// The window flags keep only a title and a close button, so the fixed 254x157 dialog shows no
// minimise or maximise buttons.
TSerialSet::TSerialSet(QWidget* parent) : QDialog(parent) {
  setObjectName("SerialSet");
  setWindowTitle("Serial");
  setFixedSize(254, 157);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  // Labels sit a few pixels higher than the lists above which they stand.
  Label1 = makeLabel(this, "Label1", "Baud rate:", {32, 14, 100, 17});
  // Two columns at x 32 and 144 and two rows at y 33 and 79: baud and parity on top, stop bits and
  // data below.
  ComboBoxBaud =
      makeList(this, "ComboBoxBaud",
               {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600", "115200"},
               {32, 33, 78, 24});
  ComboBoxParita = makeList(this, "ComboBoxParita", {"None", "Odd", "Even"}, {144, 33, 78, 24});
  ComboBoxStop = makeList(this, "ComboBoxStop", {"1", "1,5", "2"}, {32, 79, 78, 24});
  ComboBoxData = makeList(this, "ComboBoxData", {"5", "6", "7", "8"}, {144, 79, 78, 24});
  LabelParity = makeLabel(this, "LabelParity", "Parity:", {144, 14, 100, 17});
  LabelStop = makeLabel(this, "LabelStop", "Stop bits:", {32, 60, 100, 17});
  LabelSize = makeLabel(this, "LabelSize", "Data:", {144, 60, 100, 17});
  Button1 = makeButton(this, "Button1", "Cancel", {55, 120, 55, 25});
  Button2 = makeButton(this, "Button2", "OK", {144, 120, 55, 25});

  // Focus runs along each row left to right, then down to Cancel and OK; the labels take no focus.
  setTabOrder(ComboBoxBaud, ComboBoxParita);
  setTabOrder(ComboBoxParita, ComboBoxStop);
  setTabOrder(ComboBoxStop, ComboBoxData);
  setTabOrder(ComboBoxData, Button1);
  setTabOrder(Button1, Button2);

  // Cancel rejects and OK accepts, so the dialog's exec() result tells the caller whether to read
  // the choice.
  connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
  connect(Button2, &QPushButton::clicked, this, &QDialog::accept);
}

void TSerialSet::FormCreate(const LineParameters& line) {
  // findText matches the whole text, so a rate such as 31250 gives -1 and falls back to the index
  // of "9600".
  const int baud = ComboBoxBaud->findText(QString::number(line.baudRate));
  ComboBoxBaud->setCurrentIndex(baud >= 0 ? baud : ComboBoxBaud->findText("9600"));
  // The code is used directly as the list position; 3 or more gives index -1, which clears the
  // selection.
  ComboBoxParita->setCurrentIndex(line.parityCode <= 2 ? line.parityCode : -1);
  ComboBoxStop->setCurrentIndex(line.stopBitsCode <= 2 ? line.stopBitsCode : -1);
  // Only 5, 6 and 7 are looked up as given; 4 or 9, for example, select "8".
  const bool listed = line.dataBits >= 5 && line.dataBits <= 7;
  ComboBoxData->setCurrentIndex(
      ComboBoxData->findText(listed ? QString::number(line.dataBits) : QStringLiteral("8")));
}

// Starting from a copy keeps every field the dialog has no list for.
LineParameters TSerialSet::chosenParameters(const LineParameters& current) const {
  LineParameters chosen = current;
  // Every item of the baud and data lists is a number, and both always hold a selection.
  chosen.baudRate = ComboBoxBaud->currentText().toInt();
  chosen.dataBits = static_cast<uint8_t>(ComboBoxData->currentText().toInt());
  // Index -1 means FormCreate found a code outside 0..2, so the copied value is kept rather than
  // replaced.
  if (ComboBoxParita->currentIndex() >= 0) {
    chosen.parityCode = static_cast<uint8_t>(ComboBoxParita->currentIndex());
  }
  if (ComboBoxStop->currentIndex() >= 0) {
    chosen.stopBitsCode = static_cast<uint8_t>(ComboBoxStop->currentIndex());
  }
  return chosen;
}

// A list without a selection gives empty text, e.g. "9600,,8,1" when parity was cleared.
QString TSerialSet::selectionLabel() const {
  return QStringList{ComboBoxBaud->currentText(), ComboBoxParita->currentText(),
                     ComboBoxData->currentText(), ComboBoxStop->currentText()}
      .join(',');
}

}  // namespace zol::app
