/*
 * Checks that records laid out by hand, byte by byte at literal offsets, decode to the expected
 * fields and encode back to the same bytes. The builders start from a non-zero pattern and write
 * fields over it, so comparing a whole encoded record also checks the bytes that no decoded member
 * shows. Further tests cover short, overlong, random and unterminated records, the key rule,
 * catalogue reads and writes of single fields, and number and date texts. Expected offsets and
 * values are written out rather than taken from the layout constants, so a wrong constant fails
 * here. No test depends on another: static records are local to their test and filled before use.
 */
#include "records/records.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Records are laid out here from the file format alone: the offsets are the
// host's, the integers written byte by byte, low byte first. Every byte is
// first filled with a pattern that is never 0, so that bytes after a text's
// terminator (and bytes no field covers) hold something a round trip must
// keep.
Bytes patterned(size_t size) {
  // The OR with 0x80 sets the top bit, which survives the cast, so no byte can be 0: index 0 gives
  // 0x0B | 0x80 = 0x8B, index 1 gives 0x30 | 0x80 = 0xB0. As 37 is odd, the low seven bits repeat
  // only after 128 bytes, so bytes shifted by a few places show up too.
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0x80 | (i * 37 + 11));
  return bytes;
}
// Writes text.size() bytes, plus a 0 when terminate is true, and leaves the rest of the slot as it
// was. It knows nothing of slots: a text longer than its slot would run into the next field. Pass
// false for a text that fills its slot exactly, as the terminator would land on the next field's
// first byte.
void put_text(Bytes& bytes, size_t at, const std::string& text, bool terminate = true) {
  std::memcpy(&bytes[at], text.data(), text.size());
  if (terminate) bytes[at + text.size()] = 0;
}
// The values go in the order given, so the caller spells an integer low byte first. Nothing is
// checked against the field's width or the vector's end.
void put_bytes(Bytes& bytes, size_t at, std::initializer_list<uint8_t> values) {
  for (uint8_t v : values) bytes[at++] = v;
}

// Makes EXPECT_EQ compare characters instead of pointer values. It reads up to the first NUL, so
// it also relies on the decoder having terminated the member.
std::string as_text(const char* text) { return text; }

// The download of the file format's own example values.
Bytes hand_made_download() {
  Bytes r = patterned(866);
  r[0] = 7;                                  // library
  r[1] = 3;                                  // category
  put_text(r, 2, "PKZ204G.EXE");             // file name, slot 2-15
  // 0x56 + 0x34 * 256 + 0x12 * 65536 = 86 + 13312 + 1179648 = 1193046. The three low bytes all
  // differ, so a swapped byte order cannot give the same number.
  put_bytes(r, 16, {0x56, 0x34, 0x12, 0x00});  // size 0x123456 = 1193046
  put_text(r, 20, "Jane Q. Sysop");          // uploader, slot 20-51
  // 0x8255 is 130 * 256 + 85 = 33365. The value is above 32767, so reading a day number as signed
  // 16-bit would turn it negative.
  put_bytes(r, 52, {0x55, 0x82});            // uploaded on day 33365 (05/07/91)
  put_bytes(r, 54, {0xC9, 0xA9});            // last download day 43465 (12/31/118)
  // 0xFFFE read as signed 16-bit is 65534 - 65536 = -2; an unsigned read would give 65534.
  put_bytes(r, 56, {0xFE, 0xFF});            // downloads -2
  put_text(r, 58, "*NEW*");                  // extra, slot 58-65
  // Bytes above 7Fh check that decoding keeps the stored code page bytes and converts nothing. The
  // escape \x82 ends before the t because t is no hexadecimal digit; a letter from a to f there
  // would be taken into the escape.
  put_text(r, 66, "Line one\rLine \x82t\xE9");  // description, slot 66-865
  return r;
}

Bytes hand_made_email() {
  Bytes r = patterned(4220);
  put_text(r, 0, "Bob");                     // recipient, slot 0-31
  put_text(r, 32, "Alice");                  // sender, slot 32-63
  put_text(r, 64, "Lunch on Friday?");       // subject, slot 64-117
  put_bytes(r, 118, {0xAE, 0x8E});           // day 36526 (01/01/100)
  put_bytes(r, 120, {0x03, 0x07});           // 14 * 128 + 3 = 1795
  // Any value but 0 means unread, so 5 rather than 1 shows whether the stored number is kept or
  // reduced to a yes or no.
  put_bytes(r, 122, {0x05, 0x00});           // new-mail flag 5
  // Two 0Dh in a row make an empty line, which must survive decoding and encoding.
  put_text(r, 124, "Hi\r\rBye\r");           // body, slot 124-4219
  return r;
}

Bytes hand_made_account() {
  // The ranges 175, 186-187, 206-461, 464-465 and 470-507 are never written below, so they keep
  // the pattern and stand for the host's own bytes in the tests that follow.
  Bytes r = patterned(620);
  put_text(r, 0, "Alice Admin");
  put_text(r, 32, "Alice A. Adams");
  put_text(r, 64, "1 Main St");
  put_text(r, 96, "Springfield");
  put_text(r, 118, "IL");
  put_text(r, 134, "62701");
  put_text(r, 146, "217-555-0100");
  put_text(r, 162, "secret");
  // 0x3C is 0011 1100: the low four bits are 12, the high four are 3. The non-zero high bits show
  // whether a round trip keeps the whole byte.
  r[174] = 0x3C;                             // type 12 in bits 0-3: "Other"
  put_bytes(r, 176, {0x55, 0x82});           // last logon day 33365
  put_bytes(r, 178, {0x03, 0x07});           // at 14:03
  put_bytes(r, 180, {0xAE, 0x7A});           // created day 31406 (12/25/85)
  put_bytes(r, 182, {0xAE, 0x8E});           // expires day 36526
  put_bytes(r, 184, {0x42, 0x56});           // born day 22082 (06/15/60)
  put_bytes(r, 188, {0x11, 0x00});           // 17 downloads
  put_bytes(r, 190, {0x03, 0x00, 0x00, 0x00});  // 3 logons this month
  put_bytes(r, 194, {0x40, 0x42, 0x0F, 0x00});  // 1000000 logons in all
  put_bytes(r, 198, {0x2D, 0x00, 0x00, 0x00});  // 45 minutes this month
  put_bytes(r, 202, {0xFF, 0xFF, 0xFF, 0x7F});  // 2147483647 in all
  put_bytes(r, 462, {0xFF, 0xFF});           // access level -1
  // Only the top bit is set, which is the least signed 32-bit value, as the bytes of total_time
  // just above make the greatest one.
  put_bytes(r, 466, {0x00, 0x00, 0x00, 0x80});  // tlcf -2147483648
  put_text(r, 508, "A-1001");
  put_text(r, 518, "Good caller");
  put_text(r, 564, "217-555-0199 ext. 12");
  return r;
}

// Runs one of the three encoders and returns exactly the bytes it says it wrote. Record is deduced
// from both arguments, so a record cannot be paired with the encoder of another type.
template <class Record>
Bytes encoded(const Record& record, int (*encode)(const Record&, uint8_t*, size_t)) {
  // The eight spare bytes let an encoder that reports more than the layout show up as a longer
  // result. The filler 0xEE is there so that bytes counted but not written differ from a zeroed
  // buffer.
  Bytes out(sizeof record.image + 8, 0xEE);
  int written = encode(record, out.data(), out.size());
  EXPECT_GE(written, 0);
  // A refusal (-1) has already failed the expectation above; the empty result then keeps the
  // negative count from becoming a huge size.
  out.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return out;
}

// --- Whole records -----------------------------------------------------------

TEST(DownloadRecord, DecodesTheFileFormatAndEncodesItBackByteForByte) {
  const Bytes bytes = hand_made_download();
  static DownloadRecord r;
  download_decode(bytes.data(), bytes.size(), &r);
  EXPECT_EQ(r.stored_length, 866);
  EXPECT_EQ(r.library, 7);
  EXPECT_EQ(r.category, 3);
  EXPECT_EQ(as_text(r.file_name), "PKZ204G.EXE");
  EXPECT_EQ(r.file_size, 1193046);
  EXPECT_EQ(as_text(r.uploader), "Jane Q. Sysop");
  EXPECT_EQ(r.upload_date, 33365);
  EXPECT_EQ(r.last_download_date, 43465);
  EXPECT_EQ(r.downloads, -2);
  EXPECT_EQ(as_text(r.extra), "*NEW*");
  EXPECT_EQ(as_text(r.description), "Line one\rLine \x82t\xE9");
  // Comparing the whole record covers what the field checks above cannot see, namely the patterned
  // bytes between each terminator and the end of its slot.
  EXPECT_EQ(encoded(r, download_encode), bytes);
}

TEST(EmailRecord, DecodesTheFileFormatAndEncodesItBackByteForByte) {
  const Bytes bytes = hand_made_email();
  // Body and image together take over 8 KB, so the record is kept in static storage and off the
  // stack.
  static EmailRecord r;
  email_decode(bytes.data(), bytes.size(), &r);
  EXPECT_EQ(r.stored_length, 4220);
  EXPECT_EQ(as_text(r.recipient), "Bob");
  EXPECT_EQ(as_text(r.sender), "Alice");
  EXPECT_EQ(as_text(r.subject), "Lunch on Friday?");
  EXPECT_EQ(r.date_sent, 36526);
  EXPECT_EQ(r.time_sent, 1795);
  EXPECT_EQ(r.new_mail, 5);
  EXPECT_EQ(as_text(r.body), "Hi\r\rBye\r");
  EXPECT_EQ(encoded(r, email_encode), bytes);
}

TEST(AccountRecord, DecodesTheFileFormatAndEncodesItBackByteForByte) {
  const Bytes bytes = hand_made_account();
  static AccountRecord r;
  account_decode(bytes.data(), bytes.size(), &r);
  EXPECT_EQ(r.stored_length, 620);
  EXPECT_EQ(as_text(r.user_name), "Alice Admin");
  EXPECT_EQ(as_text(r.real_name), "Alice A. Adams");
  EXPECT_EQ(as_text(r.street_address), "1 Main St");
  EXPECT_EQ(as_text(r.city), "Springfield");
  EXPECT_EQ(as_text(r.state), "IL");
  EXPECT_EQ(as_text(r.zip_code), "62701");
  EXPECT_EQ(as_text(r.phone_number), "217-555-0100");
  EXPECT_EQ(as_text(r.password), "secret");
  // The member holds the stored byte, not the type 12 taken from it; masking is left to
  // computer_type_name.
  EXPECT_EQ(r.computer_type, 0x3C);
  EXPECT_EQ(r.last_logon_date, 33365);
  EXPECT_EQ(r.last_logon_time, 1795);
  EXPECT_EQ(r.creation_date, 31406);
  EXPECT_EQ(r.expiry_date, 36526);
  EXPECT_EQ(r.birthday, 22082);
  EXPECT_EQ(r.downloads, 17);
  EXPECT_EQ(r.logons_this_month, 3);
  EXPECT_EQ(r.total_logons, 1000000);
  EXPECT_EQ(r.time_this_month, 45);
  EXPECT_EQ(r.total_time, 2147483647);
  EXPECT_EQ(r.access_level, -1);
  EXPECT_EQ(r.tlcf, INT32_MIN);
  EXPECT_EQ(as_text(r.account_number), "A-1001");
  EXPECT_EQ(as_text(r.comment), "Good caller");
  EXPECT_EQ(as_text(r.work_phone), "217-555-0199 ext. 12");
  EXPECT_EQ(encoded(r, account_encode), bytes);
}

TEST(AccountRecord, ResetOfTheMonthChangesOnlyItsTwoCounters) {
  // What acctinfo's reset does: everything else, the host's own bytes
  // included, is written back as it was.
  Bytes bytes = hand_made_account();
  static AccountRecord r;
  account_decode(bytes.data(), bytes.size(), &r);
  r.logons_this_month = 0;
  r.time_this_month = 0;
  // The expected bytes are changed only after the decode. Done earlier, the record would come in
  // with both counters already 0 and the test would pass without the two assignments.
  put_bytes(bytes, 190, {0, 0, 0, 0});
  put_bytes(bytes, 198, {0, 0, 0, 0});
  EXPECT_EQ(encoded(r, account_encode), bytes);
}

TEST(Records, AFreshRecordIsAWholeRecordOfZerosWithTheFieldsSet) {
  // How a record is made from nothing (an import, the sample maker).
  static AccountRecord r{};
  // The empty braces zero every member except stored_length, whose default initialiser sets it to
  // 620. That is why encoding gives a whole record although nothing was decoded into it.
  std::strcpy(r.user_name, "Bob");
  r.total_logons = 5;
  r.access_level = -3;
  Bytes expected(620, 0);
  put_text(expected, 0, "Bob");
  put_bytes(expected, 194, {5, 0, 0, 0});
  put_bytes(expected, 462, {0xFD, 0xFF});
  EXPECT_EQ(encoded(r, account_encode), expected);
}

TEST(Records, AShorterTextKeepsTheOldBytesAfterItsTerminator) {
  Bytes bytes = hand_made_email();
  static EmailRecord r;
  email_decode(bytes.data(), bytes.size(), &r);
  // The slot held B, o, b, 0 and then pattern. It must become A, l, 0, 0 and then the same
  // pattern: the third byte is the new terminator, the fourth is the old one.
  std::strcpy(r.recipient, "Al");
  put_text(bytes, 0, "Al");  // "Al", NUL, then the rest of "Bob"'s slot as it was
  EXPECT_EQ(encoded(r, email_encode), bytes);
}

TEST(Records, RandomBytesOfAnyLengthComeBackByteForByte) {
  // With a fixed seed the generator gives the same sequence on each run, so a failing round named
  // in the trace can be repeated.
  const uint32_t seed = 20240613;
  std::mt19937 random(seed);
  static DownloadRecord download;
  static EmailRecord email;
  static AccountRecord account;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    // 5000 bytes are more than the longest length drawn below (4299), so every decode has its
    // bytes to read.
    Bytes bytes(5000);
    // Mostly text-like bytes with terminators here and there.
    for (auto& b : bytes) b = random() % 8 == 0 ? 0 : static_cast<uint8_t>(random());
    // Lengths from 0 to 4299 fall short of each layout, the e-mail's 4220 included, and also go
    // past it. With about one byte in eight being 0, an 8-byte slot has no terminator roughly one
    // time in three, so full slots turn up often as well.
    size_t length = random() % 4300;
    download_decode(bytes.data(), length, &download);
    email_decode(bytes.data(), length, &email);
    account_decode(bytes.data(), length, &account);
    // What must come back is the input cut to the shorter of its length and the layout. For a
    // length of 1000 that is 866 bytes for the download, all 1000 for the e-mail and 620 for the
    // account.
    auto prefix = [&](size_t layout) {
      return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(length, layout)));
    };
    EXPECT_EQ(encoded(download, download_encode), prefix(866));
    EXPECT_EQ(encoded(email, email_encode), prefix(4220));
    EXPECT_EQ(encoded(account, account_encode), prefix(620));
  }
}

// --- Bounded reads -----------------------------------------------------------

TEST(Records, AShortRecordGivesTheFieldsThatFitAndEncodesToItsOwnLength) {
  const Bytes whole = hand_made_download();
  // Each length cuts the record at a telling place. At 10 the name slot, which starts at 2, has 8
  // bytes left, giving "PKZ204G."; at 18 the size has its bytes 0x56 and 0x34 only, giving 0x3456;
  // at 53 the upload date has just its low byte 0x55.
  struct Case {
    size_t length;
    int library, category;
    const char* file_name;
    int32_t file_size;
    const char* uploader;
    uint16_t upload_date;
    const char* description;
  } cases[] = {
      {0, 0, 0, "", 0, "", 0, ""},
      {1, 7, 0, "", 0, "", 0, ""},
      {10, 7, 3, "PKZ204G.", 0, "", 0, ""},
      // An integer cut by the end: the bytes that are there, the rest 0.
      {18, 7, 3, "PKZ204G.EXE", 0x3456, "", 0, ""},
      {25, 7, 3, "PKZ204G.EXE", 1193046, "Jane ", 0, ""},
      {53, 7, 3, "PKZ204G.EXE", 1193046, "Jane Q. Sysop", 0x55, ""},
      {70, 7, 3, "PKZ204G.EXE", 1193046, "Jane Q. Sysop", 33365, "Line"},
  };
  static DownloadRecord r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    download_decode(whole.data(), c.length, &r);
    EXPECT_EQ(r.stored_length, c.length);
    EXPECT_EQ(r.library, c.library);
    EXPECT_EQ(r.category, c.category);
    EXPECT_EQ(as_text(r.file_name), c.file_name);
    EXPECT_EQ(r.file_size, c.file_size);
    EXPECT_EQ(as_text(r.uploader), c.uploader);
    EXPECT_EQ(r.upload_date, c.upload_date);
    EXPECT_EQ(as_text(r.description), c.description);
    // For length 0 both sides are empty: the encoder returns 0, which counts as success and is
    // distinct from the refusal value -1.
    EXPECT_EQ(encoded(r, download_encode), Bytes(whole.begin(), whole.begin() + c.length));
  }
}

TEST(Records, BytesPastTheLayoutAreNotPartOfTheRecord) {
  Bytes bytes = hand_made_account();
  // Adds 80 bytes after the record's 620. The last text ends inside its slot, so the surplus would
  // show in stored_length and in the encoded size rather than in that text.
  bytes.resize(700, 'x');
  static AccountRecord r;
  account_decode(bytes.data(), bytes.size(), &r);
  EXPECT_EQ(r.stored_length, 620);
  EXPECT_EQ(as_text(r.work_phone), "217-555-0199 ext. 12");
  EXPECT_EQ(encoded(r, account_encode), Bytes(bytes.begin(), bytes.begin() + 620));
}

TEST(Records, ASlotWithoutTerminatorGivesItsWholeSlotAndNothingBeyond) {
  Bytes bytes = hand_made_download();
  // The byte after this slot is 0x56, the letter V, and 0x34, the digit 4, follows it. A read that
  // ran on past offset 15 would therefore return a visibly longer name.
  put_text(bytes, 2, "ABCDEFGHIJKLMN", false);  // all 14 bytes: runs into the size
  put_text(bytes, 58, "12345678", false);        // extra, up to the description
  std::memset(&bytes[66], 'd', 800);             // description to the record's end
  static DownloadRecord r;
  download_decode(bytes.data(), bytes.size(), &r);
  EXPECT_EQ(as_text(r.file_name), "ABCDEFGHIJKLMN");
  EXPECT_EQ(r.file_size, 1193046);
  EXPECT_EQ(as_text(r.extra), "12345678");
  EXPECT_EQ(as_text(r.description), std::string(800, 'd'));
  // The members carry a terminator in their extra byte, but the slots have no room for it. Writing
  // it out would put a 0 on the low byte of the file size or on the first byte of the description.
  EXPECT_EQ(encoded(r, download_encode), bytes);

  // The same description in a record that ends 10 bytes into it.
  download_decode(bytes.data(), 76, &r);
  // 76 - 66 leaves 10 bytes. The record still held 800 characters from the decode before, so this
  // also shows that the text is ended anew on each decode.
  EXPECT_EQ(as_text(r.description), std::string(10, 'd'));
}

// A record's key and whether an entry's key fits it, from the file format:
// the key field's bytes up to the first 0 or the end of its slot, at most
// 31 of them, compared with the letters A to Z folded and nothing else.
TEST(SoundRecords, TheKeyIsTheKeyFieldCutTo31CharactersInAnyLetterCase) {
  struct Case {
    const char* what;
    const RecordLayout* layout;
    std::string field;  // the key field's bytes, the rest of its slot 0
    size_t length;      // the stored length
    std::string entry;  // the entry's key
    std::string key;    // the record's key
    RecordSoundness soundness;
  };
  // The cut to 31 characters applies to the record's side only: an entry key of all 32 is a
  // different key. In code page 437 the bytes 80h and 87h are an accented capital and its small
  // letter, which an ordinary case-insensitive comparison might join but the index does not. The
  // length rows use a matching key, so the length alone decides them.
  const Case cases[] = {
      {"a plain name", &DOWNLOAD_LAYOUT, "PKZ204G.EXE", 866, "PKZ204G.EXE", "PKZ204G.EXE",
       RECORD_SOUND},
      {"other letter case", &DOWNLOAD_LAYOUT, "pkz204g.exe", 866, "PKZ204G.EXE", "pkz204g.exe",
       RECORD_SOUND},
      {"a name filling its 14-byte slot", &DOWNLOAD_LAYOUT, "ABCDEFGHIJKLMN", 866,
       "ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN", RECORD_SOUND},
      {"32 characters filed by their first 31", &ACCOUNT_LAYOUT, std::string(32, 'U'), 620,
       std::string(31, 'U'), std::string(31, 'U'), RECORD_SOUND},
      {"32 characters under all 32", &ACCOUNT_LAYOUT, std::string(32, 'U'), 620,
       std::string(32, 'U'), std::string(31, 'U'), RECORD_KEY_DIFFERS},
      {"31 characters and the terminator", &EMAIL_LAYOUT, std::string(31, 'r'), 4220,
       std::string(31, 'R'), std::string(31, 'r'), RECORD_SOUND},
      {"an empty name", &EMAIL_LAYOUT, "", 4220, "", "", RECORD_SOUND},
      {"an empty name under a key", &EMAIL_LAYOUT, "", 4220, "Bob", "", RECORD_KEY_DIFFERS},
      {"control bytes", &ACCOUNT_LAYOUT, "\x01\x1B[2J\x7F", 620, "\x01\x1B[2j\x7F",
       "\x01\x1B[2J\x7F", RECORD_SOUND},
      {"a letter beyond A to Z is not folded", &ACCOUNT_LAYOUT, "\x80X", 620, "\x87x", "\x80X",
       RECORD_KEY_DIFFERS},
      {"a renamed recipient", &EMAIL_LAYOUT, "New Name", 4220, "Old Name", "New Name",
       RECORD_KEY_DIFFERS},
      {"a byte short", &DOWNLOAD_LAYOUT, "A.ZIP", 865, "A.ZIP", "A.ZIP", RECORD_LENGTH_WRONG},
      {"a byte long", &DOWNLOAD_LAYOUT, "A.ZIP", 867, "A.ZIP", "A.ZIP", RECORD_LENGTH_WRONG},
      {"cut inside the key field", &DOWNLOAD_LAYOUT, "A.ZIP", 4, "A.", "A.", RECORD_LENGTH_WRONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer always reaches past the stored length, and the filler 0x5A is the letter Z, so
    // reading too far adds visible characters to the key instead of stopping at a lucky 0.
    Bytes record(c.length > 900 ? c.length + 10 : 900, 0x5A);
    const RecordField& field = c.layout->fields[c.layout->key_field];
    std::fill_n(record.begin() + field.offset, field.size, 0);
    std::copy(c.field.begin(), c.field.end(), record.begin() + field.offset);
    // Restores the filler from the stored length on, after the whole key was copied in. With
    // "A.ZIP" at offset 2 and a length of 4 only "A." is left, and an overrun would give "A.ZZ"
    // and more.
    if (c.length < record.size()) std::fill(record.begin() + c.length, record.end(), 0x5A);
    char key[RECORD_KEY_BYTES];
    // The buffer is filled with a non-zero byte so that the end mark checked below can only come
    // from record_key itself.
    std::memset(key, 0x7E, sizeof key);
    const size_t length = record_key(*c.layout, record.data(), c.length, key);
    EXPECT_EQ(std::string(key, length), c.key);
    EXPECT_EQ(key[length], '\0');
    EXPECT_EQ(record_soundness(*c.layout, record.data(), c.length, c.entry.data(), c.entry.size()),
              c.soundness);
  }
}

TEST(FieldReads, StayWithinTheSlotAndTheStoredLength) {
  const uint8_t record[] = {'a', 'b', 'c', 0, 'e', 'f', 'g', 'h', 'i', 'j'};
  // The three limits of a text take turns at being the first reached. In the row with 2 stored
  // bytes and offset 4, the sizes are unsigned, so a plain 2 - 4 would wrap to a huge count; the
  // start has to be compared with the end before subtracting.
  struct Case {
    size_t stored, offset, size;
    const char* text;
  } cases[] = {
      {10, 0, 6, "abc"},   // the terminator
      {10, 4, 3, "efg"},   // the end of the slot
      {7, 4, 6, "efg"},    // the end of the stored bytes
      {4, 4, 6, ""},       // a slot that starts at the end
      {2, 4, 6, ""},       // and one that starts beyond it
      {10, 4, 0, ""},      // an empty slot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " " + std::to_string(c.offset));
    char out[16];
    EXPECT_EQ(field_length(record, c.stored, c.offset, c.size), std::strlen(c.text));
    EXPECT_EQ(field_text(record, c.stored, c.offset, c.size, out), std::strlen(c.text));
    // Even a text of length 0 must be terminated; out is not initialised, so a missing terminator
    // would leave whatever the stack held.
    EXPECT_EQ(as_text(out), c.text);
  }
}

TEST(FieldReads, ThroughTheCatalogueAgreeWithTheFileFormat) {
  const Bytes download = hand_made_download(), email = hand_made_email(),
              account = hand_made_account();
  // A null text marks the row as an integer field; otherwise value is ignored and the text is
  // compared.
  struct Case {
    const RecordLayout* layout;
    const Bytes* bytes;
    const char* field;
    int32_t value;     // for an integer field
    const char* text;  // for a text field
  } cases[] = {
      {&DOWNLOAD_LAYOUT, &download, "library", 7, nullptr},
      {&DOWNLOAD_LAYOUT, &download, "file_size", 1193046, nullptr},
      {&DOWNLOAD_LAYOUT, &download, "last_download_date", 43465, nullptr},
      {&DOWNLOAD_LAYOUT, &download, "downloads", -2, nullptr},
      {&DOWNLOAD_LAYOUT, &download, "uploader", 0, "Jane Q. Sysop"},
      {&DOWNLOAD_LAYOUT, &download, "extra", 0, "*NEW*"},
      {&EMAIL_LAYOUT, &email, "subject", 0, "Lunch on Friday?"},
      {&EMAIL_LAYOUT, &email, "time_sent", 1795, nullptr},
      {&EMAIL_LAYOUT, &email, "new_mail", 5, nullptr},
      {&ACCOUNT_LAYOUT, &account, "zip_code", 0, "62701"},
      {&ACCOUNT_LAYOUT, &account, "computer_type", 0x3C, nullptr},
      {&ACCOUNT_LAYOUT, &account, "birthday", 22082, nullptr},
      {&ACCOUNT_LAYOUT, &account, "total_logons", 1000000, nullptr},
      {&ACCOUNT_LAYOUT, &account, "access_level", -1, nullptr},
      {&ACCOUNT_LAYOUT, &account, "tlcf", INT32_MIN, nullptr},
      {&ACCOUNT_LAYOUT, &account, "work_phone", 0, "217-555-0199 ext. 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const RecordField* field = layout_field(*c.layout, c.field);
    ASSERT_NE(field, nullptr);
    if (c.text != nullptr) {
      // Room for the largest text slot of any layout, the 4096-byte e-mail body, and its
      // terminator.
      char out[4097];
      field_text(c.bytes->data(), c.bytes->size(), *field, out);
      EXPECT_EQ(as_text(out), c.text);
    } else {
      EXPECT_EQ(field_integer(c.bytes->data(), c.bytes->size(), *field), c.value);
    }
  }
  // The host's own bytes of the account, read as they are stored.
  const RecordField* host = layout_field(ACCOUNT_LAYOUT, "host_bytes_206");
  ASSERT_NE(host, nullptr);
  uint8_t out[256];
  EXPECT_EQ(field_bytes(account.data(), account.size(), *host, out), 256u);
  EXPECT_EQ(Bytes(out, out + 256), Bytes(account.begin() + 206, account.begin() + 462));
  // 300 - 206 = 94 bytes are stored. The buffer still holds the 256 non-zero bytes of the read
  // before, so the 0 at index 94 proves that field_bytes clears the missing part.
  EXPECT_EQ(field_bytes(account.data(), 300, *host, out), 94u);  // the rest reads as 0
  EXPECT_EQ(out[93], account[299]);
  EXPECT_EQ(out[94], 0);
}

TEST(FieldWrites, RefuseWhatDoesNotFitAndChangeNothing) {
  enum Kind { TEXT, INTEGER, BYTES };
  // The integer is 64 bits wide so that 2147483648 reaches the setter uncut and can be refused.
  // The text with a NUL is given as two literals, since a 0 directly followed by 45 would be read
  // as one octal escape, and with its length 5, since the string would otherwise end at the NUL.
  const struct Case {
    const char* what;
    const char* field;
    Kind kind;
    std::string text;  // the text, or the bytes
    int64_t value;
    bool stored;
  } cases[] = {
      {"text of size - 1", "zip_code", TEXT, "12345-67890", 0, true},
      {"text filling the slot", "zip_code", TEXT, "12345-678901", 0, true},
      {"text too long", "zip_code", TEXT, "12345-6789012", 0, false},
      {"text with a NUL", "zip_code", TEXT, std::string("12\0" "45", 5), 0, false},
      {"text into an integer", "computer_type", TEXT, "x", 0, false},
      {"u8 255", "computer_type", INTEGER, "", 255, true},
      {"u8 256", "computer_type", INTEGER, "", 256, false},
      {"u8 -1", "computer_type", INTEGER, "", -1, false},
      {"s16 -32768", "downloads", INTEGER, "", -32768, true},
      {"s16 32768", "downloads", INTEGER, "", 32768, false},
      {"day 65535", "birthday", INTEGER, "", 65535, true},
      {"day 65536", "birthday", INTEGER, "", 65536, false},
      {"day -1", "birthday", INTEGER, "", -1, false},
      {"s32 min", "total_logons", INTEGER, "", INT32_MIN, true},
      {"s32 max + 1", "total_logons", INTEGER, "", 2147483648LL, false},
      {"integer into a text", "zip_code", INTEGER, "", 1, false},
      {"host bytes", "host_bytes_186", BYTES, "\x01\x02", 0, true},
      {"host bytes too few", "host_bytes_186", BYTES, "\x01", 0, false},
      {"bytes into a text", "zip_code", BYTES, std::string(12, 'z'), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordField* field = layout_field(ACCOUNT_LAYOUT, c.field);
    ASSERT_NE(field, nullptr);
    // Every case starts from a new image, so a value stored by one row cannot hide a change made
    // by the next.
    Bytes image = hand_made_account();
    const Bytes before = image;
    bool stored = false;
    switch (c.kind) {
      case TEXT: stored = field_set_text(image.data(), *field, c.text.data(), c.text.size()); break;
      case INTEGER: stored = field_set_integer(image.data(), *field, c.value); break;
      case BYTES:
        stored = field_set_bytes(image.data(), *field,
                                 reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        break;
    }
    EXPECT_EQ(stored, c.stored);
    if (!c.stored) {
      EXPECT_EQ(image, before);
    }
  }
  const RecordField& name = *layout_field(ACCOUNT_LAYOUT, "zip_code");
  const RecordField& logons = *layout_field(ACCOUNT_LAYOUT, "total_logons");
  // What was stored reads back, a full slot without a terminator.
  Bytes image = hand_made_account();
  ASSERT_TRUE(field_set_text(image.data(), name, "12345-678901", 12));
  ASSERT_TRUE(field_set_integer(image.data(), logons, -7));
  // The slot covers bytes 134 to 145. A terminator written after its 12 characters would land here
  // and empty the phone number.
  EXPECT_EQ(image[146], '2');  // the phone number after the slot is untouched
  char out[13];
  field_text(image.data(), image.size(), name, out);
  EXPECT_EQ(as_text(out), "12345-678901");
  // -7 is 0xFFFFFFF9 in two's complement, stored low byte first.
  EXPECT_EQ(Bytes(image.begin() + 194, image.begin() + 198), (Bytes{0xF9, 0xFF, 0xFF, 0xFF}));
}

TEST(Records, EncodingRefusesWhatItCannotWriteAndWritesNothing) {
  static DownloadRecord r;
  const Bytes bytes = hand_made_download();
  Bytes out(900, 0xEE);
  const Bytes untouched = out;

  download_decode(bytes.data(), bytes.size(), &r);
  // Fills all 15 bytes of the array, including the one beyond the 14-byte slot that normally holds
  // the terminator.
  std::memset(r.file_name, 'x', sizeof r.file_name);  // no terminator in the array
  EXPECT_EQ(download_encode(r, out.data(), out.size()), -1);
  EXPECT_EQ(out, untouched);

  // Decoding again restores the file name; without it the next two calls would be refused for the
  // missing terminator and would not test their own reasons.
  download_decode(bytes.data(), bytes.size(), &r);
  EXPECT_EQ(download_encode(r, out.data(), 865), -1);  // no room for the record
  // The output has room for 900 bytes, so only the stored length can cause this refusal: the image
  // holds 866 bytes and has no 867th to give.
  r.stored_length = 867;                              // longer than the layout
  EXPECT_EQ(download_encode(r, out.data(), out.size()), -1);
  EXPECT_EQ(out, untouched);
}

// --- Catalogue ---------------------------------------------------------------

TEST(Catalogue, NamesTheFieldsOfEachLayoutInRecordOrder) {
  // The lists are complete and ordered, so adding, renaming or moving a catalogue field means
  // changing them too. The host's byte ranges carry their offset in their name.
  struct Case {
    const char* layout;
    uint16_t record_bytes;
    const char* key;
    std::vector<std::string> names;
  } cases[] = {
      {"dload", 866, "file_name",
       {"library", "category", "file_name", "file_size", "uploader", "upload_date",
        "last_download_date", "downloads", "extra", "description"}},
      {"email", 4220, "recipient",
       {"recipient", "sender", "subject", "date_sent", "time_sent", "new_mail", "body"}},
      {"account", 620, "user_name",
       {"user_name", "real_name", "street_address", "city", "state", "zip_code", "phone_number",
        "password", "computer_type", "host_bytes_175", "last_logon_date", "last_logon_time",
        "creation_date", "expiry_date", "birthday", "host_bytes_186", "downloads",
        "logons_this_month", "total_logons", "time_this_month", "total_time", "host_bytes_206",
        "access_level", "host_bytes_464", "tlcf", "host_bytes_470", "account_number", "comment",
        "work_phone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const RecordLayout* layout = layout_named(c.layout);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->record_bytes, c.record_bytes);
    EXPECT_EQ(as_text(layout->fields[layout->key_field].name), c.key);
    std::vector<std::string> names;
    for (uint16_t i = 0; i < layout->field_count; ++i) names.push_back(layout->fields[i].name);
    EXPECT_EQ(names, c.names);
  }
  // Unknown names give null instead of a default, and the lookup is by exact letter case: "Body"
  // is not "body".
  EXPECT_EQ(layout_named("mail"), nullptr);
  EXPECT_EQ(layout_field(EMAIL_LAYOUT, "Body"), nullptr);
}

TEST(Catalogue, TextSlotsAndTypesAreTheFileFormats) {
  // Spot checks of type, offset and width against literal numbers. For example, the host's bytes
  // from 470 to 507 make a width of 38.
  struct Case {
    const RecordLayout* layout;
    const char* field;
    RecordFieldType type;
    uint16_t offset, size;
  } cases[] = {
      {&DOWNLOAD_LAYOUT, "file_name", RF_TEXT, 2, 14},
      {&DOWNLOAD_LAYOUT, "file_size", RF_S32, 16, 4},
      {&DOWNLOAD_LAYOUT, "upload_date", RF_DAY_NUMBER, 52, 2},
      {&DOWNLOAD_LAYOUT, "description", RF_TEXT, 66, 800},
      {&EMAIL_LAYOUT, "subject", RF_TEXT, 64, 54},
      {&EMAIL_LAYOUT, "time_sent", RF_PACKED_TIME, 120, 2},
      {&EMAIL_LAYOUT, "body", RF_TEXT, 124, 4096},
      {&ACCOUNT_LAYOUT, "city", RF_TEXT, 96, 22},
      {&ACCOUNT_LAYOUT, "computer_type", RF_U8, 174, 1},
      {&ACCOUNT_LAYOUT, "last_logon_time", RF_PACKED_TIME, 178, 2},
      {&ACCOUNT_LAYOUT, "downloads", RF_S16, 188, 2},
      {&ACCOUNT_LAYOUT, "host_bytes_470", RF_BYTES, 470, 38},
      {&ACCOUNT_LAYOUT, "tlcf", RF_S32, 466, 4},
      {&ACCOUNT_LAYOUT, "comment", RF_TEXT, 518, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const RecordField* field = layout_field(*c.layout, c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->type, c.type);
    EXPECT_EQ(field->offset, c.offset);
    EXPECT_EQ(field->size, c.size);
  }
}

TEST(ComputerType, NamesByTheLowFourBits) {
  // The upper four bits must not matter: 0x35 is type 5 and 0xF6 is type 6, while 0x0C and 0x0F
  // lie above the last named type and share the name of 8.
  const struct {
    uint8_t byte;
    const char* name;
  } cases[] = {
      {0x00, "IBM PC and Compatibles"}, {0x01, "Commodore 64/128"}, {0x07, "CP/M Computers"},
      {0x08, "Other"},                  {0x0C, "Other"},            {0x0F, "Other"},
      {0x35, "Apple Macintosh"},        {0xF6, "Apple II"},
  };
  // The byte is converted to int for the message, as a uint8_t would be printed as a character.
  for (const auto& c : cases) EXPECT_EQ(as_text(computer_type_name(c.byte)), c.name) << int(c.byte);
}

// --- Date texts --------------------------------------------------------------

TEST(DecimalTexts, AsPrintfWritesThem) {
  std::mt19937 random(3);
  // The values sit where the number of digits or the sign changes, and at the ends of the 16-bit
  // and 32-bit ranges. The least one is written as a subtraction because 2147483648 by itself does
  // not fit an int.
  std::vector<int32_t> values = {0, 1, -1, 9, 10, -10, 99, 100, 32767, -32768, 65535,
                                 2147483647, -2147483647 - 1, 1000000000, -999999999};
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<int32_t>(random()));
  for (int32_t value : values) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%d", value);
    // The longest text, "-2147483648", takes all 11 characters. decimal_text writes no terminator,
    // so the comparison below goes by the returned length.
    char text[DECIMAL_TEXT_BYTES + 1];
    const size_t length = decimal_text(value, text);
    EXPECT_EQ(std::string(text, length), expected);
  }
}

TEST(DateTexts, AsTheProgramsPrintThem) {
  // Day 33365 is 91 years of 365 days (33215), 23 leap days with 1900 counted, and 127 days to 7
  // May. In the last full-range row the packed time 65535 divides into hour 511 and minute 127,
  // but the text shows 31 and 63, their low five and six bits, which keeps both at two digits.
  const struct {
    uint16_t day, time;
    const char* stamp;
    const char* date;
  } cases[] = {
      {1, 0, "01/01/00 00:00", "01/01/00"},
      {60, 0, "02/29/00 00:00", "02/29/00"},  // 1900 counts as a leap year
      {61, 0, "03/01/00 00:00", "03/01/00"},
      {33365, 1795, "05/07/91 14:03", "05/07/91"},
      {36526, 23 * 128 + 59, "01/01/100 23:59", "01/01/100"},
      {43465, 0, "12/31/118 00:00", "12/31/118"},
      // Past the host's last day: the same leap rule, the year in three
      // digits as from 2000 on.
      {43466, 0, "01/01/119 00:00", "01/01/119"},
      {46037, 1795, "01/15/126 14:03", "01/15/126"},
      {65535, 65535, "06/04/179 31:63", "06/04/179"},
      // Day 0 is no date: 00/00/00, the time as it is stored.
      {0, 1795, "00/00/00 14:03", "00/00/00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    // "06/04/179 31:63" is 15 characters and fills this buffer with its terminator; its date part
    // of 9 characters likewise fills the 10-byte one below.
    char text[STAMP_TEXT_BYTES];
    stamp_text(c.day, c.time, text);
    EXPECT_EQ(as_text(text), c.stamp);
    char date[DATE_TEXT_BYTES];
    EXPECT_EQ(date_text(c.day, date), std::strlen(c.date));
    EXPECT_EQ(as_text(date), c.date);
  }
}

// Every day number's date is the date part of its whole stamp (which the
// calendar's stamp formats its own way), and its length is the text's.
TEST(DateTexts, EveryDayAsTheStampShowsIt) {
  // The counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and the loop would
  // never end.
  for (uint32_t day = 0; day <= 65535; ++day) {
    char stamp[STAMP_TEXT_BYTES];
    stamp_text(static_cast<uint16_t>(day), 0, stamp);
    // Takes the characters before the blank, so the comparison needs a blank in every stamp, the
    // one of day 0 included.
    const std::string expected(stamp, std::strchr(stamp, ' '));
    char date[DATE_TEXT_BYTES];
    const size_t length = date_text(static_cast<uint16_t>(day), date);
    // ASSERT stops at the first wrong day; a fault in the calendar rule could otherwise report
    // tens of thousands of failures.
    ASSERT_EQ(as_text(date), expected) << "day " << day;
    ASSERT_EQ(length, expected.size()) << "day " << day;
  }
}

TEST(DateTexts, AnEarlierConversionNeverShowsThrough) {
  char text[STAMP_TEXT_BYTES];
  // Leaves a real date and time in the buffer, so the call for day 0 must write its whole text
  // itself to pass.
  stamp_text(33365, 1795, text);
  stamp_text(0, 0, text);
  EXPECT_EQ(as_text(text), "00/00/00 00:00");
}

}  // namespace
