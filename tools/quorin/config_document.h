// The JSON document of tarnex.dat's settings that `quorin config export`
// writes and `quorin config import` reads, made and read in memory:
//   {"format": "quorin config export 1",
//    "settings": {NAME: VALUE, ...},              every setting, once (or,
//                                                  merged, those it sets)
//    "slack": {NAME: {"offset": N, "bytes": HEX}}} leftovers after a text's end
// Reading the document made of some records gives back their bytes.
#pragma once

#include <functional>
#include <string>

struct ConfigData;

// Takes one line for the operator (without the program's name).
using ConfigMessage = std::function<void(const std::string& line)>;

// The document of the records in `config` (system, libraries, menus,
// download paths), as the text of the file. `say` gets a line for each text
// that fills its slot with no end, which a reading refuses.
std::string config_document_of(const ConfigData& config, const ConfigMessage& say);

// Reads a document into the records of `config`, every byte of which it
// sets; the rest of `config` is left alone. True when it is taken: every
// setting given once, each a value of its kind that fits its slot (values
// outside their screen's range are taken, each told to `say` as a note).
// False when it is refused, after telling `say` the problems, the first ten
// of them, each after `source` (the file's name); the records then hold no
// particular bytes.
bool config_from_document(const std::string& text, const char* source, ConfigData* config,
                          const ConfigMessage& say);

// Reads a document that may name only some settings into `config`: each
// setting it names is set as config_from_document sets it (its slot
// cleared, then its leftover bytes, where the document gives them, and its
// value); every other byte of `config` is left as it was. Leftovers of a
// setting the document does not name are refused. True when it is taken;
// false when refused, as config_from_document, with `config` then holding
// no particular bytes in the settings it names.
bool config_merge_document(const std::string& text, const char* source, ConfigData* config,
                           const ConfigMessage& say);
