// zol-server: the program without a window. It finds the device by itself,
// polls it, and serves the site, whose console offers what the window would.
#pragma once

namespace zol {

// The whole program; returns its exit code.
int runServer(int argc, char** argv);

}  // namespace zol
