// A setting's value as text outside tarnex: what `quorin config` shows for
// it and reads back. A text setting is UTF-8 outside and code page 437 in
// the file, its control codes standing as the pictures the PC shows for
// them; the other kinds are setting_format's and setting_parse's texts.
#pragma once

#include <cstdint>
#include <string>

#include "config/catalogue.h"

// The value in `bytes` as text: a text up to its terminator (all of the
// slot when it holds none), in UTF-8; any other kind as setting_format
// writes it.
std::string setting_value_text(const Setting& setting, const uint8_t* bytes);

// What the setting accepts, as setting_describe says it: "0 to 1440".
std::string setting_accepts(const Setting& setting);

// Reads a value in the form setting_value_text gives and stores it in
// `bytes` as setting_parse does. Returns SETTING_OK; SETTING_OUTSIDE_RANGE,
// stored all the same, with `why` saying what the setting takes; or a
// refusal (SETTING_NOT_A_VALUE, SETTING_DOES_NOT_FIT) with nothing stored
// and `why` saying what is wrong: not UTF-8, a character the PC character
// set does not have (named by its code point), a zero byte, or what the
// setting takes.
int setting_value_store(const Setting& setting, const std::string& text, uint8_t* bytes,
                        std::string* why);
