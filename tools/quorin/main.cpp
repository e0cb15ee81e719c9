/*
 * Calls program_start first, then returns what quorin_finish makes of quorin_main's result.
 */
#include "platform/platform.h"
#include "tools/quorin/quorin.h"

int main(int argc, char** argv) {
  program_start();
  return quorin_finish(argc, argv, quorin_main(argc, argv));
}
