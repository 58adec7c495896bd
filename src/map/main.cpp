/*
 * Hands the command line to mapMain and exits with its status.
 */
#include "command.h"

int main(int argc, char *argv[]) { return tarvolex::mapMain(argc, argv); }
