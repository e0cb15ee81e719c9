// Seams of the platform layer for tests only; no program includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// ---------------------------------------------------------------------------
// Rows below the screen.

// The text last given to screen_set_extra_text ("" when none), so that a
// scripted test can read what a terminal would show below the screen.
const char* screen_extra_text();
// While scripted, screen_extra_rows answers `rows` (0 at console_script_begin),
// as a terminal that many rows taller than the screen would.
void console_script_extra_rows(int rows);
