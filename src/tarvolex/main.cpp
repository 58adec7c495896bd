/*
 * Passes the arguments on and returns the run's exit status.
 */
#include "tarvolex.h"

int main(int argc, char *argv[]) { return tarvolex::tarvolexMain(argc, argv); }
