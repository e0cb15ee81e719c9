/*
 * Steps through an index and data pair from the first key onward with one reused buffer, and
 * reports success only if the visitor accepted every record and the finishing check of the walk
 * agrees.
 */
#include "tools/quorin/database.h"

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "store/index/index.h"
#include "tools/quorin/progress.h"

namespace {

constexpr int16_t READ_BUFFERS = 64;
// A data file record's length word holds at most this.
constexpr int16_t LONGEST_RECORD = 32767;

}  // namespace

bool database_read(const BoardDatabase& choice, const char* program, const RecordVisit& visit) {
  PositionBlock block{};
  if (!record_open_database(&block, READ_BUFFERS, choice.index_path.c_str(),
                            choice.data_path.c_str(), program, RECORD_READ_ONLY))
    return false;
  std::vector<uint8_t> record(LONGEST_RECORD);
  RecordWalk walk{};
  KeyBuffer key{};
  int16_t length = LONGEST_RECORD;
  int16_t status = record_call(RM_GET_FIRST, &block, record.data(), &length, &key, 0);
  bool visited = true;
  while (status == 1 && record_walk_advance(&walk, key)) {
    if (!visit(key, record.data(), static_cast<size_t>(length))) {
      visited = false;
      break;
    }
    // The last call left that record's size here; after a 100-byte record the next read would
    // otherwise be offered only 100 bytes of room.
    length = LONGEST_RECORD;
    status = record_call(RM_GET_NEXT, &block, record.data(), &length, &key, 0);
  }
  progress_end();  // before the record manager's words
  // A refusing visitor skips the finishing check, because the walk then stopped early with status
  // still 1.
  const bool whole =
      visited && record_walk_finish(&block, walk, status, program, choice.index_path.c_str(),
                                    choice.data_path.c_str());
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  index_terminate();
  return whole;
}
