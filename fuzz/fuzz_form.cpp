// form_edit driven by an arbitrary key sequence on each setup screen. The
// first byte picks the screen; each further byte is a key, 0 starting an
// extended key whose scan code is the next byte.
#include <cstring>

#include "config/config_file.h"
#include "config/form_edit.h"
#include "config/screens.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  if (size < 1) return 0;
  // Every input starts from the defaults: a storing key changes the
  // records, and the next input must not depend on what this one stored.
  static ConfigData defaults, config;
  static bool loaded = false;
  if (!loaded) {
    load_config(&defaults);  // no tarnex.dat here: the defaults
    loaded = true;
  }
  std::memcpy(&config, &defaults, sizeof config);
  ScreenId screen = static_cast<ScreenId>(data[0] % (SCREEN_FOLDERS_4 + 1));
  static FormField table[FORM_MAX_FIELDS + 1];
  build_screen(screen, &config, table);
  console_script_begin();
  for (size_t i = 1; i < size; ++i) console_script_key(data[i]);
  form_edit(table);
  console_script_end();
  return 0;
}
