// The program's start-up: command line, settings file, window, event loop.
#pragma once

namespace zol::app {

// The whole program; returns its exit code.
int runConfigurator(int argc, char** argv);

}  // namespace zol::app
