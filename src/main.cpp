/*
 * Passes the command line to vantiro::run() and returns its result as the exit status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
  return vantiro::run(argc, argv);
}
