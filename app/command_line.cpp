/*
 * Turns the program's argument list into a CommandLineOptions value and builds the help text from
 * one shared option set. An Options value holds a QCommandLineOption for each known option, and
 * addTo registers them all on a fresh parser, so parsing and help use the same names and
 * descriptions. parseCommandLine checks the syntax first, then stray positional words, then each
 * value. It stops at the first problem and leaves that problem's message in error.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace zol::app {

namespace {

struct Options {
  // Options built with a value name (httpPort, port, settings) expect a value; the other four are
  // plain flags.
  QCommandLineOption httpPort{"http-port", "TCP port of the settings site (default 80).", "N"};
  QCommandLineOption port{"port", "Serial port probed before the machine's own; repeatable.",
                          "NAME"};
  QCommandLineOption settings{"settings", "Settings file (default: the program's path + .INI).",
                              "FILE"};
  QCommandLineOption autoStart{"auto-start", "Press Search and Start as soon as they are enabled."};
  QCommandLineOption noBrowser{"no-browser", "Do not open the browser on Start."};
  QCommandLineOption setPassword{"set-password",
                                 "Read a new site password from standard input, store it, exit."};
  QCommandLineOption help{"help", "Show this help."};

  void addTo(QCommandLineParser& parser) const {
    // In this mode a single dash also reads as a long option, so "-no-browser" means
    // "--no-browser" and is not split into letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const auto* option :
         {&httpPort, &port, &settings, &autoStart, &noBrowser, &setPassword, &help}) {
      parser.addOption(*option);
    }
  }
};

}  // namespace

bool parseCommandLine(const QStringList& arguments, CommandLineOptions& options, QString& error) {
  Options known;
  QCommandLineParser parser;
  known.addTo(parser);
  if (!parser.parse(arguments)) {
    error = parser.errorText();
    return false;
  }
  if (!parser.positionalArguments().isEmpty()) {
    error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
    return false;
  }
  if (parser.isSet(known.httpPort)) {
    // Given more than once, the last value wins: "--http-port 81 --http-port 8080" yields 8080.
    const QStringList values = parser.values(known.httpPort);
    bool ok = false;
    // Base 10 rejects "0x50" and trailing text such as "80a", so ok stays false for them.
    const int port = values.last().toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535) {
      error = QStringLiteral("Invalid HTTP port '%1': expected a number from 1 to 65535.")
                  .arg(values.last());
      return false;
    }
    // The cast is exact because the range check above has passed; without the option the default
    // of 80 is kept.
    options.httpPort = static_cast<uint16_t>(port);
  }
  // Every --port value is kept in the order given, and a single empty value such as "--port="
  // fails the whole parse.
  options.ports = parser.values(known.port);
  if (options.ports.contains(QString())) {
    error = QStringLiteral("--port needs a port name.");
    return false;
  }
  if (parser.isSet(known.settings)) {
    options.settingsFile = parser.values(known.settings).last();
    if (options.settingsFile.isEmpty()) {
      error = QStringLiteral("--settings needs a file name.");
      return false;
    }
  }
  // Help does not end parsing here; the caller looks at helpRequested and decides what to do.
  options.autoStart = parser.isSet(known.autoStart);
  options.noBrowser = parser.isSet(known.noBrowser);
  options.setPassword = parser.isSet(known.setPassword);
  options.helpRequested = parser.isSet(known.help);
  return true;
}

// The help comes from a fresh parser holding the same seven options and nothing else.
QString commandLineHelp() {
  Options known;
  QCommandLineParser parser;
  known.addTo(parser);
  parser.setApplicationDescription("Configurator ZOL via Modbus RTU");
  return parser.helpText();
}

}  // namespace zol::app
