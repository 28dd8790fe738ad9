// The program's command line. Tests and unattended runs depend on these
// options, so their names and meanings stay fixed.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace zol::app {

struct CommandLineOptions {
  uint16_t httpPort = 80;      // --http-port N
  QStringList ports;           // --port NAME, repeatable; probed first, in order
  QString settingsFile;        // --settings FILE; empty: the program's path + ".INI"
  bool autoStart = false;      // --auto-start
  bool noBrowser = false;      // --no-browser
  bool setPassword = false;    // --set-password
  bool helpRequested = false;  // --help
};

// Parses `arguments` (the program name first). False and `error` on an
// unknown option, a missing value or a port number outside 1..65535.
bool parseCommandLine(const QStringList& arguments, CommandLineOptions& options, QString& error);

QString commandLineHelp();

}  // namespace zol::app
