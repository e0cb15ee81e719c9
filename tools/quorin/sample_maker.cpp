// Sample databases for trying the suite and for its tests and benchmarks.
// Every record is built in one reused record struct from a small
// deterministic generator and encoded into one reused buffer, so a run
// allocates nothing per record and the same seed gives the same files on
// every machine.
#include "tools/quorin/sample_maker.h"

#include <algorithm>
#include <cmath>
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
#include "tools/quorin/board_edit.h"
#include "tools/quorin/board_settings.h"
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

// "NUMBER STREET KIND", the number from 1 to `highest`.
void put_street(Text* street, Rng& rng, uint32_t highest) {
  street->put_number(rng.between(1, highest));
  street->put(' ');
  street->put(rng.pick(STREETS));
  street->put(' ');
  street->put(rng.pick(STREET_KINDS));
  street->finish();
}

// "(AREA) EXCHANGE-LINE" in area code `area`.
void put_phone(Text* phone, Rng& rng, uint64_t area) {
  phone->put('(');
  phone->put_number(area);
  phone->put(") ");
  phone->put_number(rng.between(200, 999));
  phone->put('-');
  phone->put_number(rng.below(10000), 4);
  phone->finish();
}

void make_account(Maker* m, uint32_t i, const char* key, AccountRecord* record) {
  Rng& rng = m->rng;
  uint64_t person = m->order.at(i);
  put_text(record->user_name, key);
  Text real = text_in(record->real_name);
  person_name(person, CASE_AS_WRITTEN, &real);
  real.finish();

  Text street = text_in(record->street_address);
  put_street(&street, rng, 99999);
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
  put_phone(&phone, rng, rng.between(201, 989));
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


// --- A board's life ----------------------------------------------------------
//
// The shape of a board's years: accounts opened, files uploaded and mail
// sent month by month in a rise and a fade, a few callers who call every
// day and many who called a handful of times, files everyone fetched and
// files no one did. Every account is made from its rank alone and every
// file or message from its own number alone, so the three databases agree
// with one another without one being held in memory: the uploader of a
// file and the two ends of a message are accounts that the account
// database of the same records and seed holds, on line on that day.

// Months the table below holds: the longest life drawn, with room.
constexpr uint32_t LIFE_MAX_MONTHS = 8 * 12;
// Libraries a life-shaped download database spreads over, at most.
constexpr uint32_t LIFE_MAX_LIBRARIES = 24;

struct Life {
  uint64_t seed;
  uint32_t accounts;     // the account database's records, everyone named
  uint16_t opened;       // the board's first day
  uint16_t today;        // the story's last day
  uint16_t this_month;   // the first day of today's month
  uint32_t months;
  uint16_t month_first[LIFE_MAX_MONTHS + 1];  // [months] is the day after today
  double month_share[LIFE_MAX_MONTHS];        // running share of the activity, to 1
  Scatter people;                             // rank -> person
  Scatter files;                              // record number -> file
  uint32_t libraries;
  uint8_t library_number[LIFE_MAX_LIBRARIES];
  double library_share[LIFE_MAX_LIBRARIES];   // running share of the files, to 1
};

// What each draw is for, so that no two streams of one seed coincide.
enum LifeStream : uint64_t {
  STREAM_BOARD = 1,
  STREAM_CALLER = 2,
  STREAM_ADDRESS = 3,
  STREAM_FILE = 4,
  STREAM_THREAD = 5,
};

Rng life_stream(const Life& life, LifeStream stream, uint64_t number) {
  return Rng{mix(mix(life.seed * 0x2545F4914F6CDD1Dull + stream) + number)};
}

double unit(Rng* rng) { return static_cast<double>(rng->next64() >> 11) * 0x1.0p-53; }

// A day in [low, high], mostly as busy as the board was then: months of the
// board's life drawn by their share, and a plain day of the span where the
// draws keep missing it (a short span far from the busy years).
uint16_t life_day(const Life& life, Rng* rng, uint16_t low, uint16_t high) {
  if (high <= low) return low;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const double draw = unit(rng);
    const uint32_t month = static_cast<uint32_t>(
        std::upper_bound(life.month_share, life.month_share + life.months - 1, draw) -
        life.month_share);
    const uint32_t first = life.month_first[month];
    const uint32_t day = first + rng->below(life.month_first[month + 1] - first);
    if (day >= low && day <= high) return static_cast<uint16_t>(day);
  }
  return static_cast<uint16_t>(rng->between(low, high));
}

// Callers call in the evening far more than before dawn.
uint16_t life_time(Rng* rng) {
  static constexpr uint8_t HOUR_WEIGHTS[24] = {6, 4, 2, 1, 1, 1, 1, 2, 3, 3, 3, 4,
                                               5, 4, 4, 5, 6, 8, 10, 12, 13, 13, 12, 9};
  uint32_t sum = 0;
  for (uint8_t weight : HOUR_WEIGHTS) sum += weight;
  uint32_t draw = rng->below(sum);
  uint32_t hour = 0;
  while (draw >= HOUR_WEIGHTS[hour]) draw -= HOUR_WEIGHTS[hour++];
  return static_cast<uint16_t>(hour * 128 + rng->below(60));
}

Life life_of(uint32_t accounts, uint32_t records, uint32_t seed, uint16_t today) {
  Life life{};
  life.seed = seed;
  life.accounts = accounts;
  life.today = today;
  Rng rng = life_stream(life, STREAM_BOARD, 0);
  const uint32_t span = (4 + rng.below(3)) * 365 + rng.below(120);
  life.opened = static_cast<uint16_t>(today > span ? today - span : 1);

  DateStamp stamp{};
  stamp.day_number = life.opened;
  date_from_day_number(&stamp);
  int year = stamp.year, month = stamp.month;
  uint32_t last = 0;
  life.month_first[0] = life.opened;
  while (last + 1 < LIFE_MAX_MONTHS) {
    if (++month > 12) {
      month = 1;
      ++year;
    }
    const uint16_t next = day_number_of_date(year, month, 1);
    if (next == 0 || next > today) break;
    life.month_first[++last] = next;
  }
  life.months = last + 1;
  life.month_first[life.months] = static_cast<uint16_t>(today + 1);
  life.this_month = life.month_first[last];

  // A slow rise, a peak before the middle and a long fade; each month
  // weighted by its days, as the first and the last are partial.
  double total = 0;
  for (uint32_t m = 0; m < life.months; ++m) {
    const double x = (m + 0.5) / life.months;
    const double days = life.month_first[m + 1] - life.month_first[m];
    total += (std::pow(x, 1.3) * std::pow(1 - x, 1.7) + 0.01) * days;
    life.month_share[m] = total;
  }
  for (uint32_t m = 0; m < life.months; ++m) life.month_share[m] /= total;

  // People drawn from all the first and last names even on a small board,
  // each name still given once.
  life.people = make_scatter(std::max<uint64_t>(accounts, FIRST_COUNT * LAST_COUNT), seed * 5 + 1);
  life.files = make_scatter(records, seed * 5 + 2);

  // Libraries of different sizes: the first few hold most files, and which
  // numbers those are differs from board to board.
  life.libraries = 8 + rng.below(LIFE_MAX_LIBRARIES - 8 + 1);
  for (uint32_t l = 0; l < life.libraries; ++l) life.library_number[l] = static_cast<uint8_t>(l + 1);
  for (uint32_t l = life.libraries - 1; l > 0; --l)
    std::swap(life.library_number[l], life.library_number[rng.below(l + 1)]);
  total = 0;
  for (uint32_t l = 0; l < life.libraries; ++l) {
    total += 1.0 / std::pow(l + 1.0, 1.1);
    life.library_share[l] = total;
  }
  for (uint32_t l = 0; l < life.libraries; ++l) life.library_share[l] /= total;
  return life;
}

// One account as the board's years left it.
struct Caller {
  uint32_t rank;            // 0 the sysop, then from the busiest down
  uint64_t person;          // whose name it is
  uint16_t created;
  uint16_t last_logon;      // 0: never logged on
  uint32_t logons;
  uint32_t logons_this_month;
  uint32_t minutes;
  uint32_t minutes_this_month;
  uint32_t downloads;
};

// The account of `rank`. Total logons fall off as a power of the rank, so
// that a few callers make most of the calls; each is bounded by the days the
// account had, and the calls are spread from its creation to its last
// logon, after which the caller stayed away (half the busiest never did).
Caller caller_at(const Life& life, uint32_t rank) {
  Rng rng = life_stream(life, STREAM_CALLER, rank);
  Caller caller{};
  caller.rank = rank;
  caller.person = life.people.at(rank);
  const bool busy = rank < life.accounts / 20 + 1;
  uint32_t span = 0;
  if (rank == 0) {
    caller.created = life.opened;
    span = life.today - life.opened;
    caller.logons = (span + 1) * 2;
  } else {
    caller.created = life_day(life, &rng, life.opened, life.today);
    if (rank >= life.accounts / 10 && rng.chance(9)) return caller;  // never called
    const uint32_t days = life.today - caller.created + 1u;
    const double quantile = (rank + 0.5) / life.accounts;
    const double wanted = 1.0 + 1.5 * std::pow(quantile, -1.0 / 1.15) * (0.6 + 0.8 * unit(&rng));
    const double days_per_call = busy ? 0.3 + unit(&rng) : 0.5 + 6.0 * unit(&rng) * unit(&rng);
    const double needed = wanted * days_per_call;
    if (busy) {
      // Half the regulars still call; the others drifted away in time.
      span = rng.chance(50) ? days - 1 : static_cast<uint32_t>((days - 1) * unit(&rng));
      caller.logons = static_cast<uint32_t>(std::min(wanted, (span + 1) * 4.0));
    } else if (needed >= days) {
      span = days - 1;
      caller.logons = static_cast<uint32_t>(std::min(wanted, days * 4.0));
    } else {
      span = static_cast<uint32_t>(needed);
      caller.logons = static_cast<uint32_t>(wanted);
    }
    if (caller.logons == 0) caller.logons = 1;
  }
  caller.last_logon = static_cast<uint16_t>(caller.created + span);
  if (caller.last_logon >= life.this_month) {
    const uint32_t from = std::max(caller.created, life.this_month);
    const uint64_t share = static_cast<uint64_t>(caller.logons) * (caller.last_logon - from + 1);
    caller.logons_this_month =
        static_cast<uint32_t>(std::clamp<uint64_t>((share + span) / (span + 1), 1, caller.logons));
  }
  const uint32_t per_call = busy ? rng.between(20, 75) : rng.between(5, 45);
  caller.minutes_this_month = caller.logons_this_month * per_call;
  caller.minutes = caller.minutes_this_month +
                   (caller.logons - caller.logons_this_month) * rng.between(per_call * 4 / 5, per_call * 6 / 5);
  caller.downloads = std::min<uint32_t>(32767, static_cast<uint32_t>(caller.logons * 1.5 * unit(&rng)));
  return caller;
}

// An account drawn by how often it calls (the chance of rank r falls as
// 1 / (r + 1)), one that has called at least once.
Caller busy_caller(const Life& life, Rng* rng) {
  for (int attempt = 0; attempt < 6; ++attempt) {
    const double rank = std::floor(std::pow(life.accounts + 1.0, unit(rng))) - 1;
    const Caller caller = caller_at(life, std::min(static_cast<uint32_t>(rank), life.accounts - 1));
    if (caller.logons > 0) return caller;
  }
  return caller_at(life, 0);
}

// The user name of an account, as its caller typed it.
void caller_name(const Caller& caller, Text* text) {
  person_name(caller.person, own_case(caller.person), text);
}

const char* const LIFE_COMMENTS[] = {
    "", "", "", "", "", "Good caller", "Asked for more time", "Uploads a lot",
    "Called voice to verify", "Paid for a year", "Friend of the sysop", "Moved, new number soon",
    "Runs a board in town", "Ham radio, KA-call on file"};

void make_life_account(const Life& life, uint32_t rank, AccountRecord* record) {
  const Caller caller = caller_at(life, rank);
  Rng rng = life_stream(life, STREAM_ADDRESS, rank);
  Text user = text_in(record->user_name);
  caller_name(caller, &user);
  user.finish();
  Text real = text_in(record->real_name);
  person_name(caller.person, CASE_AS_WRITTEN, &real);
  real.finish();

  Text street = text_in(record->street_address);
  put_street(&street, rng, 9999);
  // Most callers are local: the board's own town and area code.
  const bool local = rng.chance(70);
  put_text(record->city, local ? CITIES[life.seed % (sizeof CITIES / sizeof CITIES[0])]
                               : rng.pick(CITIES));
  put_text(record->state, local ? STATES[life.seed % (sizeof STATES / sizeof STATES[0])]
                                : rng.pick(STATES));
  Text zip = text_in(record->zip_code);
  zip.put_number(rng.below(100000), 5);
  zip.finish();
  Text phone = text_in(record->phone_number);
  put_phone(&phone, rng, local ? 201 + life.seed % 700 : rng.between(201, 989));
  Text password = text_in(record->password);
  for (uint32_t c = rng.between(4, 11); c > 0; --c)
    password.put(static_cast<char>('A' + rng.below(26)));
  password.finish();

  static constexpr uint8_t OTHER_COMPUTERS[] = {1, 2, 3, 4, 5, 6, 7, 8};
  record->computer_type = rng.chance(75) ? 0 : OTHER_COMPUTERS[rng.below(8)];
  record->creation_date = caller.created;
  record->last_logon_date = caller.last_logon;
  record->last_logon_time = caller.logons == 0 ? 0 : life_time(&rng);
  // An expiry date only where the account has run out: every date of a
  // sample is one the board's clock has already shown.
  const uint32_t expires = caller.created + 365u * rng.between(1, 3);
  record->expiry_date = rank != 0 && rng.chance(20) && expires <= life.today
                            ? static_cast<uint16_t>(expires) : 0;
  DateStamp today{};
  today.day_number = life.today;
  const int this_year = date_from_day_number(&today);
  const int born = std::max(1900, this_year - static_cast<int>(rng.between(14, 70)));
  record->birthday = rng.chance(10) ? 0
                                    : day_number_of_date(born, static_cast<int>(rng.between(1, 12)),
                                                         static_cast<int>(rng.between(1, 28)));
  record->downloads = static_cast<int16_t>(caller.downloads);
  record->logons_this_month = static_cast<int32_t>(caller.logons_this_month);
  record->total_logons = static_cast<int32_t>(caller.logons);
  record->time_this_month = static_cast<int32_t>(caller.minutes_this_month);
  record->total_time = static_cast<int32_t>(caller.minutes);
  const bool busy = rank < life.accounts / 20 + 1;
  record->access_level = static_cast<int16_t>(
      rank == 0 ? 255 : caller.logons == 0 ? 10 : busy ? 10 * rng.between(5, 10) : rng.chance(70) ? 20 : 30);
  record->tlcf = static_cast<int32_t>(rng.chance(30) ? caller.minutes / rng.between(5, 40) : 0);

  Text number = text_in(record->account_number);
  number.put('A');
  number.put_number(rank + 1, 7);
  number.finish();
  put_text(record->comment, rank == 0 ? "Sysop" : rng.pick(LIFE_COMMENTS));
  if (rng.chance(40)) {
    Text work = text_in(record->work_phone);
    work.put('(');
    work.put_number(rng.between(201, 989));
    work.put(") ");
    work.put_number(rng.between(200, 999));
    work.put('-');
    work.put_number(rng.below(10000), 4);
    work.finish();
  }
}

void life_account_key(const Life& life, uint32_t rank, char* out) {
  Text user{out, KEY_TEXT_BYTES, 0};
  person_name(life.people.at(rank), own_case(life.people.at(rank)), &user);
  user.finish();
}

// The file name of download i: a stem and a base-36 serial, together at
// most 8 characters, and an extension, mostly an archive's. Every file is
// named once.
void life_file_key(const Life& life, uint32_t i, char* out) {
  static const char* const EXTENSIONS[] = {"ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "LZH",
                                           "LZH", "ARJ", "ARC", "EXE", "GIF", "TXT", "ZOO"};
  const uint64_t file = life.files.at(i);
  Text name{out, KEY_TEXT_BYTES, 0};
  char serial[8];
  int serial_length = 0;
  uint64_t rest = file / STEM_COUNT;
  do {
    const uint64_t digit = rest % 36;
    serial[serial_length++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    rest /= 36;
  } while (rest != 0 && serial_length < 6);
  const char* stem = FILE_STEMS[file % STEM_COUNT];
  for (size_t s = 0; stem[s] != '\0' && s + serial_length < 8; ++s) name.put(stem[s]);
  while (serial_length > 0) name.put(serial[--serial_length]);
  name.put('.');
  name.put(EXTENSIONS[mix(file ^ life.seed) % (sizeof EXTENSIONS / sizeof EXTENSIONS[0])]);
  name.finish();
}

// Sentences of a caller's message and of a file's description.
const char* const CHAT_SENTENCES[] = {
    "Thanks for the files you put up last week.", "Are you going to the meeting on Friday?",
    "My modem keeps dropping the line after ten minutes.", "Can you raise my time limit a bit?",
    "The new door game is great, I got to level 12.", "Did you get the disk I left for you?",
    "Which Zmodem settings do you use?", "I will be away for two weeks in August.",
    "The echomail packets came in late again.", "Is there a newer version of the QWK reader?",
    "Let me know when you want to play the next move.", "I found a virus on an old disk, beware.",
    "Please call me voice when you have a minute.", "See you at the get-together on Saturday.",
    "The 2400 baud modem is still for sale.", "I could not download the last file, it stops at 90%.",
    "Thanks, that fixed it.", "Sounds good to me.", "No hurry, whenever you can.",
    "My new VGA card works with everything but the old games.",
    "I uploaded the fixed version, delete the old one.", "How do I unpack an ARJ file?"};
const char* const FILE_SENTENCES[] = {
    "Shareware, register for the manual.", "Requires 640K and a hard disk.",
    "Works with EGA and VGA.", "Freeware from the author.", "Includes source code.",
    "Fixes the bugs of the last release.", "Runs under DOS 3.3 or later.",
    "Sound Blaster and AdLib support.", "Supports Zmodem and Ymodem.",
    "Uploaded by the author.", "Scanned, no virus found.", "Mouse and menus.",
    "Public domain.", "For FidoNet nodes."};

// Appends `count` sentences, wrapped into lines of at most 72 characters,
// each line ended by a carriage return.
template <size_t N>
void put_sentences(Rng* rng, Text* text, const char* const (&sentences)[N], uint32_t count) {
  size_t line = 0;
  for (uint32_t n = 0; n < count; ++n) {
    const char* sentence = rng->pick(sentences);
    const size_t length = std::strlen(sentence);
    if (line > 0 && line + 1 + length > 72) {
      text->put(static_cast<char>(CR));
      line = 0;
    }
    if (line > 0) {
      text->put(' ');
      ++line;
    }
    text->put(sentence);
    line += length;
  }
  if (line > 0) text->put(static_cast<char>(CR));
}

const char* const PROGRAM_KINDS[] = {
    "file manager", "ANSI editor", "door game", "offline mail reader", "virus scanner",
    "terminal program", "GIF viewer", "disk cataloguer", "menu system", "screen saver",
    "Zmodem driver", "text adventure", "chess program", "tax helper", "font pack",
    "sound player", "BASIC compiler", "nodelist tool", "printer utility", "game of cards"};

void make_life_download(const Life& life, uint32_t i, const char* key, DownloadRecord* record) {
  Rng rng = life_stream(life, STREAM_FILE, i);
  put_text(record->file_name, key);
  const double library_draw = unit(&rng);
  const uint32_t library = static_cast<uint32_t>(
      std::upper_bound(life.library_share, life.library_share + life.libraries - 1, library_draw) -
      life.library_share);
  record->library = life.library_number[library];
  record->category = static_cast<uint8_t>(rng.chance(50) ? 1 : rng.between(2, 9));

  const Caller uploader = busy_caller(life, &rng);
  Text name = text_in(record->uploader);
  caller_name(uploader, &name);
  name.finish();
  const uint16_t uploaded = life_day(life, &rng, uploader.created, uploader.last_logon);
  record->upload_date = uploaded;
  // Sizes spread over powers of two, 2 KB to a few MB.
  const uint32_t scale = 1u << rng.between(11, 21);
  record->file_size = static_cast<int32_t>(scale + rng.below(scale));

  // Popular and forgotten files: a long tail of downloads, more for the
  // files that had longer to gather them; the popular ones fetched lately.
  const uint32_t age = life.today - uploaded;
  uint32_t downloads = 0;
  if (!rng.chance(15)) {
    const double popularity = std::pow(1.0 - unit(&rng), -1.1) - 1.0;
    downloads = static_cast<uint32_t>(std::min(32767.0, popularity * (age + 30) / 300.0));
  }
  record->downloads = static_cast<int16_t>(downloads);
  if (downloads > 0) {
    const double recent = std::pow(unit(&rng), 1.0 + std::min(downloads, 200u) / 4.0);
    record->last_download_date = static_cast<uint16_t>(life.today - static_cast<uint32_t>(age * recent));
  }
  if (rng.chance(15)) put_text(record->extra, rng.pick(EXTRAS));

  Text description = text_in(record->description);
  description.put(FILE_STEMS[life.files.at(i) % STEM_COUNT]);
  description.put(" v");
  description.put_number(rng.between(1, 4));
  description.put('.');
  description.put_number(rng.below(20));
  description.put(" - ");
  description.put(rng.pick(PROGRAM_KINDS));
  description.put(static_cast<char>(CR));
  put_sentences(&rng, &description, FILE_SENTENCES, rng.below(4));
  description.finish();
}

const char* const LIFE_SUBJECTS[] = {
    "Hello", "Welcome to the board", "Your upload", "File request", "Meeting on Friday",
    "The door games", "Thanks!", "Access level", "New files this week", "Modem trouble",
    "Zmodem settings", "Echomail is down again", "Time limit", "Looking for a VGA driver",
    "Chess game", "For sale: 2400 baud modem", "Saturday's get-together", "Your account",
    "Virus warning", "Help with ARJ"};

// Mail comes as conversations: each block of four messages is one to four
// exchanges between two accounts, replies a few hours to a few days apart.
struct Message {
  Caller sender, recipient;
  uint16_t day, time;
  bool reply;
  const char* subject;
  Rng rng;  // what remains to draw: the body
};

Message life_message(const Life& life, uint32_t m) {
  static constexpr uint8_t SPLITS[][4] = {{4, 0, 0, 0}, {3, 1, 0, 0}, {1, 3, 0, 0}, {2, 2, 0, 0},
                                          {2, 1, 1, 0}, {1, 1, 1, 1}};
  const uint32_t block = m / 4, slot = m % 4;
  Rng split_rng = life_stream(life, STREAM_THREAD, block * 4ull + 4);
  const uint8_t* split = SPLITS[split_rng.below(6)];
  uint32_t first = 0, part = 0;
  while (slot >= first + split[part]) first += split[part++];

  Rng rng = life_stream(life, STREAM_THREAD, block * 4ull + first);
  const Caller a = busy_caller(life, &rng);
  Caller b = caller_at(life, 0);
  uint16_t low = a.created, high = a.last_logon;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const Caller other = busy_caller(life, &rng);
    const uint16_t from = std::max(a.created, other.created);
    const uint16_t to = std::min(a.last_logon, other.last_logon);
    if (other.rank != a.rank && from <= to) {
      b = other;
      low = from;
      high = to;
      break;
    }
  }
  Message message{};
  message.subject = rng.pick(LIFE_SUBJECTS);
  uint32_t day = life_day(life, &rng, low, high);
  uint32_t minute = life_time(&rng);
  minute = (minute / 128) * 60 + minute % 128;
  for (uint32_t k = first; k < slot; ++k) {
    minute += rng.between(20, 3 * 1440);
    day += minute / 1440;
    minute %= 1440;
    if (day > high) {
      day = high;
      minute = 1439;
    }
  }
  const bool from_a = (slot - first) % 2 == 0;
  message.sender = from_a ? a : b;
  message.recipient = from_a ? b : a;
  message.day = static_cast<uint16_t>(day);
  message.time = static_cast<uint16_t>((minute / 60) * 128 + minute % 60);
  message.reply = slot != first;
  message.rng = rng;
  return message;
}

void life_mail_key(const Life& life, uint32_t m, char* out) {
  const Message message = life_message(life, m);
  Text recipient{out, KEY_TEXT_BYTES, 0};
  caller_name(message.recipient, &recipient);
  recipient.finish();
}

void make_life_email(const Life& life, uint32_t m, EmailRecord* record) {
  Message message = life_message(life, m);
  Rng& rng = message.rng;
  Text recipient = text_in(record->recipient);
  caller_name(message.recipient, &recipient);
  recipient.finish();
  Text sender = text_in(record->sender);
  caller_name(message.sender, &sender);
  sender.finish();
  Text subject = text_in(record->subject);
  if (message.reply) subject.put("Re: ");
  subject.put(message.subject);
  subject.finish();
  record->date_sent = message.day;
  record->time_sent = message.time;
  // Unread where the recipient has not called since, and else more often
  // the newer the message.
  const uint32_t age = life.today - message.day;
  const bool unread = message.recipient.last_logon < message.day ||
                      rng.chance(age <= 7 ? 60 : age <= 30 ? 25 : age <= 180 ? 5 : 1);
  record->new_mail = unread ? 1 : 0;

  Text body = text_in(record->body);
  body.put("Hi ");
  body.put(FIRST_NAMES[message.recipient.person % FIRST_COUNT]);
  body.put(',');
  body.put(static_cast<char>(CR));
  body.put(static_cast<char>(CR));
  put_sentences(&rng, &body, CHAT_SENTENCES, rng.between(1, 8));
  body.put(static_cast<char>(CR));
  body.put(FIRST_NAMES[message.sender.person % FIRST_COUNT]);
  body.put(static_cast<char>(CR));
  body.finish();
}

// Record i of a life-shaped database, encoded into record_buffer.
void make_life_record(const Life& life, SampleKind kind, uint32_t i, const char* key) {
  switch (kind) {
    case SAMPLE_DLOAD:
      download_record = DownloadRecord{};
      make_life_download(life, i, key, &download_record);
      download_encode(download_record, record_buffer, sizeof record_buffer);
      break;
    case SAMPLE_EMAIL:
      email_record = EmailRecord{};
      make_life_email(life, i, &email_record);
      email_encode(email_record, record_buffer, sizeof record_buffer);
      break;
    case SAMPLE_ACCOUNT:
      account_record = AccountRecord{};
      make_life_account(life, i, &account_record);
      account_encode(account_record, record_buffer, sizeof record_buffer);
      break;
  }
}

void life_key(const Life& life, SampleKind kind, uint32_t i, char* out) {
  switch (kind) {
    case SAMPLE_DLOAD: life_file_key(life, i, out); break;
    case SAMPLE_EMAIL: life_mail_key(life, i, out); break;
    case SAMPLE_ACCOUNT: life_account_key(life, i, out); break;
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

namespace {

// Creates the pair a maker fills. 1 with `block` open and collecting its
// appends, else the record manager's status with nothing left open.
int16_t open_made_pair(const char* index_path, const char* data_path, PositionBlock* block) {
  int16_t length = 0;
  const int16_t status = record_call(RM_CREATE, block, const_cast<char*>(index_path), &length,
                                     const_cast<char*>(data_path), 1);
  if (status != 1) {
    record_call(RM_CLOSE, block, nullptr, &length, nullptr, 0);
    return status;
  }
  // A pair made here is this process's alone, so its appends can go to the
  // data file in large pieces; without the buffer they go one by one.
  record_collect_appends(block);
  return 1;
}

// Closes a pair a maker filled with `stored` of the `records` it was to
// hold, `status` the last insert's: 1 only when every record reached the
// disk.
int16_t close_made_pair(PositionBlock* block, int16_t status, uint32_t stored, uint32_t records) {
  if (status == 1 && stored != records) status = -1;
  // Records still collected are written now, and a failure to write them
  // shows only here: the inserts that held them were all answered 1.
  if (status == 1) status = record_flush_appends(block);
  // The close does not report the index's writes, so bring it to the disk first.
  if (status == 1 && index_flush(block->index) != 1) status = -1;
  int16_t length = 0;
  KeyBuffer close_key{};
  const int16_t closed = record_call(RM_CLOSE, block, nullptr, &length, &close_key, 0);
  if (status == 1 && closed != 1) status = closed;
  return status;
}

}  // namespace

int16_t sample_make(SampleKind kind, const char* index_path, const char* data_path,
                    uint32_t records, uint32_t seed) {
  if (records > sample_max_records(kind)) return -1;
  PositionBlock block{};
  int16_t status = open_made_pair(index_path, data_path, &block);
  if (status != 1) return status;
  int16_t length = 0;
  Maker maker{kind, records, Rng{mix(seed) ^ (0x5DEECE66Dull * (kind + 1))},
              make_scatter(records, seed + kind), mix(seed * 3 + kind)};

  // The records in key order split into interleaved runs: the data file is
  // not in key order, yet each insert lands beside one of a few recently
  // touched index leaves, which keeps building a big index fast. Keys come
  // from the record numbers alone, so only the numbers are held and each
  // key is made again where it is needed.
  auto key_of = [&maker, kind](uint32_t i, char* out) {
    std::memset(out, 0, KEY_TEXT_BYTES);
    switch (kind) {
      case SAMPLE_DLOAD: dload_key(&maker, i, out); break;
      case SAMPLE_EMAIL: email_key(&maker, i, out); break;
      case SAMPLE_ACCOUNT: account_key(&maker, i, out); break;
    }
  };
  std::vector<uint32_t> order(records);
  for (uint32_t i = 0; i < records; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&key_of](uint32_t a, uint32_t b) {
    char ka[KEY_TEXT_BYTES], kb[KEY_TEXT_BYTES];
    key_of(a, ka);
    key_of(b, kb);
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
      KeyBuffer key{};
      key_of(i, key.key_text);
      make_record(&maker, i, key.key_text);
      length = static_cast<int16_t>(size);
      status = record_call(RM_INSERT, &block, record_buffer, &length, &key, 1);
      ++stored;
    }
  }
  return close_made_pair(&block, status, stored, records);
}

int16_t sample_make_life(SampleKind kind, const char* index_path, const char* data_path,
                         uint32_t records, uint32_t seed, uint16_t today) {
  if (records > sample_max_records(kind) || today == 0) return -1;
  PositionBlock block{};
  int16_t status = open_made_pair(index_path, data_path, &block);
  if (status != 1) return status;
  int16_t length = 0;
  const Life life = life_of(records, records, seed, today);

  // The records are stored a run at a time, each run in key order: the
  // data file is in no order, yet the inserts of a run walk the index's
  // leaves in turn, and only one run's keys are held.
  constexpr uint32_t RUN = 32768;
  struct RunKey {
    char text[KEY_TEXT_BYTES];
    uint32_t record;
  };
  std::vector<RunKey> run;
  run.reserve(std::min(records, RUN));
  const uint16_t size = sample_record_bytes(kind);
  uint32_t stored = 0;
  for (uint32_t begin = 0; begin < records && status == 1; begin += RUN) {
    const uint32_t end = records - begin < RUN ? records : begin + RUN;
    run.clear();
    for (uint32_t i = begin; i < end; ++i) {
      RunKey key{};
      life_key(life, kind, i, key.text);
      key.record = i;
      run.push_back(key);
    }
    std::sort(run.begin(), run.end(), [](const RunKey& a, const RunKey& b) {
      const int16_t c = default_key_compare(reinterpret_cast<const uint8_t*>(a.text),
                                            static_cast<uint16_t>(std::strlen(a.text) + 1),
                                            reinterpret_cast<const uint8_t*>(b.text),
                                            static_cast<uint16_t>(std::strlen(b.text) + 1));
      return c != 0 ? c < 0 : a.record < b.record;
    });
    for (size_t r = 0; r < run.size() && status == 1; ++r) {
      make_life_record(life, kind, run[r].record, run[r].text);
      KeyBuffer key{};
      std::memcpy(key.key_text, run[r].text, KEY_TEXT_BYTES);
      length = static_cast<int16_t>(size);
      status = record_call(RM_INSERT, &block, record_buffer, &length, &key, 1);
      ++stored;
    }
  }
  return close_made_pair(&block, status, stored, records);
}

// --- The program -------------------------------------------------------------

const char SAMPLE_MAKER_USAGE[] =
    "usage: quorin sample [--records N] [--seed S] [--only dload|email|account]\n"
    "                     [--uniform] [--replace]\n"
    "Makes sample databases (dload.idx/.dat, email.idx/.dat, account.idx/.dat)\n"
    "in the board directory, N records each (default 1000, seed 1), the same\n"
    "files for the same seed and day. --only makes just the one database.\n"
    "The records tell a board's few years up to today on the board's clock:\n"
    "activity rising and fading, a few busy callers and many rare ones,\n"
    "popular and forgotten files, mail between the accounts.\n"
    "  --uniform  spread every field evenly instead, dates across the host's\n"
    "             calendar: the same files for the same seed on any day\n"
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
// `today` is the last day of the board's life, or 0 for the even spread.
int16_t make_in_place(SampleKind kind, const char* index_path, const char* data_path,
                      uint32_t records, uint32_t seed, uint16_t today, bool keep_backups,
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
    status = today == 0 ? sample_make(kind, replacement.index.temporary,
                                      replacement.data.temporary, records, seed)
                        : sample_make_life(kind, replacement.index.temporary,
                                           replacement.data.temporary, records, seed, today);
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
  const bool uniform = command_flag(line, "--uniform");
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

  // The board's life ends today on its clock, or on the host's last day
  // for a clock that was not set back far enough: no host wrote a later day.
  uint16_t today = 0;
  if (!uniform) {
    BoardSettings settings;
    if (!board_settings_load(&settings)) return 1;
    std::string message;
    if (!board_today(settings.years_behind, &today, &message)) {
      say("%s; nothing was made", message.c_str());
      return 1;
    }
    today = std::min(today, CALENDAR_HOST_LAST_DAY);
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
    int16_t status =
        make_in_place(kind, index_path, data_path, records, seed, today, replace, &failure);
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
