// TSerialSet: the serial parameters dialog. It holds nothing but the
// selections of its four lists; the values live in the main window.
#pragma once

#include <QDialog>

#include "link/transport.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace zol::app {

class TSerialSet : public QDialog {
  Q_OBJECT

 public:
  explicit TSerialSet(QWidget* parent = nullptr);

  // Preselects the lists from the values in effect. A baud rate the list
  // lacks selects "9600"; data bits other than 5, 6, 7 select "8"; a parity
  // or stop-bits code outside 0..2 leaves that list without a selection.
  void FormCreate(const LineParameters& line);

  // The chosen values. A list without a selection keeps `current`'s value,
  // so an edited settings file's odd code is never replaced by a guess.
  LineParameters chosenParameters(const LineParameters& current) const;

  // The four selection texts joined "baud,parity,data,stop", e.g. "19200,Even,8,1".
  QString selectionLabel() const;

  QComboBox* ComboBoxBaud;
  QLabel* Label1;
  QComboBox* ComboBoxParita;
  QComboBox* ComboBoxStop;
  QComboBox* ComboBoxData;
  QLabel* LabelParity;
  QLabel* LabelStop;
  QLabel* LabelSize;
  QPushButton* Button1;  // "Cancel"
  QPushButton* Button2;  // "OK"
};

}  // namespace zol::app
