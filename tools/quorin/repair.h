// quorin repair: a new index for a database whose index the checker calls
// damaged, built from what survives of the old one (see salvage.h) through
// the index library's own insertion; the data file is not touched. The old
// index is kept as NAME.idx.bak.
//
// Records of the data file that no surviving entry reaches are re-added
// when they lie where the damage took the index's entries (UNREACHED_LOST):
// a record that was in the index before the damage is in it again. Records
// that intact leaves show were not in the index (deleted ones, old copies
// of moved ones: the data file keeps both for ever) are not, or every
// deleted record would come back. Where no intact leaf survives at all (an
// index cut short before its leaves, every leaf damaged), nothing tells a
// deleted record from a lost one, and every record of the layout's length
// is re-added: a deleted record back is mended through the host, a lost
// one would be gone. A sound index that reaches no record of a data file
// that holds some is repaired so too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/quorin/rewrite.h"
#include "store/record/salvage.h"

struct RepairOptions {
  bool surviving_only = false;  // re-add nothing: the new index holds the surviving entries only
  bool add_lost = false;        // what is done anyway: accepted for scripts that ask for it
  bool list_dead = false;       // list every UNREACHED_DEAD record, not just their count
};

// Whether the UNREACHED_LOST records go into the new index: unless the
// sysop asked for the surviving entries only.
bool repair_adds_lost(const RepairOptions& options, const SalvageReport& salvage);

struct RepairResult {
  bool was_sound = false;  // the checker found nothing to repair; nothing was written
  SalvageReport salvage;
  uint32_t readded = 0;    // records re-added
  uint32_t entries = 0;    // entries of the new index
};

// What each of repair's sorts holds in memory before it writes a run to a
// temporary file beside the index (2 MB unless set); the one before is
// returned. Tests set it small, so that a few records spill.
size_t repair_set_sort_memory(size_t bytes);

// Repairs the database under the suite's exclusive locks, reporting on
// standard output (the checker's findings first) and failures on standard
// error. QUORIN_DONE when the new index is in place or nothing needed
// repair; QUORIN_FAILED with the old files as they were.
int repair_database(const BoardDatabase& files, const RepairOptions& options,
                    RepairResult* result);
