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

bool take(int argc, char** argv, int* at, std::string* value) {
  if (*at + 1 >= argc) {
    say("%s needs a value", argv[*at]);
    return false;
  }
  *value = argv[++*at];
  return true;
}

const RecordLayout* named_layout(const char* name) {
  const RecordLayout* layout = layout_named(name);
  if (layout == nullptr) say("'%s' is no database: dload, email or account", name);
  return layout;
}

}  // namespace

int database_option(int argc, char** argv, int* at, DatabaseChoice* choice) {
  const char* arg = argv[*at];
  std::string value;
  if (std::strcmp(arg, "--index") == 0 || std::strcmp(arg, "--data") == 0) {
    if (!take(argc, argv, at, &value)) return -1;
    (arg[2] == 'i' ? choice->index_path : choice->data_path) = value;
    return 1;
  }
  if (std::strcmp(arg, "--layout") == 0) {
    if (!take(argc, argv, at, &value)) return -1;
    choice->layout = named_layout(value.c_str());
    return choice->layout == nullptr ? -1 : 1;
  }
  if (arg[0] == '-') return 0;
  if (choice->layout != nullptr) {
    say("one database at a time ('%s' is one too many)", arg);
    return -1;
  }
  choice->layout = named_layout(arg);
  if (choice->layout == nullptr) return -1;
  char index[BOARD_NAME_BYTES], data[BOARD_NAME_BYTES];
  if (board_name_find((std::string(arg) + ".idx").c_str(), index, sizeof index) < 0 ||
      board_name_find((std::string(arg) + ".dat").c_str(), data, sizeof data) < 0) {
    say("%s", dos_error_text());
    return DATABASE_NAMES_UNCLEAR;
  }
  choice->index_path = index;
  choice->data_path = data;
  return 1;
}

bool database_chosen(const DatabaseChoice& choice) {
  if (choice.layout != nullptr && !choice.index_path.empty() && !choice.data_path.empty())
    return true;
  say("name the database: dload, email or account, or --index FILE --data FILE --layout NAME");
  return false;
}

bool database_read(const DatabaseChoice& choice, const char* program, const RecordVisit& visit) {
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
    length = LONGEST_RECORD;
    status = record_call(RM_GET_NEXT, &block, record.data(), &length, &key, 0);
  }
  progress_end();  // before the record manager's words
  const bool whole =
      visited && record_walk_finish(&block, walk, status, program, choice.index_path.c_str(),
                                    choice.data_path.c_str());
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  index_terminate();
  return whole;
}
