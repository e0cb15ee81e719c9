// Writes the known board of quorin report's tests, its hostile file among
// the downloads, into the current directory, for the browser test.
#include <cstdio>

#include "tools/quorin/testing/report_fixture.h"

int main() {
  if (report_write_known_board(true)) return 0;
  std::fprintf(stderr, "report_board: cannot write the board\n");
  return 1;
}
