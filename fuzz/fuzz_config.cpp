// load_config and "Save and exit" over an arbitrary tarnex.dat: the saved file
// is always complete, and loading it again gives back the same records.
#include <cstdlib>
#include <cstring>

#include "config/config_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  if (!fuzz_write_file(CONFIG_FILE_NAME, data, size)) return 0;
  static ConfigData first, second;
  std::memset(&first, 0, sizeof first);
  load_config(&first);
  char reason[128];
  if (!save_config(&first, reason, sizeof reason)) return 0;
  std::memset(&second, 0, sizeof second);
  load_config(&second);
  // A saved file holds exactly what was in memory: the records round-trip.
  if (std::memcmp(first.system, second.system, sizeof first.system) != 0 ||
      std::memcmp(first.libraries, second.libraries, sizeof first.libraries) != 0 ||
      std::memcmp(first.menus, second.menus, sizeof first.menus) != 0 ||
      std::memcmp(first.download_paths, second.download_paths, sizeof first.download_paths) != 0)
    std::abort();
  return 0;
}
