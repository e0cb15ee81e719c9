/*
 * Passes the arguments to quorin_main, whose result becomes the exit status.
 */
#include "tools/quorin/quorin.h"

int main(int argc, char** argv) { return quorin_main(argc, argv); }
