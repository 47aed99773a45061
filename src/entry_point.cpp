/*
 * Hands the command line to velmo::run and returns its result.
 */
#include "main.h"

int main(int argc, char** argv) {
  return velmo::run(argc, argv);
}
