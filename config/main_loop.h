// The tarnex program: start-up, the main loop over a configuration already
// in memory (so that tests can run it on a prepared configuration and look
// at what it left there), and the two ways out.
#pragma once

#include <cstddef>

#include "config/config_file.h"

// The main loop: start-up, menus, edits, and the two ways out. Returns the
// program's exit status: 1 without drawing anything when tarnex.dat is
// there but cannot be read (the reason goes to standard error), 1 after a
// failed save (see tarnex_main_loop), else 0.
int tarnex_run();

// Runs the main menu until "Quit without saving", a successful "Save and
// exit", or the end of keyboard input (taken as "Quit without saving").
// Returns the exit status: 0, or 1 when a save failed and none succeeded
// after it. REQUIRES: scr_init has run; config loaded.
int tarnex_main_loop(ConfigData* config);
// The line said after a successful save: the file, how many settings it
// changed, and where the old file is kept.
void describe_save(const ConfigData* config, char* text, size_t size);
