// Writes the seed inputs of the fuzz targets, made with the suite's own
// libraries, into fuzz/corpus/<target>/ below the folder it is given:
//   fuzz_make_seeds FUZZ_DIR
// It works inside a scratch directory of its own, so that no database or
// configuration file of the caller's is touched. Deterministic: the same
// seeds every time.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "records/records.h"
#include "store/index/index.h"
#include "store/record/record.h"

namespace {

std::string out_dir;
int written = 0;

bool put(const std::string& target, const std::string& name, const std::string& bytes) {
  std::string path = out_dir + "/corpus/" + target + "/" + name;
  if (!fuzz_write_file(path.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()),
                       bytes.size())) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    return false;
  }
  ++written;
  return true;
}

std::string read_all(const char* path) {
  std::string bytes;
  fuzz_read_file(path, &bytes);
  return bytes;
}

uint32_t next_random(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 8;
}

// An index of `count` keys made by insertion (then `deletions` of them
// removed again), with node size `node_size`; returns the file's bytes.
std::string make_index(int16_t node_size, int count, int deletions, int distinct, uint32_t seed) {
  index_init(20, 0);
  IndexHandle* handle = index_create("seed.idx", nullptr, node_size);
  std::string bytes;
  if (handle == nullptr) {
    index_terminate();
    return bytes;
  }
  uint32_t state = seed;
  std::vector<std::pair<std::string, int32_t>> stored;
  for (int i = 0; i < count; ++i) {
    std::string key = "k" + std::to_string(next_random(&state) % static_cast<uint32_t>(distinct));
    if (i % 3 == 0) key[0] = 'K';  // the default comparison folds case
    int32_t position = i * 10;
    if (index_insert(handle, reinterpret_cast<const uint8_t*>(key.c_str()),
                     static_cast<uint16_t>(key.size() + 1), position, 1) == IX_OK)
      stored.push_back({key, position});
  }
  for (int i = 0; i < deletions && !stored.empty(); ++i) {
    size_t pick = next_random(&state) % stored.size();
    index_delete(handle, reinterpret_cast<const uint8_t*>(stored[pick].first.c_str()),
                 static_cast<uint16_t>(stored[pick].first.size() + 1), stored[pick].second);
    stored.erase(stored.begin() + static_cast<long>(pick));
  }
  index_close(handle);
  index_terminate();
  bytes = read_all("seed.idx");
  return bytes;
}

// A database through the record manager: `count` records of up to
// `record_bytes` under 50 user names; returns index and data bytes.
void make_database(int count, size_t record_bytes, uint32_t seed, std::string* idx,
                   std::string* dat) {
  index_init(20, 0);
  PositionBlock block{};
  KeyBuffer key{};
  char index_path[] = "seed.idx";
  char data_path[] = "seed.dat";
  int16_t length = 0;
  record_call(RM_CREATE, &block, index_path, &length, data_path, 1);
  uint32_t state = seed;
  std::vector<uint8_t> record(record_bytes);
  for (int i = 0; i < count; ++i) {
    std::memset(&key, 0, sizeof key);
    std::string name = "User " + std::to_string(next_random(&state) % 50);
    slot_copy(reinterpret_cast<uint8_t*>(key.key_text), KEY_TEXT_BYTES, name.c_str());
    for (size_t b = 0; b < record.size(); ++b) record[b] = static_cast<uint8_t>(next_random(&state));
    std::memcpy(record.data(), name.c_str(), name.size() + 1);
    // Now and then a shorter record, and once an empty one that cannot be
    // read back.
    length = static_cast<int16_t>(i == 3 ? 0 : (i % 4 == 1 ? record.size() / 3 : record.size()));
    record_call(RM_INSERT, &block, record.data(), &length, &key, 0);
  }
  record_call(RM_CLOSE, &block, nullptr, &length, &key, 0);
  index_terminate();
  *idx = read_all("seed.idx");
  *dat = read_all("seed.dat");
}

std::string record_input(const std::string& idx, const std::string& dat) {
  std::string input;
  input.push_back(static_cast<char>(idx.size() & 0xFF));
  input.push_back(static_cast<char>((idx.size() >> 8) & 0xFF));
  return input + idx + dat;
}

void index_seeds() {
  std::string small = make_index(0, 12, 0, 1000, 1);
  std::string deep = make_index(64, 120, 0, 1000, 2);
  std::string freed = make_index(64, 200, 140, 1000, 3);
  std::string dups = make_index(128, 150, 0, 4, 4);
  put("index", "empty.idx", make_index(0, 0, 0, 1, 5));
  put("index", "one_leaf.idx", small);
  put("index", "deep_node64.idx", deep);
  put("index", "free_chain_node64.idx", freed);
  put("index", "duplicates_node128.idx", dups);
  put("index", "two_levels_512.idx", make_index(0, 400, 0, 100000, 6));
  // Damaged copies: cut short, and bytes flipped inside nodes (the header
  // stays valid, so the damage is met while walking).
  put("index", "deep_truncated.idx", deep.substr(0, deep.size() / 2 + 7));
  std::string flipped = deep;
  for (size_t at = 70; at < flipped.size(); at += 97) flipped[at] ^= 0x5A;
  put("index", "deep_flipped.idx", flipped);
  std::string links = freed;
  if (links.size() > 64 * 3) {
    links[64 * 2 + 4] ^= 0x01;  // a prev link of one node
    links[64 * 3 + 8] ^= 0x03;  // a next link of another
  }
  put("index", "free_chain_links_flipped.idx", links);
}

void record_seeds() {
  std::string idx, dat;
  make_database(20, 120, 7, &idx, &dat);
  put("record", "small_records.bin", record_input(idx, dat));
  make_database(8, AC_RECORD_BYTES, 8, &idx, &dat);
  put("record", "account_sized.bin", record_input(idx, dat));
  make_database(60, 40, 9, &idx, &dat);
  put("record", "many_short.bin", record_input(idx, dat));
  std::string cut = dat.substr(0, dat.size() / 2);
  put("record", "many_short_data_cut.bin", record_input(idx, cut));
  std::string wrong = dat;
  for (size_t at = 0; at < wrong.size(); at += 42) wrong[at] ^= 0x40;  // length words
  put("record", "many_short_lengths_flipped.bin", record_input(idx, wrong));
}

// One input of fuzz_records: the layout's number, then the stored record.
std::string layout_input(char layout, const uint8_t* bytes, size_t length) {
  return std::string(1, layout) + std::string(reinterpret_cast<const char*>(bytes), length);
}

void records_seeds() {
  static DownloadRecord download{};
  download.library = 7;
  download.category = 3;
  std::strcpy(download.file_name, "PKZ204G.EXE");
  download.file_size = 1193046;
  std::strcpy(download.uploader, "Jane Q. Sysop");
  download.upload_date = 33365;
  download.last_download_date = 43465;
  download.downloads = 12;
  std::strcpy(download.extra, "*NEW*");
  std::strcpy(download.description, "Line one\rCaf\x82 \xC9\xCD\xBB\r\r");
  uint8_t bytes[EM_RECORD_BYTES];
  int length = download_encode(download, bytes, sizeof bytes);
  put("records", "download.bin", layout_input(0, bytes, length));
  put("records", "download_cut_in_size.bin", layout_input(0, bytes, 18));
  std::memset(bytes + DL_FILE_NAME_AT, 'N', DL_FILE_NAME_SIZE);  // no terminator
  put("records", "download_name_unterminated.bin", layout_input(0, bytes, length));

  static EmailRecord email{};
  std::strcpy(email.recipient, "Bob");
  std::strcpy(email.sender, "Alice");
  std::strcpy(email.subject, "Lunch");
  email.date_sent = 36526;
  email.time_sent = 14 * 128 + 3;
  email.new_mail = 5;
  std::memset(email.body, 'b', EM_BODY_SIZE);  // the whole slot, no terminator
  length = email_encode(email, bytes, sizeof bytes);
  put("records", "email_full_body.bin", layout_input(1, bytes, length));

  static AccountRecord account{};
  std::strcpy(account.user_name, "Alice Admin");
  std::strcpy(account.city, "Springfield");
  account.computer_type = 0x3C;
  account.total_logons = 1000000;
  account.access_level = -1;
  for (size_t at = 206; at < AC_ACCESS_LEVEL_AT; ++at) account.image[at] = static_cast<uint8_t>(at);
  length = account_encode(account, bytes, sizeof bytes);
  put("records", "account.bin", layout_input(2, bytes, length));
  put("records", "account_cut_in_host_bytes.bin", layout_input(2, bytes, 300));
  put("records", "utf8_text.bin", "\x02" "Caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90 \xE2\x82\xAC");
}

void config_seeds() {
  static ConfigData config;
  dos_delete(CONFIG_FILE_NAME);
  std::memset(&config, 0, sizeof config);
  load_config(&config);  // no file: the defaults
  char reason[128];
  if (save_config(&config, reason, sizeof reason) != 1) {
    std::fprintf(stderr, "make_seeds: save_config: %s\n", reason);
    return;
  }
  std::string full = read_all(CONFIG_FILE_NAME);
  put("config", "default_tarnex.dat", full);
  put("config", "system_params_only.dat", full.substr(0, 5504));
  put("config", "cut_in_library_3.dat", full.substr(0, 5504 + 294 * 2 + 100));
  // Out-of-range limits, ask flags other than 0 and 1, an empty librarian,
  // odd addresses, and text slots without terminators.
  std::string odd = full;
  auto set16 = [&odd](size_t at, uint16_t v) {
    odd[at] = static_cast<char>(v & 0xFF);
    odd[at + 1] = static_cast<char>(v >> 8);
  };
  set16(808 + 2 * 2, 1441);
  set16(820 + 2 * 5, 65535);
  set16(5464 + 2 * 11, 7);
  set16(740 + 2 * 4, 0xFFFF);
  std::memset(&odd[5504 + 294 * 4 + 102], 0, 32);
  std::memset(&odd[832], 'p', 30);  // mail attach path without terminator
  std::memset(&odd[0], 'S', 32);    // sysop ID without terminator
  put("config", "odd_values_tarnex.dat", odd);
}

void form_seeds() {
  struct FormSeed {
    const char* name;
    int screen;
    std::vector<int> keys;  // 0 then a scan code for an extended key
  };
  const std::vector<FormSeed> seeds = {
      {"general_type_and_store", 0, {'s', 'y', 's', 9, '1', '2', 13, 0, 82, 0, 83, 8, 0, 63}},
      {"new_callers_bits", 1, {'1', '0', '1', '1', 0, 80, '9', '9', '9', '9', '9', '9', 0, 73}},
      {"questions_f3_f4", 2, {'0', 0, 61, '1', 0, 62, 0, 72, 0, 72, 0, 81}},
      {"library_home_end", 6, {'A', 'B', 0, 71, 0, 79, 0, 75, 0, 77, 0, 60, 0, 64}},
      {"modem_wraps", 7, {0, 72, 'f', 'f', 'f', 'f', 'f', 0, 80, 0, 80, '7', '0', '0', '0', '0', 0, 65}},
      {"menu_page_escape", 8, {'@', 'x', 27, 127, 0, 82, 0, 82, 0, 27}},
      {"download_paths_f1", 9, {'c', ':', '\\', 'd', 0, 59}},
      {"folders_4_pgdn", 13, {'M', 'o', 'd', 9, 9, 9, 'x', 0, 81}},
  };
  for (const FormSeed& s : seeds) {
    std::string bytes(1, static_cast<char>(s.screen));
    for (int k : s.keys) bytes.push_back(static_cast<char>(k));
    put("form", std::string(s.name) + ".keys", bytes);
  }
}

void answer_seeds() {
  // First byte: bit 0 chooses acctinfo, bit 1 a monochrome adapter.
  put("answers", "maildump_all.txt", std::string("\x00\n", 2));
  put("answers", "maildump_bob_upper.txt", std::string("\x00" "BOB\n", 5));
  put("answers", "maildump_nobody.txt", std::string("\x00" "nobody at all\n", 15));
  put("answers", "maildump_long_name.txt", std::string("\x00") + std::string(40, 'N') + "\n");
  put("answers", "acctinfo_all_fields_reset.txt",
      "\x01out.txt\np\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n"
      "21\n22\n23\n24\n0\ny\n");
  put("answers", "acctinfo_no_file_reset.txt", "\x01\ny\n");
  put("answers", "acctinfo_retries.txt", "\x03out.txt\nq\n\nc\n25\n99\n-3x\n");
  put("answers", "acctinfo_export_over_data.txt", "\x01*\nt\n1\n13\n0\nn\n");
  put("answers", "acctinfo_cannot_create.txt", "\x01/x\ns\n2\n0\nY\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds FUZZ_DIR\n");
    return 2;
  }
  char resolved[4096];
  if (realpath(argv[1], resolved) == nullptr) {
    std::fprintf(stderr, "make_seeds: no such folder %s\n", argv[1]);
    return 2;
  }
  out_dir = resolved;
  fuzz_enter_scratch_dir();
  index_seeds();
  record_seeds();
  records_seeds();
  config_seeds();
  form_seeds();
  answer_seeds();
  std::printf("%d seeds written below %s/corpus\n", written, out_dir.c_str());
  return 0;
}
