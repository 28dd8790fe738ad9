// Draws the window and the serial dialog to PNG files, as they look after a
// search against the simulator. Run under a real X server (xvfb-run -a):
//   app_screenshots OUTPUT_DIR
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "app/main_form.h"
#include "app/serial_set.h"
#include "tools/simulator.h"

// The window and the dialog are grabbed only after a search against the simulator has run, so both
// images show the state that a search leaves behind.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: app_screenshots OUTPUT_DIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  // Every widget gets one fixed font family and size before the window is built, so the images do
  // not depend on the machine's default font.
  QApplication::setFont(QFont("DejaVu Sans", 8));

  zol::sim::Simulator simulator;
  // Without a running simulator there is no port to search, so the tool exits with 1 before any
  // window exists.
  if (!simulator.start()) return 1;
  QTemporaryDir dir;
  zol::CommandLineOptions options;
  options.httpPort = 18181;
  options.ports.push_back(simulator.portPath());
  // The settings file sits in a temporary directory, so the run neither reads nor changes a
  // settings file elsewhere.
  zol::app::TMainForm form(options, dir.filePath("settings.INI"));
  form.FormCreate();
  form.createSerialSet();
  form.show();

  QElapsedTimer clock;
  clock.start();
  bool searched = false;
  QTimer poll;
  int code = 1;
  // On each tick, Search is pressed once, as soon as it becomes enabled. Both images are taken
  // when Start becomes enabled or after 60 s. The exit code is 0 only if both files were saved and
  // Start was enabled.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!searched && form.BtnSearch->isEnabled()) {
      searched = true;
      form.BtnSearchClick();
    }
    if (form.BtnStart->isEnabled() || clock.elapsed() > 60000) {
      poll.stop();
      const bool windowSaved = form.grab().save(out.filePath("main_window.png"));
      form.serialSet()->show();
      // Processing events lets the dialog lay itself out and paint before it is grabbed.
      QApplication::processEvents();
      const bool dialogSaved = form.serialSet()->grab().save(out.filePath("serial_dialog.png"));
      form.serialSet()->hide();
      code = windowSaved && dialogSaved && form.BtnStart->isEnabled() ? 0 : 1;
      // Closing the only window ends QApplication::exec, which then returns code.
      form.close();
    }
  });
  poll.start(100);
  QApplication::exec();
  return code;
}
