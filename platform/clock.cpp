// DOS date and time from the local clock.
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"

namespace {

// Reads the system clock once per call and splits it into local time, from which the DOS date, the
// DOS time and the output stamp are filled. For the stamp alone, a valid SOURCE_DATE_EPOCH takes
// the clock's place and is read as UTC.
void local_now(struct tm* fields, long* nanoseconds) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  localtime_r(&now.tv_sec, fields);
  *nanoseconds = now.tv_nsec;
}

}  // namespace

void dos_get_date(int* year, int* month, int* day) {
  struct tm fields;
  long nanoseconds;
  local_now(&fields, &nanoseconds);
  *year = fields.tm_year + 1900;
  *month = fields.tm_mon + 1;
  *day = fields.tm_mday;
}

void dos_get_time(int* hour, int* minute, int* second, int* hundredths) {
  struct tm fields;
  long nanoseconds;
  local_now(&fields, &nanoseconds);
  *hour = fields.tm_hour;
  *minute = fields.tm_min;
  *second = fields.tm_sec > 59 ? 59 : fields.tm_sec;  // a leap second is not a DOS time
  *hundredths = static_cast<int>(nanoseconds / 10000000);
}

OutputStamp output_stamp_now() {
  struct tm fields;
  const char* fixed = getenv("SOURCE_DATE_EPOCH");
  bool taken = false;
  // strtoll would accept a sign or leading blanks, so "-5" and " 10" are turned away here.
  if (fixed != nullptr && *fixed >= '0' && *fixed <= '9') {
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would reject a good
    // value.
    errno = 0;
    const long long seconds = std::strtoll(fixed, &end, 10);
    const time_t instant = static_cast<time_t>(seconds);
    taken = errno == 0 && *end == '\0' && gmtime_r(&instant, &fields) != nullptr;
  }
  if (!taken) {
    long nanoseconds;
    local_now(&fields, &nanoseconds);
  }
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min};
}
