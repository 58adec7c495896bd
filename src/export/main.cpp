/*
 * Passes the command line to exportMain, whose result becomes the exit status.
 */
#include "export.h"

int main(int argc, char *argv[]) { return tarvolex::exportMain(argc, argv); }
