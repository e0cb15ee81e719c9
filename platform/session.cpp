// The owner of the full screen: whether one is active, the hook that ends it
// at exit, the adapter the equipment word reports, and the console device
// that keys come from. The device changes only here: when a script begins
// or ends, and when the presenter starts or stops with the full screen.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/session.h"

namespace {

constexpr uint16_t EQUIPMENT_COLOUR_80 = 0x0020;  // bits 4-5 = 10b
constexpr uint16_t EQUIPMENT_MONO_80 = 0x0030;    // bits 4-5 = 11b

bool full_screen = false;
bool exit_hook_set = false;
const ConsoleDevice* script = nullptr;  // while a test script runs
const ConsoleDevice* device = &stream_console;
uint16_t equipment_word = 0;
bool equipment_known = false;

// Only a terminal on both standard input and output can show the screen.
bool on_a_terminal() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

void decide_equipment() {
  if (equipment_known) return;
  equipment_known = true;
  equipment_word = EQUIPMENT_COLOUR_80;
  // Only a terminal that will show the screen can say it lacks colours.
  if (script == nullptr && on_a_terminal() && !terminal_has_colours()) equipment_word = EQUIPMENT_MONO_80;
}

void end_session_at_exit() { screen_session_end(); }

}  // namespace

bool full_screen_active() { return full_screen; }

const ConsoleDevice& session_console() { return *device; }

void session_script_begin(const ConsoleDevice& script_device) {
  script = &script_device;
  screen_session_end();
  device = script;
}

void session_script_end() {
  screen_session_end();
  script = nullptr;
  device = &stream_console;
}

void bios_set_mode(int mode) {
  if (!video_set_mode(mode)) return;
  if (full_screen) return;
  full_screen = true;
  if (!exit_hook_set) {
    exit_hook_set = true;
    atexit(end_session_at_exit);
  }
  if (script == nullptr && on_a_terminal() && presenter_start()) device = &terminal_console;
}

void screen_session_end() {
  if (!full_screen) return;
  full_screen = false;
  if (device == &terminal_console) {
    presenter_stop();
    device = &stream_console;
  }
  if (script != nullptr) return;
  static char text[SCREEN_TEXT_CAPACITY];
  size_t length = final_screen_text(text, sizeof text, terminal_text_form());
  stream_flush();
  stream_write(text, length, false);
  stream_flush();
}

uint16_t bios_equipment_word() {
  decide_equipment();
  return equipment_word;
}

uint16_t bda_equipment_word() {
  decide_equipment();
  return equipment_word;
}

void bda_set_equipment_word(uint16_t word) {
  equipment_known = true;
  equipment_word = word;
}

int screen_extra_rows() { return device->extra_rows(); }
