// Sample databases for trying the suite and for its tests and benchmarks.
// Every record is built in one reused record struct from a small
// deterministic generator and encoded into one reused buffer, so a run
// allocates nothing per record and the same seed gives the same files on
// every machine.
#include "tools/quorin/sample_maker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "platform/platform.h"
#include "records/records.h"
#include "store/index/index.h"
#include "store/record/pair_replace.h"
#include "store/record/record.h"
#include "tools/quorin/board.h"
#include "tools/quorin/progress.h"

namespace {

constexpr uint8_t CR = 0x0D;

// --- Deterministic generator ------------------------------------------------

struct Rng {
  uint64_t state;
  uint64_t next64() {
    // splitmix64: simple, fast and the same everywhere.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next64() % n); }
  uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
  bool chance(uint32_t percent) { return below(100) < percent; }
  template <size_t N>
  const char* pick(const char* const (&table)[N]) { return table[below(N)]; }
};

uint64_t mix(uint64_t value) {
  Rng rng{value};
  return rng.next64();
}

// A bijection of 0..count-1, so keys arrive in scattered order as they do
// on a board, yet every name is made once.
struct Scatter {
  uint64_t count;
  uint64_t step;
  uint64_t offset;
  uint64_t at(uint64_t i) const { return count == 0 ? 0 : (i * step + offset) % count; }
};

uint64_t gcd(uint64_t a, uint64_t b) {
  while (b != 0) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

Scatter make_scatter(uint64_t count, uint64_t seed) {
  Scatter s{count, 1, 0};
  if (count < 2) return s;
  s.step = 2654435761ull % count;
  if (s.step == 0) s.step = 1;
  while (gcd(s.step, count) != 1) ++s.step;
  s.offset = mix(seed) % count;
  return s;
}

// --- Text building into fixed slots ----------------------------------------

// Appends into a slot, always leaving room for the terminator.
struct Text {
  char* out;
  size_t room;  // the slot's size
  size_t length;

  size_t space_left() const { return length + 1 < room ? room - 1 - length : 0; }
  void put(char c) {
    if (space_left() > 0) out[length++] = c;
  }
  void put(const char* text) {
    while (*text != '\0' && space_left() > 0) out[length++] = *text++;
  }
  void put_number(uint64_t value, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < min_digits);
    while (n > 0) put(digits[--n]);
  }
  void finish() { out[length] = '\0'; }
};

// A text member of a record struct: room for its slot, the terminator
// included.
template <size_t N>
Text text_in(char (&member)[N]) {
  return Text{member, N - 1, 0};
}
template <size_t N>
void put_text(char (&member)[N], const char* text) {
  Text slot = text_in(member);
  slot.put(text);
  slot.finish();
}

const char* const FIRST_NAMES[] = {
    "John", "Mary", "Robert", "Patricia", "Michael", "Linda", "William", "Barbara", "David",
    "Elizabeth", "Richard", "Jennifer", "Joseph", "Maria", "Thomas", "Susan", "Charles",
    "Margaret", "Christopher", "Dorothy", "Daniel", "Lisa", "Matthew", "Nancy", "Anthony",
    "Karen", "Donald", "Betty", "Mark", "Helen", "Paul", "Sandra", "Steven", "Donna", "Andrew",
    "Carol", "Kenneth", "Ruth", "George", "Sharon", "Joshua", "Michelle", "Kevin", "Laura",
    "Brian", "Sarah", "Edward", "Kimberly", "Ronald", "Deborah", "Timothy", "Jessica", "Jason",
    "Shirley", "Jeffrey", "Cynthia", "Ryan", "Angela", "Jacob", "Melissa", "Gary", "Brenda",
    "Nicholas", "Amy"};
const char* const LAST_NAMES[] = {
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller", "Davis", "Rodriguez",
    "Martinez", "Hernandez", "Lopez", "Gonzalez", "Wilson", "Anderson", "Thomas", "Taylor",
    "Moore", "Jackson", "Martin", "Lee", "Perez", "Thompson", "White", "Harris", "Sanchez",
    "Clark", "Ramirez", "Lewis", "Robinson", "Walker", "Young", "Allen", "King", "Wright",
    "Scott", "Torres", "Nguyen", "Hill", "Flores", "Green", "Adams", "Nelson", "Baker", "Hall",
    "Rivera", "Campbell", "Mitchell", "Carter", "Roberts", "McDonald", "O'Brien", "DeVries",
    "MacLeod", "VanDyke", "LaFleur", "DiMaggio", "St. John", "Fitzgerald", "Kowalski",
    "Schneider", "Johansson", "Yamamoto", "Okafor", "Novak", "Dubois", "Rossi", "Murphy",
    "Sullivan", "Bergstrom", "Castellanos", "Whitfield"};
constexpr uint64_t FIRST_COUNT = sizeof FIRST_NAMES / sizeof FIRST_NAMES[0];
constexpr uint64_t LAST_COUNT = sizeof LAST_NAMES / sizeof LAST_NAMES[0];
constexpr uint64_t INITIALS = 27;  // no middle initial, or A to Z

enum NameCase { CASE_AS_WRITTEN, CASE_UPPER, CASE_LOWER };

// Person p's name: first, middle initial, last, and a number once every
// combination is used. At most 31 characters.
void person_name(uint64_t person, NameCase name_case, Text* text) {
  size_t start = text->length;
  text->put(FIRST_NAMES[person % FIRST_COUNT]);
  uint64_t rest = person / FIRST_COUNT;
  uint64_t initial = (rest / LAST_COUNT) % INITIALS;
  if (initial != 0) {
    text->put(' ');
    text->put(static_cast<char>('A' + initial - 1));
    text->put('.');
  }
  text->put(' ');
  text->put(LAST_NAMES[rest % LAST_COUNT]);
  uint64_t round = rest / LAST_COUNT / INITIALS;
  if (round != 0) {
    text->put(' ');
    text->put_number(round + 1);
  }
  for (size_t i = start; i < text->length; ++i) {
    char& c = text->out[i];
    if (name_case == CASE_UPPER && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (name_case == CASE_LOWER && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

// How a person writes their own name: mostly as written, some in capitals,
// a few all in lower case; the same person always the same way.
NameCase own_case(uint64_t person) {
  uint64_t h = mix(person * 7 + 3) % 100;
  return h < 12 ? CASE_UPPER : h < 18 ? CASE_LOWER : CASE_AS_WRITTEN;
}

const char* const WORDS[] = {
    "the", "a", "for", "with", "and", "of", "to", "your", "this", "new", "fast", "small",
    "utility", "program", "shareware", "version", "archive", "release", "update", "fixes",
    "bugs", "modem", "terminal", "BBS", "sysop", "door", "game", "graphics", "EGA", "VGA",
    "CGA", "Hercules", "support", "files", "directory", "disk", "memory", "TSR", "resident",
    "editor", "text", "ANSI", "screens", "protocol", "Zmodem", "Ymodem", "Kermit", "transfer",
    "compression", "ZIP", "LZH", "ARC", "viewer", "printer", "fonts", "DOS", "3.3", "5.0",
    "requires", "640K", "hard", "drive", "registered", "users", "get", "manual", "source",
    "code", "included", "public", "domain", "author", "upload", "by", "best", "ever", "try",
    "it", "now!", "(C)", "1991", "excellent", "mouse", "menus", "windows", "color", "sound",
    "Blaster", "AdLib", "joystick", "levels", "players", "network", "Novell", "echo", "mail",
    "FidoNet", "nodelist", "offline", "reader", "QWK", "packets", "virus", "scanner", "clean"};

const char* const LONG_TOKENS[] = {
    "=", "-", "*", "~", "#"};

const char* const SUBJECTS[] = {
    "Hello", "Welcome to the board", "Your upload", "File request", "Meeting on Friday",
    "Question about the door games", "Thanks!", "Access level", "New files this week",
    "Modem trouble", "Can you help me with Zmodem", "Party at the sysop's house",
    "Echomail is down again", "Time limit", "Your account", "Happy birthday",
    "Looking for a VGA driver", "Chess game move 14", "Sale: 2400 baud modem, cheap",
    "This subject line is as long as a subject field lets it get, really"};

const char* const EXTRAS[] = {"FREE", "*NEW*", "V2.1", "CD", "1/3", "SYSOP", "ASP"};
const char* const FILE_STEMS[] = {
    "PKZ", "ARC", "QMOD", "TELIX", "DOOM", "GAME", "UTIL", "FONT", "TSR", "EDIT", "ZMOD",
    "LHA", "PROC", "COMM", "GIF", "VIEW", "SCAN", "CLEAN", "BLUE", "WAVE", "TREK", "CHESS",
    "MAZE", "CARD", "DISK", "TREE", "MENU", "NODE", "QWK", "OLX", "ANSI", "DRAW", "PAINT",
    "CALC", "TAX", "BASIC", "PASC", "CPP", "ASM", "LIST", "FIND", "SORT", "COPY", "BACK",
    "MODEM", "FAX", "MIDI", "VOC"};
const char* const FILE_EXTENSIONS[] = {"ZIP", "ARC", "EXE", "COM", "TXT", "LZH",
                                       "GIF", "DOC", "ZOO", "PAK", "ARJ", "BAT"};
constexpr uint64_t STEM_COUNT = sizeof FILE_STEMS / sizeof FILE_STEMS[0];

const char* const STREETS[] = {"Elm", "Main", "Oak", "Maple", "Pine", "Cedar", "Washington",
                               "Lake", "Hill", "Park", "Sunset", "Church", "Mill", "River"};
const char* const STREET_KINDS[] = {"Street", "Avenue", "Road", "Lane", "Drive", "Blvd.",
                                    "Court", "Way"};
const char* const CITIES[] = {"Springfield", "Riverside", "Fairview", "Madison", "Georgetown",
                              "Salem", "Franklin", "Clinton", "Greenville", "Bristol",
                              "Oakland", "Portland", "San Bernardino", "Winston-Salem",
                              "Truth or Consequences"};
const char* const STATES[] = {"CA", "NY", "TX", "Ohio", "Oregon", "FL", "Massachusetts",
                              "IL", "PA", "Ontario", "North Carolina", "WA", "MN", "Quebec"};
const char* const COMMENTS[] = {
    "", "", "Good caller", "Asked for more time", "Uploads a lot", "Co-sysop",
    "Called voice to verify", "Paid for a year", "Watch this one", "Friend of the sysop",
    "Moved to a new town, new phone number soon"};

// Appends one line of words of about `target` characters (never ending in
// a space).
void put_words(Rng* rng, Text* text, size_t target) {
  size_t start = text->length;
  bool first = true;
  while (text->length - start < target && text->space_left() > 0) {
    if (!first) text->put(' ');
    text->put(rng->pick(WORDS));
    first = false;
  }
}

// Appends exactly `count` copies of one character, or a run of letters and
// digits: a line without any space.
void put_unbroken(Rng* rng, Text* text, size_t count) {
  bool letters = rng->chance(50);
  const char* fill = rng->pick(LONG_TOKENS);
  uint32_t start = rng->below(26);
  for (size_t i = 0; i < count; ++i)
    text->put(letters ? static_cast<char>('A' + (start + i * 7) % 26) : fill[0]);
}

// A body or description of lines ending in carriage returns: ordinary lines,
// lines longer than a screen line with and without spaces, lines of exactly
// 79 characters, blank lines from two carriage returns in a row.
void put_lines(Rng* rng, Text* text, uint32_t lines) {
  for (uint32_t line = 0; line < lines && text->space_left() > 0; ++line) {
    uint32_t kind = rng->below(100);
    if (kind < 60) {
      put_words(rng, text, rng->between(20, 72));
    } else if (kind < 72) {
      put_words(rng, text, rng->between(90, 240));  // wraps on the screen
    } else if (kind < 80) {
      put_unbroken(rng, text, 85);
    } else if (kind < 86) {
      put_unbroken(rng, text, rng->between(80, 160));
    } else if (kind < 92) {
      put_unbroken(rng, text, 79);
    }  // else an empty line: the carriage return below follows the last one
    if (line + 1 < lines || rng->chance(40)) text->put(static_cast<char>(CR));
  }
}

// The days the host itself writes, to its last in 2018: a sample board is
// one as the host keeps it.
uint16_t random_day(Rng* rng) {
  return static_cast<uint16_t>(rng->between(1, CALENDAR_HOST_LAST_DAY));
}

uint16_t random_time(Rng* rng) {
  return static_cast<uint16_t>(rng->below(24) * 128 + rng->below(60));
}

// The first and last days of the host's calendar, and a few ordinary dates,
// now and then, so that the ends of the range appear in every large database.
uint16_t day_with_edges(Rng* rng) {
  uint32_t roll = rng->below(1000);
  if (roll == 0) return 1;
  if (roll == 1) return CALENDAR_HOST_LAST_DAY;
  if (roll == 2) {
    DateStamp stamp{};
    stamp.year = 2000;
    stamp.month = 2;
    stamp.day = 29;
    return day_number_from_date(&stamp);
  }
  return random_day(rng);
}

// --- The three record makers -----------------------------------------------

struct Maker {
  SampleKind kind;
  uint32_t records;
  Rng rng;           // the records' contents, drawn in the order they are stored
  Scatter order;     // which file or person record i is
  uint64_t key_seed;  // keys depend on the record number alone
};

// The file name of download i, at most 12 characters: a stem and a base-36
// serial, together at most 8 characters, then the extension.
void dload_key(const Maker* m, uint32_t i, char* out) {
  uint64_t file = m->order.at(i);
  Text name{out, KEY_TEXT_BYTES, 0};
  char serial[8];
  int serial_length = 0;
  uint64_t rest = file / STEM_COUNT;
  do {
    uint64_t digit = rest % 36;
    serial[serial_length++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    rest /= 36;
  } while (rest != 0 && serial_length < 6);
  const char* stem = FILE_STEMS[file % STEM_COUNT];
  for (size_t s = 0; stem[s] != '\0' && s + serial_length < 8; ++s) name.put(stem[s]);
  while (serial_length > 0) name.put(serial[--serial_length]);
  name.put('.');
  name.put(FILE_EXTENSIONS[mix(file) % (sizeof FILE_EXTENSIONS / sizeof FILE_EXTENSIONS[0])]);
  if (mix(file + 1) % 20 == 0) {  // some uploaders type names in lower case
    for (size_t c = 0; c < name.length; ++c)
      if (name.out[c] >= 'A' && name.out[c] <= 'Z') name.out[c] = static_cast<char>(name.out[c] + 32);
  }
  name.finish();
}

void make_dload(Maker* m, uint32_t, const char* key, DownloadRecord* record) {
  Rng& rng = m->rng;
  record->library = static_cast<uint8_t>(rng.chance(10) ? 7 : rng.below(32));
  record->category = static_cast<uint8_t>(rng.chance(10) ? 3 : rng.below(16));
  put_text(record->file_name, key);

  uint32_t size = rng.chance(2) ? 0 : rng.chance(5) ? rng.between(1000000, 9999999)
                                                     : rng.between(100, 999999);
  record->file_size = static_cast<int32_t>(size);
  Text uploader = text_in(record->uploader);
  uint64_t person = rng.below(m->records);
  person_name(person, own_case(person), &uploader);
  uploader.finish();

  uint16_t uploaded = rng.chance(1) ? 0 : day_with_edges(&rng);
  uint16_t last = 0;  // never downloaded
  if (!rng.chance(15)) {
    uint32_t from = uploaded == 0 ? 1 : uploaded;
    last = static_cast<uint16_t>(rng.between(from, CALENDAR_HOST_LAST_DAY));
  }
  record->upload_date = uploaded;
  record->last_download_date = last;
  uint16_t downloads = last == 0 ? 0 : rng.chance(3) ? rng.between(1000, 32767) : rng.below(500);
  record->downloads = static_cast<int16_t>(downloads);

  if (rng.chance(30)) {
    Text extra = text_in(record->extra);
    extra.put(rng.pick(EXTRAS));
    extra.finish();
  }
  if (!rng.chance(8)) {
    Text description = text_in(record->description);
    put_lines(&rng, &description, rng.between(1, 8));
    description.finish();
  }
}

// The recipient of message i: about five messages to each recipient, chosen
// among the first accounts. Now and then a sender typed the name in
// capitals: still the same user.
void email_key(const Maker* m, uint32_t i, char* out) {
  uint64_t draw = mix(m->key_seed + i);
  uint64_t to = draw % (m->records / 5 + 1);
  Text recipient{out, KEY_TEXT_BYTES, 0};
  person_name(to, (draw >> 40) % 100 < 6 ? CASE_UPPER : own_case(to), &recipient);
  recipient.finish();
}

void make_email(Maker* m, uint32_t, const char* key, EmailRecord* record) {
  Rng& rng = m->rng;
  put_text(record->recipient, key);

  Text sender = text_in(record->sender);
  if (rng.chance(5)) {
    sender.put("Sysop");
  } else {
    uint64_t from = rng.below(m->records);
    person_name(from, own_case(from), &sender);
  }
  sender.finish();

  Text subject = text_in(record->subject);
  if (rng.chance(25)) subject.put("Re: ");
  subject.put(rng.pick(SUBJECTS));
  subject.finish();

  record->date_sent = rng.chance(1) ? 0 : day_with_edges(&rng);
  record->time_sent = random_time(&rng);
  uint16_t flag = rng.chance(60) ? 0 : rng.chance(90) ? 1 : 5;
  record->new_mail = flag;

  Text body = text_in(record->body);
  uint32_t shape = rng.below(1000);
  if (shape < 30) {
    // empty body
  } else if (shape < 35) {
    put_lines(&rng, &body, 400);  // as long as the body slot holds
  } else if (shape < 40) {
    put_unbroken(&rng, &body, rng.between(300, 4095));  // one line, no break at all
  } else {
    put_lines(&rng, &body, rng.between(1, 24));
  }
  body.finish();
}

// The user name of account i: every account a different person.
void account_key(const Maker* m, uint32_t i, char* out) {
  uint64_t person = m->order.at(i);
  Text user{out, KEY_TEXT_BYTES, 0};
  person_name(person, own_case(person), &user);
  user.finish();
}

void make_account(Maker* m, uint32_t i, const char* key, AccountRecord* record) {
  Rng& rng = m->rng;
  uint64_t person = m->order.at(i);
  put_text(record->user_name, key);
  Text real = text_in(record->real_name);
  person_name(person, CASE_AS_WRITTEN, &real);
  real.finish();

  Text street = text_in(record->street_address);
  street.put_number(rng.between(1, 99999));
  street.put(' ');
  street.put(rng.pick(STREETS));
  street.put(' ');
  street.put(rng.pick(STREET_KINDS));
  street.finish();
  Text city = text_in(record->city);
  city.put(rng.pick(CITIES));
  city.finish();
  Text state = text_in(record->state);
  state.put(rng.pick(STATES));
  state.finish();
  Text zip = text_in(record->zip_code);
  zip.put_number(rng.below(100000), 5);
  if (rng.chance(20)) {
    zip.put('-');
    zip.put_number(rng.below(10000), 4);
  }
  zip.finish();
  Text phone = text_in(record->phone_number);
  phone.put('(');
  phone.put_number(rng.between(201, 989));
  phone.put(") ");
  phone.put_number(rng.between(200, 999));
  phone.put('-');
  phone.put_number(rng.below(10000), 4);
  phone.finish();
  Text password = text_in(record->password);
  for (uint32_t c = rng.between(4, 11); c > 0; --c)
    password.put(static_cast<char>('A' + rng.below(26)));
  password.finish();

  // Bytes the utilities do not interpret hold the host's other settings;
  // they must come back unchanged when a record is rewritten. No member
  // holds them: they go straight into the image the record is encoded over.
  uint8_t* image = record->image;
  static constexpr size_t LOOSE_BYTES[] = {175, 186, 187, 464, 465};
  for (size_t at : LOOSE_BYTES) image[at] = static_cast<uint8_t>(rng.below(256));
  for (size_t at = 206; at < AC_ACCESS_LEVEL_AT; ++at) image[at] = static_cast<uint8_t>(rng.below(256));
  for (size_t at = 470; at < AC_ACCOUNT_NUMBER_AT; ++at)
    image[at] = static_cast<uint8_t>(rng.below(256));

  // Computer type in bits 0 to 3, values 9 to 15 included; the upper bits
  // carry something else.
  record->computer_type = static_cast<uint8_t>(rng.below(256));

  uint16_t created = day_with_edges(&rng);
  record->creation_date = created;
  record->expiry_date =
      rng.chance(25) ? 0 : static_cast<uint16_t>(rng.between(created, CALENDAR_HOST_LAST_DAY));
  record->birthday = rng.chance(10) ? 0 : random_day(&rng);

  bool never_logged_on = rng.chance(12);
  uint32_t total_logons = never_logged_on ? 0 : rng.chance(5) ? rng.between(10000, 250000)
                                                                : rng.between(1, 2000);
  uint32_t month_logons = never_logged_on ? 0 : rng.below(total_logons < 90 ? total_logons + 1 : 90);
  uint32_t total_time = never_logged_on ? 0 : total_logons * rng.between(5, 60);
  uint32_t month_time = never_logged_on ? 0 : month_logons * rng.between(5, 60);
  record->last_logon_date =
      never_logged_on ? 0 : static_cast<uint16_t>(rng.between(created, CALENDAR_HOST_LAST_DAY));
  record->last_logon_time = never_logged_on ? 0 : random_time(&rng);
  record->downloads = static_cast<int16_t>(never_logged_on ? 0 : rng.below(3000));
  record->logons_this_month = static_cast<int32_t>(month_logons);
  record->total_logons = static_cast<int32_t>(total_logons);
  record->time_this_month = static_cast<int32_t>(month_time);
  record->total_time = static_cast<int32_t>(total_time);
  record->access_level = static_cast<int16_t>(rng.chance(2) ? 255 : rng.below(101));
  record->tlcf = static_cast<int32_t>(never_logged_on ? 0 : rng.below(100000));

  Text number = text_in(record->account_number);
  number.put('A');
  number.put_number(i + 1, 7);
  number.finish();
  Text comment = text_in(record->comment);
  comment.put(rng.pick(COMMENTS));
  comment.finish();
  Text work = text_in(record->work_phone);
  if (rng.chance(60)) {
    work.put('(');
    work.put_number(rng.between(201, 989));
    work.put(") ");
    work.put_number(rng.between(200, 999));
    work.put('-');
    work.put_number(rng.below(10000), 4);
    if (rng.chance(30)) {
      work.put(" ext. ");
      work.put_number(rng.between(1, 9999));
    }
  }
  work.finish();
}

// One record of each kind and one buffer big enough for the largest,
// reused for every record.
DownloadRecord download_record;
EmailRecord email_record;
AccountRecord account_record;
uint8_t record_buffer[EM_RECORD_BYTES];

// Makes record i, a fresh record of the kind with no bytes but its fields,
// and encodes it into record_buffer.
void make_record(Maker* m, uint32_t i, const char* key) {
  switch (m->kind) {
    case SAMPLE_DLOAD:
      download_record = DownloadRecord{};
      make_dload(m, i, key, &download_record);
      download_encode(download_record, record_buffer, sizeof record_buffer);
      break;
    case SAMPLE_EMAIL:
      email_record = EmailRecord{};
      make_email(m, i, key, &email_record);
      email_encode(email_record, record_buffer, sizeof record_buffer);
      break;
    case SAMPLE_ACCOUNT:
      account_record = AccountRecord{};
      make_account(m, i, key, &account_record);
      account_encode(account_record, record_buffer, sizeof record_buffer);
      break;
  }
}

}  // namespace

const char* sample_kind_name(SampleKind kind) {
  switch (kind) {
    case SAMPLE_DLOAD: return "dload";
    case SAMPLE_EMAIL: return "email";
    case SAMPLE_ACCOUNT: return "account";
  }
  return "";
}

uint16_t sample_record_bytes(SampleKind kind) {
  switch (kind) {
    case SAMPLE_DLOAD: return DL_RECORD_BYTES;
    case SAMPLE_EMAIL: return EM_RECORD_BYTES;
    case SAMPLE_ACCOUNT: return AC_RECORD_BYTES;
  }
  return 0;
}

uint32_t sample_max_records(SampleKind kind) {
  return static_cast<uint32_t>(0x7FFFFFFFu / (sample_record_bytes(kind) + 2u));
}

int16_t sample_make(SampleKind kind, const char* index_path, const char* data_path,
                    uint32_t records, uint32_t seed) {
  if (records > sample_max_records(kind)) return -1;
  PositionBlock block{};
  int16_t length = 0;
  int16_t status = record_call(RM_CREATE, &block, const_cast<char*>(index_path), &length,
                               const_cast<char*>(data_path), 1);
  if (status != 1) {
    record_call(RM_CLOSE, &block, nullptr, &length, nullptr, 0);
    return status;
  }
  // A pair made here is this process's alone, so its appends can go to the
  // data file in large pieces; without the buffer they go one by one.
  record_collect_appends(&block);
  Maker maker{kind, records, Rng{mix(seed) ^ (0x5DEECE66Dull * (kind + 1))},
              make_scatter(records, seed + kind), mix(seed * 3 + kind)};

  // The keys first, from the record numbers alone, then the records in key
  // order split into interleaved runs: the data file is not in key order,
  // yet each insert lands beside one of a few recently touched index leaves,
  // which keeps building a big index fast.
  struct StoredKey {
    char text[KEY_TEXT_BYTES];
  };
  std::vector<StoredKey> keys(records);
  std::vector<uint32_t> order(records);
  for (uint32_t i = 0; i < records; ++i) {
    switch (kind) {
      case SAMPLE_DLOAD: dload_key(&maker, i, keys[i].text); break;
      case SAMPLE_EMAIL: email_key(&maker, i, keys[i].text); break;
      case SAMPLE_ACCOUNT: account_key(&maker, i, keys[i].text); break;
    }
    order[i] = i;
  }
  std::sort(order.begin(), order.end(), [&keys](uint32_t a, uint32_t b) {
    const char* ka = keys[a].text;
    const char* kb = keys[b].text;
    int16_t c = default_key_compare(reinterpret_cast<const uint8_t*>(ka),
                                    static_cast<uint16_t>(std::strlen(ka) + 1),
                                    reinterpret_cast<const uint8_t*>(kb),
                                    static_cast<uint16_t>(std::strlen(kb) + 1));
    return c != 0 ? c < 0 : a < b;
  });
  constexpr uint32_t RUNS = 16;
  uint32_t run_length = (records + RUNS - 1) / RUNS;

  uint16_t size = sample_record_bytes(kind);
  uint32_t stored = 0;
  for (uint32_t step = 0; step < run_length && status == 1; ++step) {
    for (uint32_t run = 0; run < RUNS && status == 1; ++run) {
      uint64_t at = static_cast<uint64_t>(run) * run_length + step;
      if (at >= records) continue;
      uint32_t i = order[at];
      make_record(&maker, i, keys[i].text);
      KeyBuffer key{};
      std::memcpy(key.key_text, keys[i].text, KEY_TEXT_BYTES);
      length = static_cast<int16_t>(size);
      status = record_call(RM_INSERT, &block, record_buffer, &length, &key, 1);
      ++stored;
    }
  }
  if (status == 1 && stored != records) status = -1;
  // Records still collected are written now, and a failure to write them
  // shows only here: the inserts that held them were all answered 1.
  if (status == 1) status = record_flush_appends(&block);
  // The close does not report the index's writes, so bring it to the disk first.
  if (status == 1 && index_flush(block.index) != 1) status = -1;
  KeyBuffer close_key{};
  const int16_t closed = record_call(RM_CLOSE, &block, nullptr, &length, &close_key, 0);
  if (status == 1 && closed != 1) status = closed;
  return status;
}

// --- The program -------------------------------------------------------------

const char SAMPLE_MAKER_USAGE[] =
    "usage: quorin sample [--records N] [--seed S] [--only dload|email|account]\n"
    "                     [--replace]\n"
    "Makes sample databases (dload.idx/.dat, email.idx/.dat, account.idx/.dat)\n"
    "in the board directory, N records each (default 1000, seed 1), the same\n"
    "files for the same seed. --only makes just the one database.\n"
    "Where a file it would write exists, nothing is written, unless:\n"
    "  --replace  replace the existing databases, keeping each old pair as\n"
    "             NAME.idx.bak and NAME.dat.bak\n";

namespace {

bool parse_count(const char* text, uint32_t* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (*end != '\0' || parsed > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

int refuse_line(const char* why) {
  return refuse("%s", why);
}

// Makes the database under temporary names beside the files it replaces
// and puts both in place as one change (pair_replace.h), under the suite's
// exclusive locks, so that a failure or a crash leaves the old pair as it
// was (or no pair, where there was none), or the new one whole. 1; 0 when
// another program holds the files or they cannot be made whole (said on
// standard error); or what failed: a record_call's status, or -1 with the
// reason in `failure`. With `keep_backups` the files replaced stay as
// NAME.bak (NAME.BAK beside an upper-case name).
int16_t make_in_place(SampleKind kind, const char* index_path, const char* data_path,
                      uint32_t records, uint32_t seed, bool keep_backups,
                      std::string* failure) {
  BoardDatabase database;
  database.label = sample_kind_name(kind);
  database.index_path = index_path;
  database.data_path = data_path;
  BoardLock lock;
  if (!board_lock_to_write(database, &lock)) return 0;
  PairReplacement replacement;
  int16_t status = -1;
  if (pair_replacement_begin(&replacement, index_path, data_path, true, keep_backups, failure) == 1) {
    status = sample_make(kind, replacement.index.temporary, replacement.data.temporary, records,
                         seed);
    if (status != 1) {
      *failure = dos_error_text();
      pair_replacement_abort(&replacement);
    } else if (pair_replacement_prepare(&replacement, failure) != 1 ||
               pair_replacement_commit(&replacement, failure) != 1) {
      status = -1;
    }
  }
  return status;
}

// The files of the wanted databases that are there already, as
// "dload.idx, dload.dat and email.idx"; "" when none is.
std::string files_present(const bool wanted[SAMPLE_KIND_COUNT],
                          const char index_paths[][BOARD_NAME_BYTES],
                          const char data_paths[][BOARD_NAME_BYTES]) {
  std::vector<std::string> present;
  for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
    if (!wanted[k]) continue;
    for (const char* name : {index_paths[k], data_paths[k]}) {
      FileIdentity there;
      // A name that cannot be looked at counts as there: it may be a board file.
      if (file_identity(name, &there) != 0) present.push_back(name);
    }
  }
  std::string text;
  for (size_t i = 0; i < present.size(); ++i) {
    if (i > 0) text += i + 1 == present.size() ? " and " : ", ";
    text += present[i];
  }
  return text;
}

}  // namespace

int sample_run(const CommandLine& line) {
  report_begin("quorin sample");
  uint32_t records = 1000;
  uint32_t seed = 1;
  bool wanted[SAMPLE_KIND_COUNT] = {true, true, true};
  if (const char* text = command_value(line, "--records"); text != nullptr && !parse_count(text, &records))
    return refuse_line("--records needs a whole number");
  if (const char* text = command_value(line, "--seed"); text != nullptr && !parse_count(text, &seed))
    return refuse_line("--seed needs a whole number");
  if (const char* name = command_value(line, "--only")) {
    bool known = false;
    for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
      wanted[k] = std::strcmp(name, sample_kind_name(static_cast<SampleKind>(k))) == 0;
      known = known || wanted[k];
    }
    if (!known) return refuse_line("--only takes dload, email or account");
  }
  const bool replace = command_flag(line, "--replace");
  for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
    SampleKind kind = static_cast<SampleKind>(k);
    if (wanted[k] && records > sample_max_records(kind)) {
      say("%s holds at most %lu records of %u bytes",
                           sample_kind_name(kind),
                           static_cast<unsigned long>(sample_max_records(kind)),
                           static_cast<unsigned>(sample_record_bytes(kind)));
      return 2;
    }
  }

  // By the names the board has them under in any case, or, for a new pair,
  // in the case of its other files (the host asks for DLOAD.IDX): all found
  // before any is made.
  static char index_paths[SAMPLE_KIND_COUNT][BOARD_NAME_BYTES];
  static char data_paths[SAMPLE_KIND_COUNT][BOARD_NAME_BYTES];
  for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
    const std::string name = sample_kind_name(static_cast<SampleKind>(k));
    if (wanted[k] &&
        (board_name_find((name + ".idx").c_str(), index_paths[k], BOARD_NAME_BYTES) < 0 ||
         board_name_find((name + ".dat").c_str(), data_paths[k], BOARD_NAME_BYTES) < 0)) {
      say("%s; nothing was made", dos_error_text());
      return 1;
    }
  }

  // A board's own databases are never made over unasked: sample is run
  // in the wrong directory more easily than it is undone.
  const std::string present = files_present(wanted, index_paths, data_paths);
  if (!replace && !present.empty()) {
    say("%s %s here; nothing was written: give --replace to replace them, keeping "
        "each old pair as NAME.idx.bak and NAME.dat.bak, or run it in another directory (-C DIR)",
        present.c_str(), present.find(' ') == std::string::npos ? "is" : "are");
    return 1;
  }

  if (index_init(SAMPLE_INDEX_BUFFERS, 0) != 1) {
    say("cannot start the index library (error %d)", index_error);
    return 1;
  }
  int exit_status = 0;
  for (int k = 0; k < SAMPLE_KIND_COUNT && exit_status == 0; ++k) {
    if (!wanted[k]) continue;
    SampleKind kind = static_cast<SampleKind>(k);
    const char* index_path = index_paths[k];
    const char* data_path = data_paths[k];
    std::string kept;  // the backups this replacement leaves
    for (const char* path : {index_path, data_path}) {
      FileIdentity there;
      if (!replace || file_identity(path, &there) == 0) continue;
      char suffix[8];
      board_name_suffix(path, ".bak", suffix, sizeof suffix);
      kept += (kept.empty() ? " (the old " : " and ") + std::string(path) + " kept as " + path +
              suffix;
    }
    if (!kept.empty()) kept += ")";
    std::string failure;
    int16_t status = make_in_place(kind, index_path, data_path, records, seed, replace, &failure);
    if (status == 0) {
      exit_status = 1;
    } else if (status != 1) {
      say("cannot make %s and %s: status %d, index error %d%s%s",
                           index_path, data_path, status, index_error,
                           failure.empty() ? "" : ", ", failure.c_str());
      exit_status = 1;
    } else {
      console_printf("%s: %lu records in %s and %s%s\n", sample_kind_name(kind),
                     static_cast<unsigned long>(records), index_path, data_path, kept.c_str());
    }
  }
  if (index_terminate() != 1 && exit_status == 0) {
    say("writing the indexes back failed (index error %d)",
                         index_error);
    exit_status = 1;
  }
  return exit_status;
}
