/*
 * Hands the arguments to runConfigurator and returns its exit code unchanged.
 */
#include "app/configurator.h"

int main(int argc, char** argv) {
  return zol::app::runConfigurator(argc, argv);
}
