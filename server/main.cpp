/*
 * Hands the process's arguments unchanged to runServer and exits with its code.
 */
#include "server/server_main.h"

int main(int argc, char** argv) {
  return zol::runServer(argc, argv);
}
