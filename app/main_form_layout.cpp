// The window's controls, placed as the window's layout gives them.
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/main_form.h"
#include "app/pictures.h"

namespace zol::app {

namespace {

// Every tool button is 48 by 48 with a 32 by 32 picture, and the toolbar is 48 high to match.
constexpr QSize kButtonSize{48, 48};
constexpr QSize kButtonPicture{32, 32};
// Three 48-wide buttons and two 14-wide gaps give 172, the toolbar's width.
constexpr int kSeparatorWidth = 14;

template <typename Widget>
Widget* named(Widget* widget, const char* name, QRect place) {
  widget->setObjectName(name);
  widget->setGeometry(place);
  return widget;
}

QToolButton* toolButton(QToolBar* bar, const char* name, const QString& hint,
                        const QString& pictureName) {
  auto* button = new QToolButton(bar);
  button->setObjectName(name);
  button->setText(hint);
  button->setToolTip(hint);
  button->setIcon(pictureIcon(pictureName, kButtonPicture));
  button->setIconSize(kButtonPicture);
  button->setFixedSize(kButtonSize);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bar->addWidget(button);
  return button;
}

void addSeparator(QToolBar* bar) {
  // A fixed-size empty widget makes the gap exactly kSeparatorWidth wide and as tall as a button.
  auto* gap = new QWidget(bar);
  gap->setFixedSize(kSeparatorWidth, kButtonSize.height());
  bar->addWidget(gap);
}

}  // namespace

void TMainForm::buildControls() {
  setObjectName("MainForm");
  setWindowTitle("Configurator ZOL via Modbus RTU");
  setWindowIcon(pictureIcon("icon", {32, 32}));
  // A fixed dialog with only the close box.
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The coordinates below fit this size: the log group ends at 8+210 and the toolbar at 170+48,
  // both 218, leaving 10 of the 228 below.
  setFixedSize(451, 228);

  GroupBox1 = named(new QGroupBox("Log window:", this), "GroupBox1", {8, 8, 257, 210});
  LogWindow = named(new QPlainTextEdit(GroupBox1), "LogWindow", {16, 18, 225, 183});
  LogWindow->setReadOnly(true);
  LogWindow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  LogWindow->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The constructor prints this first line on standard output.
  LogWindow->setPlainText("Web settings v. 1.01");
  // An error can add a line every second for days: keep the newest 10000 lines.
  LogWindow->setMaximumBlockCount(10000);

  Image1 = named(new QLabel(this), "Image1", {343, 8, 100, 50});
  Image1->setPixmap(picture("logo", {100, 50}));
  Image1->setAttribute(Qt::WA_TranslucentBackground);

  GroupBox3 = named(new QGroupBox("ID:", this), "GroupBox3", {271, 8, 66, 50});
  AdrBox = named(new QComboBox(GroupBox3), "AdrBox", {8, 18, 50, 24});
  // The box is editable so that an id missing from the list can be typed; BtnSearchClick reads the
  // typed text.
  AdrBox->setEditable(true);

  GroupBox2 = named(new QGroupBox("Serial port:", this), "GroupBox2", {271, 64, 172, 70});
  PortBox = named(new QComboBox(GroupBox2), "PortBox", {8, 19, 118, 24});
  PortBox->setEditable(true);
  // Device paths are longer than COM names: show the whole path in the drop-down.
  PortBox->view()->setMinimumWidth(180);
  // The tool tip follows the current text, so a long path that is cut off in the box can still be
  // read in full.
  connect(PortBox, &QComboBox::currentTextChanged, PortBox, &QComboBox::setToolTip);
  Button1 = named(new QToolButton(GroupBox2), "Button1", {134, 20, 28, 22});
  Button1->setText("...");
  Button1->setToolTip("Parameters...");
  // This text stays until the core reports the serial label.
  Label3 = named(new QLabel("19200, E,8,1", GroupBox2), "Label3", {10, 47, 152, 16});

  Gauge = named(new QProgressBar(this), "Gauge", {271, 145, 172, 10});
  // The gauge starts at 1 of 1..256 until the core reports a range.
  Gauge->setRange(1, 256);
  Gauge->setValue(1);
  Gauge->setTextVisible(false);
  Gauge->setStyleSheet(
      "QProgressBar { border: 1px solid #8a94a6; background: #ffffff; }"
      "QProgressBar::chunk { background: #1f5fd6; }");

  ToolBar1 = named(new QToolBar(this), "ToolBar1", {271, 170, 172, 48});
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->setIconSize(kButtonPicture);
  ToolBar1->setStyleSheet("QToolBar { border: 0px; padding: 0px; spacing: 0px; }");
  ToolBar1->setContentsMargins(0, 0, 0, 0);
  BtnSearch = toolButton(ToolBar1, "BtnSearch", "Search", "search");
  // Search and Start start disabled. The core enables them through setSearchEnabled and
  // setStartEnabled, which also drive --auto-start.
  BtnSearch->setEnabled(false);
  addSeparator(ToolBar1);
  BtnStart = toolButton(ToolBar1, "BtnStart", "Start", "start");
  BtnStart->setEnabled(false);
  addSeparator(ToolBar1);
  BtnStop = toolButton(ToolBar1, "BtnStop", "Exit", "exit");

  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  // The timer is started at the end of the constructor and stopped in FormCloseQuery.
  Timer->setInterval(1000);

  connect(BtnSearch, &QToolButton::clicked, this, &TMainForm::BtnSearchClick);
  connect(BtnStart, &QToolButton::clicked, this, &TMainForm::BtnStartClick);
  connect(BtnStop, &QToolButton::clicked, this, &TMainForm::BtnStopClick);
  connect(Button1, &QToolButton::clicked, this, &TMainForm::Button1Click);
  connect(Timer, &QTimer::timeout, this, &TMainForm::TimerTimer);
}

void TMainForm::buildTrayIcon() {
  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  ActOpen = PopupMenu->addAction("Open");
  ActOpen->setObjectName("ActOpen");
  PopupMenu->addSeparator()->setObjectName("N1");
  ActClose = PopupMenu->addAction("Exit");
  ActClose->setObjectName("ActClose");
  connect(ActOpen, &QAction::triggered, this, &TMainForm::ActOpenClick);
  connect(ActClose, &QAction::triggered, this, &TMainForm::ActCloseClick);

  TrayIcon = new QSystemTrayIcon(pictureIcon("icon", {32, 32}), this);
  TrayIcon->setObjectName("TrayIcon");
  TrayIcon->setToolTip(windowTitle());
  TrayIcon->setContextMenu(PopupMenu);
  connect(TrayIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a double click opens the window; other activations do nothing here, and the
            // context menu offers Open and Exit.
            if (reason == QSystemTrayIcon::DoubleClick) TrayIconDblClick();
          });
  // hideWindow reads this visibility to choose between hiding and minimising.
  if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon->show();
}

}  // namespace zol::app
