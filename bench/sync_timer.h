// The time a process has spent in fsync and fdatasync (see sync_timer.cpp).
#pragma once

#include <cstdint>

struct SyncTotals {
  int64_t wall_ns = 0;  // elapsed inside the calls
  int64_t cpu_ns = 0;   // this thread's processor time inside them (writing back pages)
  int64_t calls = 0;
};

// The sums since the process started.
SyncTotals sync_timer_totals();
