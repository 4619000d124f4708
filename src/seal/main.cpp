/*
 * Passes the command line to seal_main and exits with its result.
 */
#include "seal/entry.h"

int main(int argc, char** argv) { return seal::seal_main(argc, argv); }
