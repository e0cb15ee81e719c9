// tarnex's setup screens: the form of each screen bound to the records in
// memory, and the place where each setting is edited.
#pragma once

#include "config/config_file.h"
#include "config/form.h"

enum ScreenId {
  SCREEN_GENERAL, SCREEN_NEW_CALLERS, SCREEN_QUESTIONS, SCREEN_LOGON_DOORS,
  SCREEN_PROTOCOLS, SCREEN_TIMED_EVENTS, SCREEN_LIBRARY, SCREEN_MODEM,
  SCREEN_MENU_PAGE, SCREEN_DOWNLOAD_PATHS, SCREEN_FOLDERS_1, SCREEN_FOLDERS_2,
  SCREEN_FOLDERS_3, SCREEN_FOLDERS_4,
};
// Builds the table of a setup screen bound to `config` into `table`, which
// has room for FORM_MAX_FIELDS + 1 entries. Label texts it builds live in
// static storage. `record` says which library the working record holds
// (SCREEN_LIBRARY) or which menu the page buffers hold (SCREEN_MENU_PAGE),
// from 0, so that each field names its own setting.
void build_screen(ScreenId screen, ConfigData* config, FormField* table, int record = 0);

// Where a setting is edited: the screen, its library or menu (see
// build_screen), and the table entry of the field.
struct SettingPlace {
  ScreenId screen;
  int record;
  int entry;
  const char* label;  // the field's label
};
// False for a setting that no screen shows.
bool find_setting_place(const Setting& setting, SettingPlace* place);
