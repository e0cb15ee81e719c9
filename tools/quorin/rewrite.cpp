#include "tools/quorin/rewrite.h"

#include <signal.h>

#include <cstring>

#include "tools/quorin/data_file.h"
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
  if (locked == 1) return true;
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
  *out = PairFingerprint{};
  DataReader reader;
  if (data_reader_open(&reader, files.data_path.c_str()) != 1) return -1;
  out->data_bytes = reader.size;
  data_reader_close(&reader);
  if (data_reader_open(&reader, files.index_path.c_str()) != 1) return -1;
  out->index_bytes = reader.size;
  const uint32_t head = static_cast<uint32_t>(
      reader.size < static_cast<int64_t>(sizeof out->header) ? reader.size : sizeof out->header);
  const int got = data_reader_read(&reader, 0, out->header, head);
  data_reader_close(&reader);
  return got == 1 ? 1 : -1;
}

bool pair_fingerprints_equal(const PairFingerprint& a, const PairFingerprint& b) {
  return a.index_bytes == b.index_bytes && a.data_bytes == b.data_bytes &&
         std::memcmp(a.header, b.header, sizeof a.header) == 0;
}

int pair_replacement_begin(PairReplacement* replacement, const DatabaseFiles& files,
                           bool with_data) {
  replacement->with_data = with_data;
  if (safe_write_begin(&replacement->index, files.index_path.c_str(), false) != 1) return -1;
  if (with_data && safe_write_begin(&replacement->data, files.data_path.c_str(), false) != 1) {
    // Removing the first temporary file leaves the reason as it is.
    safe_write_abort(&replacement->index);
    return -1;
  }
  return 1;
}

namespace {

// Holds back the signals that end a run (Ctrl-C, a hang-up, kill) while
// both files change places: one arriving between the two renames would
// leave the new data file beside the old index. They take effect when the
// pair is whole again.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, signal_number);
    sigprocmask(SIG_BLOCK, &ending, &before_);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

}  // namespace

std::string backup_name(const std::string& path) {
  char suffix[sizeof BACKUP_SUFFIX];
  board_name_suffix(path.c_str(), BACKUP_SUFFIX, suffix, sizeof suffix);
  return path + suffix;
}

int pair_replacement_commit(PairReplacement* replacement, std::string* failure) {
  auto said = [](const SafeWrite& write) {
    return std::string(write.target) + ": " + write.step + " failed: " + dos_error_text();
  };
  // The old files are kept beside the files replaced, in their case.
  char index_suffix[sizeof BACKUP_SUFFIX], data_suffix[sizeof BACKUP_SUFFIX];
  board_name_suffix(replacement->index.target, BACKUP_SUFFIX, index_suffix, sizeof index_suffix);
  board_name_suffix(replacement->data.target, BACKUP_SUFFIX, data_suffix, sizeof data_suffix);
  if (!replacement->with_data) {
    if (safe_write_commit(&replacement->index, index_suffix) == 1) return 1;
    *failure = said(replacement->index);
    return -1;
  }
  const EndingSignalsHeld held;
  if (safe_write_commit(&replacement->data, data_suffix) != 1) {
    *failure = said(replacement->data);
    safe_write_abort(&replacement->index);
    return -1;
  }
  if (safe_write_commit(&replacement->index, index_suffix) == 1) return 1;
  *failure = said(replacement->index);
  // The old data file is its backup now, by a second name or a copy.
  const std::string data = replacement->data.target;
  const std::string backup = data + data_suffix;
  if (dos_rename(backup.c_str(), data.c_str()) == 0) return -1;
  *failure += "; and the old " + data + " could not be put back from " + backup + ": " +
              dos_error_text() + ". The new " + data +
              " does not belong to the old index: put the old one back with mv " + backup + " " +
              data;
  return -2;
}

void pair_replacement_abort(PairReplacement* replacement) {
  safe_write_abort(&replacement->index);
  safe_write_abort(&replacement->data);
}
