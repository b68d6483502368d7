/*
 * Passes the command line to RunAndCompare and returns its result as the exit code.
 */
#include "CompareReporter.h"

int main(int argc, char** argv) { return lumeno::bench::RunAndCompare(argc, argv); }
