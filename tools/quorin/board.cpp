/*
 * Turns the way a command line names a database into a BoardDatabase, and takes the record store's
 * locks on its two files. The naming goes from board_database_naming to board_database_choose, and
 * the pair filled in there goes to one of the two lock functions. Writing locks first and recovers
 * the pair under those locks; reading recovers first and locks afterwards. BoardLock notes whether
 * locks are held, and its destructor gives them back.
 */
#include "tools/quorin/board.h"

#include <string>

#include "platform/platform.h"
#include "store/record/recovery.h"
#include "tools/quorin/progress.h"

namespace {

// A null result means the refusal has already been printed, so a caller has only to return
// QUORIN_USAGE.
const RecordLayout* layout_or_refusal(const char* name, const char* what) {
  const RecordLayout* layout = layout_named(name);
  if (layout == nullptr) refuse("%s is dload, email or account, not '%s'", what, name);
  return layout;
}

}  // namespace

int board_database_choose(const DatabaseNaming& naming, bool layout_needed, BoardDatabase* out) {
  *out = BoardDatabase{};
  // A --layout alone counts as naming by files, so NAME with --layout is refused even when the two
  // agree.
  const bool files = naming.index != nullptr || naming.data != nullptr || naming.layout != nullptr;
  if (naming.name != nullptr && files)
    return refuse("give NAME or --index and --data, not both");
  if (naming.name != nullptr) {
    out->layout = layout_or_refusal(naming.name, "NAME");
    if (out->layout == nullptr) return QUORIN_USAGE;
    char index[BOARD_NAME_BYTES], data[BOARD_NAME_BYTES];
    if (board_name_find((std::string(naming.name) + ".idx").c_str(), index, sizeof index) < 0 ||
        board_name_find((std::string(naming.name) + ".dat").c_str(), data, sizeof data) < 0) {
      say("%s", dos_error_text());
      return QUORIN_FAILED;
    }
    out->label = naming.name;
    out->index_path = index;
    out->data_path = data;
    return QUORIN_DONE;
  }
  if (naming.index == nullptr || naming.data == nullptr)
    return refuse("name the database: NAME, or --index FILE and --data FILE");
  if (naming.layout != nullptr) {
    out->layout = layout_or_refusal(naming.layout, "--layout");
    if (out->layout == nullptr) return QUORIN_USAGE;
  } else if (layout_needed) {
    return refuse("--index and --data need --layout dload|email|account");
  }
  out->label = naming.index;
  out->index_path = naming.index;
  out->data_path = naming.data;
  return QUORIN_DONE;
}

DatabaseNaming board_database_naming(const CommandLine& line) {
  DatabaseNaming naming;
  naming.name = command_operand(line);
  naming.index = command_value(line, "--index");
  naming.data = command_value(line, "--data");
  naming.layout = command_value(line, "--layout");
  return naming;
}

BoardLock::~BoardLock() {
  if (held) record_unlock_pair(&locks);
}

bool board_lock_to_write(const BoardDatabase& database, BoardLock* lock) {
  char holder[128] = "";
  const char* file = database.index_path.c_str();
  const int locked = record_lock_pair(&lock->locks, database.index_path.c_str(),
                                      database.data_path.c_str(), RECORD_READ_WRITE, holder,
                                      sizeof holder, &file);
  if (locked == 0) {
    say("%s: in use by %s; nothing was changed: run %s again when it has finished", file, holder,
        report_program());
    return false;
  }
  if (locked < 0) {
    say("%s: cannot lock it for changing: %s; nothing was changed", file, dos_error_text());
    return false;
  }
  lock->held = true;
  // The recovery is lent the exclusive locks just taken, where the reader's call passes null for
  // them. Any result but 1 counts as not whole.
  if (record_recover_pair(database.index_path.c_str(), database.data_path.c_str(),
                          report_program(), RECOVER_TO_WRITE, &lock->locks, nullptr) == 1)
    return true;
  // held is cleared along with the unlocking, or the destructor would release the same locks a
  // second time.
  record_unlock_pair(&lock->locks);
  lock->held = false;
  return false;
}

bool board_lock_to_read(const BoardDatabase& database, BoardLock* lock) {
  // Before the shared locks: making the pair whole takes the exclusive ones.
  if (record_recover_pair(database.index_path.c_str(), database.data_path.c_str(),
                          report_program(), RECOVER_TO_READ, nullptr, nullptr) != 1)
    return false;
  char holder[128] = "";
  const char* file = database.index_path.c_str();
  const int locked = record_lock_pair(&lock->locks, database.index_path.c_str(),
                                      database.data_path.c_str(), RECORD_READ_ONLY, holder,
                                      sizeof holder, &file);
  if (locked == 0) {
    say("%s is being written by %s; try again when it is done", file, holder);
    return false;
  }
  // A negative result gets this far too: the reader goes on without locks, and held stays false so
  // that the destructor releases nothing.
  lock->held = locked == 1;
  return true;
}
