// tarnex's form editor: runs a form on the screen, every bound value an
// edit text that only a storing key turns back into the value.
#pragma once

#include <cstdint>

#include "config/form.h"

// Runs one form; stores every input field only when it ends with F5, F6, F7,
// PgUp or PgDn. Returns the second code of the ending key (27, 59, 63, 64,
// 65, 66, 67, 68, 73 or 81), or 59 when the table has no input field or no
// key will come any more. The cursor starts on entry `first_entry` (or the
// first input field after it).
//
// Beside the host's keys: HELP_KEY shows the help of the field's setting
// in a pop-up that any key closes; a field whose value is outside what its
// label allows is marked with MARK_OUTSIDE in a free cell of its row once
// the cursor has left it, until the cursor comes back to it.
int16_t form_edit(const FormField* table, int first_entry = 0);
constexpr uint8_t MARK_OUTSIDE = '!';
