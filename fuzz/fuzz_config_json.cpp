// quorin config import's reading of a JSON document over arbitrary text, in
// memory: no file is touched. A document it takes sets every byte of
// tarnex.dat's 22292; the document exported from those bytes is taken too
// and gives back the same bytes, and exporting them again gives the same
// document.
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/catalogue.h"
#include "config/config_file.h"
#include "tools/quorin/config_document.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// tarnex.dat's bytes of the records, setting by setting at their offsets.
void image_of(const ConfigData& config, uint8_t image[CONFIG_FILE_BYTES]) {
  for (int i = 0; i < setting_count(); ++i) {
    const Setting& s = *setting_at(i);
    std::memcpy(image + s.file_offset, setting_bytes(s, &config), s.field->size);
  }
}

const ConfigMessage quiet = [](const std::string&) {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ConfigData first, second;
  static uint8_t image[CONFIG_FILE_BYTES], again[CONFIG_FILE_BYTES];
  // Different bytes beforehand in each: what a reading leaves unset shows.
  std::memset(&first, 0xA5, sizeof first);
  std::memset(&second, 0x5A, sizeof second);
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!config_from_document(text, "fuzz.json", &first, quiet)) return 0;
  image_of(first, image);

  const std::string exported = config_document_of(first, quiet);
  check(config_from_document(exported, "exported.json", &second, quiet));
  image_of(second, again);
  check(std::memcmp(image, again, sizeof image) == 0);
  check(config_document_of(second, quiet) == exported);
  return 0;
}
