// Writes the known board of quorin report's tests, its hostile file among
// the downloads, into the current directory, for the browser test; with a
// tarnex.dat that names the sysop and two libraries, one of them with
// HTML's own characters.
#include <cstdio>

#include "tools/quorin/testing/report_fixture.h"

int main() {
  if (report_write_known_board(true) &&
      report_write_tarnex("Sam Sysop", {{1, "Games <&> Fun"}, {3, "Utilities"}}))
    return 0;
  std::fprintf(stderr, "report_board: cannot write the board\n");
  return 1;
}
