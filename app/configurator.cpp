#include "app/configurator.h"

#include <signal.h>

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/main_form.h"
#include "app/termination_signals.h"
#include "cli/command_line.h"
#include "cli/set_password.h"
#include "settings/settings_file.h"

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
  std::vector<std::string> rest;
  for (qsizetype i = 1; i < arguments.size(); ++i) rest.push_back(arguments[i].toStdString());
  const std::string program = QFileInfo(arguments.value(0)).fileName().toStdString();
  std::string error;
  if (!parseCommandLine(Face::kWindow, rest, options, error)) {
    std::fprintf(stderr, "%s: %s See '%s --help'.\n", program.c_str(), error.c_str(),
                 program.c_str());
    return 2;
  }
  if (options.helpRequested) {
    std::fputs(commandLineHelp(Face::kWindow, program).c_str(), stdout);
    return 0;
  }
  done = false;
  return 0;
}

std::filesystem::path settingsFileOf(const CommandLineOptions& options) {
  return options.settingsFile.empty() ? defaultSettingsPath()
                                      : std::filesystem::path(options.settingsFile);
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
  TMainForm form(options, QString::fromStdString(settingsFileOf(options).string()));
  QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &form,
                   [&form](int) { form.close(); });
  form.FormCreate();
  form.createSerialSet();

  form.show();
  return QApplication::exec();
}

}  // namespace zol::app
