// Helpers for driving forms in tests: scripted keys, and reads of the
// emulated colour screen (the platform's shared test helpers).
#pragma once

#include "platform/testing/scripted_console.h"
#include "platform/testing/screen_reader.h"
