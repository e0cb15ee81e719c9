// The board's files by their DOS names, found in any letter case, and the
// board files that no output may be.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/session.h"

const char* const BOARD_FILE_NAMES[BOARD_FILE_COUNT] = {
    "dload.idx", "dload.dat", "email.idx", "email.dat", "account.idx", "account.dat", "tarnex.dat"};

namespace {

// DOS folds only A-Z; any other byte of a name is compared as it is.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

bool is_board_file_name(const char* name) {
  for (const char* board : BOARD_FILE_NAMES)
    if (same_name(name, board)) return true;
  return false;
}

// Upper case: letters, and none of them lower case.
bool upper_case_name(const char* name) {
  bool letters = false;
  for (; *name != '\0'; ++name) {
    if (*name >= 'a' && *name <= 'z') return false;
    if (*name >= 'A' && *name <= 'Z') letters = true;
  }
  return letters;
}

const char* last_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// The directory part of a path as the path writes it, with its slash: ""
// for a name alone.
std::string directory_part(const char* path) {
  return std::string(path, static_cast<size_t>(last_name(path) - path));
}

bool put_name(char* real, size_t real_size, const std::string& name) {
  if (name.size() >= real_size) {
    real[0] = '\0';
    return false;
  }
  memcpy(real, name.c_str(), name.size() + 1);
  return true;
}

}  // namespace

int board_name_find(const char* path, char* real, size_t real_size) {
  const std::string directory = directory_part(path);
  const char* wanted = last_name(path);
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) {
    if (!put_name(real, real_size, path)) return file_failure_text("the name is too long");
    struct stat status;
    return lstat(path, &status) == 0 ? 1 : 0;
  }
  std::vector<std::string> found;
  bool board_files = false;
  bool all_upper = true;
  while (const dirent* entry = readdir(listing)) {
    const char* name = entry->d_name;
    if (same_name(name, wanted)) found.push_back(name);
    if (is_board_file_name(name)) {
      board_files = true;
      if (!upper_case_name(name)) all_upper = false;
    }
  }
  closedir(listing);

  if (found.size() > 1) {
    std::sort(found.begin(), found.end());
    const std::string text = directory + found[0] + " and " + directory + found[1] +
                             " differ only in letter case, so which one the host reads cannot be "
                             "known: remove or rename one of them";
    real[0] = '\0';
    return file_failure_text(text.c_str());
  }
  std::string name;
  if (found.size() == 1) {
    name = found[0];
  } else {
    name = wanted;
    for (char& c : name) c = board_files && all_upper ? upper(c) : lower(c);
  }
  if (!put_name(real, real_size, directory + name))
    return file_failure_text("the name is too long");
  return found.size() == 1 ? 1 : 0;
}

void board_name_suffix(const char* name, const char* text, char* out, size_t out_size) {
  const bool to_upper = upper_case_name(last_name(name));
  size_t length = 0;
  for (; text[length] != '\0' && length + 1 < out_size; ++length)
    out[length] = to_upper ? upper(text[length]) : text[length];
  out[length] = '\0';
}

bool board_file_clash(const char* output_path, char* which, size_t which_size) {
  // The board's files by the names the directory holds them under; the
  // names as the programs know them when it cannot be listed.
  std::vector<std::string> board_names;
  if (DIR* listing = opendir(".")) {
    while (const dirent* entry = readdir(listing))
      if (is_board_file_name(entry->d_name)) board_names.push_back(entry->d_name);
    closedir(listing);
  } else {
    board_names.assign(BOARD_FILE_NAMES, BOARD_FILE_NAMES + BOARD_FILE_COUNT);
  }
  std::sort(board_names.begin(), board_names.end());

  struct stat output;
  const bool output_exists = stat(output_path, &output) == 0;
  // A new file of the board directory named as a board file in another
  // case (dload.dat beside DLOAD.DAT) is that board file to DOS, and would
  // leave two names that every program refuses.
  const std::string output_directory = directory_part(output_path);
  struct stat here, there;
  const bool in_board_directory =
      stat(".", &here) == 0 &&
      stat(output_directory.empty() ? "." : output_directory.c_str(), &there) == 0 &&
      here.st_dev == there.st_dev && here.st_ino == there.st_ino;
  for (const std::string& name : board_names) {
    struct stat board;
    if (stat(name.c_str(), &board) != 0) continue;
    const bool same_file =
        output_exists && board.st_dev == output.st_dev && board.st_ino == output.st_ino;
    if (same_file || (in_board_directory && same_name(name.c_str(), last_name(output_path)))) {
      if (which_size > 0) snprintf(which, which_size, "%s", name.c_str());
      return true;
    }
  }
  return false;
}
