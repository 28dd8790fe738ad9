#include "app/configurator.h"

#include <signal.h>

#include <QApplication>
#include <QFont>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "app/main_form.h"
#include "app/set_password.h"
#include "app/settings_file.h"
#include "app/termination_signals.h"

namespace zol::app {

namespace {

// Without a display Qt would refuse to start; the offscreen platform keeps
// the program usable from a shell, with its log on standard output.
void chooseOffscreenWithoutDisplay() {
  const bool hasDisplay =
      std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
  if (!hasDisplay) qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool asksForSetPassword(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--set-password") == 0 || std::strcmp(argv[i], "-set-password") == 0)
      return true;
  }
  return false;
}

// 0 when the options are usable, else the exit code (help printed, or an error).
int parseOrExplain(const QStringList& arguments, CommandLineOptions& options, bool& done) {
  done = true;
  QString error;
  if (!parseCommandLine(arguments, options, error)) {
    std::fprintf(stderr, "%s\n\n%s", qPrintable(error), qPrintable(commandLineHelp()));
    return 2;
  }
  if (options.helpRequested) {
    std::fprintf(stdout, "%s", qPrintable(commandLineHelp()));
    return 0;
  }
  done = false;
  return 0;
}

QString settingsFileOf(const CommandLineOptions& options) {
  return options.settingsFile.isEmpty() ? defaultSettingsPath() : options.settingsFile;
}

}  // namespace

int runConfigurator(int argc, char** argv) {
  chooseOffscreenWithoutDisplay();
  // A reader of the log that goes away must not end the program with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  CommandLineOptions options;
  bool done = false;

  if (asksForSetPassword(argc, argv)) {
    // No window: a plain core application is enough and needs no display.
    QCoreApplication app(argc, argv);
    const int code = parseOrExplain(app.arguments(), options, done);
    if (done) return code;
    return setPasswordFromStdin(settingsFileOf(options));
  }

  // The application object takes Qt's own options (-platform, -style) out first.
  QApplication app(argc, argv);
  const int code = parseOrExplain(app.arguments(), options, done);
  if (done) return code;

  // Closing the dialog must never end the program; the window quits it on close.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(QFont("DejaVu Sans", 8));

  // Installed first: a signal during start-up waits in the pipe until the event loop runs.
  TerminationSignals terminationSignals;
  TMainForm form(options, settingsFileOf(options));
  QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &form,
                   [&form](int) { form.close(); });
  form.FormCreate();
  form.createSerialSet();

  form.show();
  return QApplication::exec();
}

}  // namespace zol::app
