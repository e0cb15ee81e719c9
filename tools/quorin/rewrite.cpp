#include "tools/quorin/rewrite.h"

#include <cstring>

#include "store/record/recovery.h"
#include "tools/quorin/quorin.h"

namespace {

int refuse(const char* command, const char* what, const char* detail) {
  console_error_printf("%s: %s%s (%s --help tells more)\n", command, what, detail, command);
  return QUORIN_USAGE;
}

bool take_flag(const char* arg, CommandFlags flags) {
  for (int i = 0; flags.names != nullptr && flags.names[i] != nullptr; ++i) {
    if (std::strcmp(arg, flags.names[i]) == 0) {
      flags.seen[i] = true;
      return true;
    }
  }
  return false;
}

}  // namespace

int database_arguments(int argc, char** argv, const char* command, bool layout_needed,
                       CommandFlags flags, DatabaseFiles* out) {
  *out = DatabaseFiles{};
  const char* name = nullptr;
  const char* index = nullptr;
  const char* data = nullptr;
  const char* layout = nullptr;
  for (int a = 1; a < argc; ++a) {
    const char* arg = argv[a];
    if (take_flag(arg, flags)) continue;
    const char** value = std::strcmp(arg, "--index") == 0    ? &index
                         : std::strcmp(arg, "--data") == 0   ? &data
                         : std::strcmp(arg, "--layout") == 0 ? &layout
                                                             : nullptr;
    if (value != nullptr) {
      if (a + 1 >= argc) return refuse(command, arg, " needs a value");
      *value = argv[++a];
      continue;
    }
    if (arg[0] == '-') return refuse(command, "unknown option ", arg);
    if (name != nullptr) return refuse(command, "one database at a time, not also ", arg);
    name = arg;
  }
  if (name != nullptr && (index || data || layout))
    return refuse(command, "give NAME or --index and --data, not both", "");
  if (name != nullptr) {
    out->layout = layout_named(name);
    if (out->layout == nullptr)
      return refuse(command, "NAME is dload, email or account, not ", name);
    out->label = name;
    char index[BOARD_NAME_BYTES], data[BOARD_NAME_BYTES];
    if (board_name_find((std::string(name) + ".idx").c_str(), index, sizeof index) < 0 ||
        board_name_find((std::string(name) + ".dat").c_str(), data, sizeof data) < 0) {
      console_error_printf("%s: %s\n", command, dos_error_text());
      return QUORIN_FAILED;
    }
    out->index_path = index;
    out->data_path = data;
    return QUORIN_DONE;
  }
  if (index == nullptr || data == nullptr)
    return refuse(command, "name the database: NAME, or --index FILE and --data FILE", "");
  if (layout != nullptr) {
    out->layout = layout_named(layout);
    if (out->layout == nullptr)
      return refuse(command, "the layout is dload, email or account, not ", layout);
  } else if (layout_needed) {
    return refuse(command, "--index and --data need --layout dload|email|account", "");
  }
  out->label = index;
  out->index_path = index;
  out->data_path = data;
  return QUORIN_DONE;
}

bool database_lock(const DatabaseFiles& files, const char* command, RecordLocks* locks) {
  for (const std::string* path : {&files.index_path, &files.data_path}) {
    const int handle = dos_open(path->c_str(), DOS_READ);
    if (handle < 0) {
      console_error_printf("%s: %s: cannot open: %s\n", command, path->c_str(), dos_error_text());
      return false;
    }
    dos_close(handle);
  }
  char holder[128] = "";
  const char* file = files.index_path.c_str();
  const int locked = record_lock_pair(locks, files.index_path.c_str(), files.data_path.c_str(),
                                      RECORD_READ_WRITE, holder, sizeof holder, &file);
  if (locked == 1) {
    if (record_recover_pair(files.index_path.c_str(), files.data_path.c_str(), command,
                            RECOVER_TO_WRITE, locks, nullptr) == 1)
      return true;
    record_unlock_pair(locks);
    return false;
  }
  if (locked == 0)
    console_error_printf("%s: %s: in use by %s; nothing was changed: run it again when that has "
                         "finished\n",
                         command, file, holder);
  else
    console_error_printf("%s: %s: cannot lock it for changing: %s; nothing was changed\n", command,
                         file, dos_error_text());
  return false;
}

int pair_fingerprint(const DatabaseFiles& files, PairFingerprint* out) {
  return pair_fingerprint_take(files.index_path.c_str(), files.data_path.c_str(), true, out);
}

std::string backup_name(const std::string& path) {
  char suffix[sizeof BACKUP_SUFFIX];
  board_name_suffix(path.c_str(), BACKUP_SUFFIX, suffix, sizeof suffix);
  return path + suffix;
}
