// Block headers: the fields of file and sub-data headers and where the walk
// goes next, 64-bit and unknown sizes, wrong checksums on file and "CMT"
// blocks, headers that end the walk, extended times with sub-second parts,
// old file comments outside the checksum, over-long name fields, the sub-data
// area and the fix-ups every file header gets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "archive/archive_reader.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "support/archive_builder.h"

using namespace archive_test;

namespace {

// Checks how block headers are decoded, mostly through a whole reader and at the end through
// decode_block_header alone. A test describes blocks with ArchiveBuilder, spoiling sizes,
// checksums or names where needed. open_first writes them to disk, opens the file in the
// extraction pass and returns the reader with the first block decoded. The fixture owns that
// reader, so a second open_first destroys it along with the records a test still refers to. Each
// read_header overwrites the record of its block type, which means a record has to be checked
// before the walk goes on.
class BlockHeadersTest : public ArchiveTest {
protected:
  // Writes the archive, opens it (extraction pass) and reads the first block.
  ArchiveReader& open_first(const ArchiveBuilder& b, int32_t* size = nullptr) {
    reader_.reset();  // closed first: Windows keeps an open file from being rewritten
    write_bytes("t.tuv", b.bytes);
    reader_.reset(new ArchiveReader());
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; after a
    // failure the helper therefore runs on.
    EXPECT_TRUE(reader_->open("t.tuv", nullptr));
    EXPECT_TRUE(reader_->is_archive(true));
    int32_t got = reader_->read_header();
    if (size) *size = got;
    return *reader_;
  }
  void TearDown() override {
    // Closes the file before the base class tears down its part.
    reader_.reset();
    ArchiveTest::TearDown();
  }
  std::unique_ptr<ArchiveReader> reader_;
};

// ":s" as little-endian UTF-16, the way stream names are stored.
std::string utf16_stream_name() { return std::string(":\0s\0", 4); }

std::string corrupt_message(const std::string& name) {
  return "The file \"" + name + "\" header is corrupt";
}

std::string offset_message(size_t offset) {
  return "The block header at offset " + std::to_string(offset) + " is corrupt";
}

}  // namespace

TEST_F(BlockHeadersTest, FileHeaderFieldsAndPositions) {
  ArchiveBuilder b;
  b.main_header();
  Entry e("dir/sub\\f.bin", std::string(100, 'd'));
  e.flags = 0x0400 | 0x0004;
  e.host_os = 2;
  e.unp_ver = 36;
  e.method = 0x33;
  e.attr = 0x21;
  e.crc_set = true;
  e.crc = 0xCAFEBABE;
  e.unp_size_set = true;
  e.unp_size = 250;
  e.salt = {{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}};
  size_t at = b.entry(e);
  b.end_block();
  int32_t size = 0;
  ArchiveReader& r = open_first(b, &size);

  const FileEntry& f = r.file_entry;
  EXPECT_EQ(size, 32 + 13 + 8);
  EXPECT_EQ(f.head_size, 53);
  EXPECT_EQ(r.current_block_type, uint32_t(BLOCK_FILE));
  EXPECT_EQ(f.type, uint32_t(BLOCK_FILE));
  EXPECT_EQ(f.flags, 0x0404);
  EXPECT_EQ(f.pack_size, 100u);
  EXPECT_EQ(f.unp_size, 250u);
  EXPECT_EQ(f.full_pack_size, 100u);
  EXPECT_EQ(f.full_unp_size, 250u);
  EXPECT_EQ(f.host_os, 2);
  EXPECT_EQ(f.file_crc, 0xCAFEBABEu);
  EXPECT_EQ(f.dos_time, DOS_TIME);
  EXPECT_EQ(f.unp_ver, 36);
  EXPECT_EQ(f.method, 0x33);
  EXPECT_EQ(f.name_size, 13);
  EXPECT_EQ(f.attr, 0x21u);
  EXPECT_STREQ(f.name, "dir\\sub\\f.bin");
  EXPECT_EQ(f.name_w[0], 0);
  EXPECT_EQ(0, memcmp(f.salt, e.salt.data(), 8));
  EXPECT_EQ(f.mtime.year, 2021);
  EXPECT_EQ(f.mtime.month, 6);
  EXPECT_EQ(f.mtime.day, 15);
  EXPECT_EQ(f.mtime.hour, 12);
  EXPECT_EQ(f.mtime.minute, 34);
  EXPECT_EQ(f.mtime.second, 56);
  EXPECT_EQ(f.mtime.fraction, 0);
  EXPECT_EQ(f.ctime.year, 0);
  EXPECT_EQ(f.atime.year, 0);
  EXPECT_EQ(f.arctime.year, 0);
  EXPECT_EQ(r.cur_block_pos, int64_t(at));
  EXPECT_EQ(r.next_block_pos, int64_t(at) + 53 + 100);
  EXPECT_EQ(r.position(), int64_t(at) + 53);  // behind the header, not the data
  EXPECT_EQ(r.last_header_crc, f.crc);
  EXPECT_FALSE(r.broken_header);

  r.seek_to_next();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_EQ(r.current_block_type, uint32_t(BLOCK_END));
  r.seek_to_next();
  EXPECT_EQ(r.read_header(), 0);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(exit_code(), 0);
  EXPECT_FALSE(r.options.ended_early);
}

TEST_F(BlockHeadersTest, SizesLargeAndUnknown) {
  // Without flag 0x0100 a low size of 0xFFFFFFFF means unknown: the low half becomes 0 and the
  // high half 0x7FFFFFFF. With the flag the same low half is an ordinary number, and 2 * 2^32 +
  // 0xFFFFFFFF gives 0x2FFFFFFFF.
  struct Case {
    const char* label;
    uint16_t flags;
    uint64_t pack, unp;
    uint32_t unp_low, high_unp;
    uint64_t full_unp;
  } cases[] = {
      {"plain", 0, 7, 9, 9, 0, 9},
      {"unknown size", 0, 7, 0xFFFFFFFF, 0, 0x7FFFFFFF, 0x7FFFFFFF00000000ull},
      {"64-bit", 0x0100, 0x100000005ull, 0x2FFFFFFFFull, 0xFFFFFFFF, 2, 0x2FFFFFFFFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ArchiveBuilder b;
    b.main_header();
    Entry e("f", "");
    e.flags = c.flags;
    // The sizes are only declared and no data follows, so a packed size above 4 GiB can be tested
    // with a tiny file.
    e.pack_size_set = e.unp_size_set = true;
    e.pack_size = c.pack;
    e.unp_size = c.unp;
    size_t at = b.entry(e);
    ArchiveReader& r = open_first(b);
    EXPECT_EQ(r.file_entry.full_pack_size, c.pack);
    EXPECT_EQ(r.file_entry.unp_size, c.unp_low);
    EXPECT_EQ(r.file_entry.high_unp_size, c.high_unp);
    EXPECT_EQ(r.file_entry.full_unp_size, c.full_unp);
    // The packed size must enter this sum with its full 64 bits; cut to 32 bits, 0x100000005 would
    // move the walk on by just 5 bytes.
    EXPECT_EQ(r.next_block_pos, int64_t(at + r.file_entry.head_size + c.pack));
  }
}

TEST_F(BlockHeadersTest, WrongChecksumOnAFileBlockIsReportedAndTheHeaderStillReturned) {
  ArchiveBuilder b;
  b.main_header();
  Entry bad("caf\x82.txt", "data");  // 0x82 is an OEM e-acute
  bad.bad_crc = true;
  const size_t at = b.entry(bad);
  b.entry(Entry("next.txt", "more"));
  b.end_block();
  int32_t size = 0;
  ArchiveReader& r = open_first(b, &size);
  EXPECT_GT(size, 0);
  EXPECT_EQ(r.current_block_type, uint32_t(BLOCK_FILE));
  EXPECT_STREQ(r.file_entry.name, "caf\x82.txt");
  EXPECT_TRUE(r.broken_header);
  EXPECT_EQ(exit_code(), 3);
  char ansi[PATH_BUFFER];
  ASSERT_TRUE(oem_to_ansi("caf\x82.txt", ansi, PATH_BUFFER));
  EXPECT_STRNE(ansi, "caf\x82.txt");
  // Reported once, with its offset, although the scan for a comment in front
  // of the first file met it first.
  EXPECT_EQ(errors(), (std::vector<std::string>{corrupt_message(ansi), offset_message(at)}));
  r.seek_to_next();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_STREQ(r.file_entry.name, "next.txt");
  EXPECT_TRUE(r.broken_header);  // never cleared
}

TEST_F(BlockHeadersTest, WrongChecksumOnACommentBlockHidesItsName) {
  ArchiveBuilder b;
  b.main_header();
  Entry cmt = Entry::sub("CMT", "script");
  cmt.bad_crc = true;
  const size_t at = b.entry(cmt);
  b.entry(Entry("a.txt", "x"));
  b.end_block();
  write_bytes("c.tuv", b.bytes);
  ArchiveReader r;
  ASSERT_TRUE(r.open_archive("c.tuv"));
  // The scan in front of the first file met the block under its changed name.
  EXPECT_FALSE(r.has_comment);
  EXPECT_EQ(errors(), (std::vector<std::string>{corrupt_message("CMT- ???"), offset_message(at)}));
  EXPECT_EQ(exit_code(), 3);
  EXPECT_EQ(r.search_sub_block("CMT"), 0);
  EXPECT_STREQ(r.subdata_entry.name, "CMT- ???");
}

TEST_F(BlockHeadersTest, HeadersThatEndTheWalk) {
  struct Case {
    const char* label;
    std::function<void(ArchiveBuilder&)> add;
    std::string message;
    int code;
  };
  Case cases[] = {
      {"head size below 7",
       [](ArchiveBuilder& b) { b.header({0x11, 0x22, 0x74, 0, 0, 5, 0}, true); },
       corrupt_message("???"), 3},
      {"next block wraps to before this one",
       [](ArchiveBuilder& b) {
         Entry e("wrap", "");
         e.flags = 0x0100;
         e.pack_size_set = true;
         e.pack_size = 0xFFFFFFFFFFFFFF00ull;
         b.entry(e);
       },
       corrupt_message("???"), 3},
      {"other block whose data runs past the end",
       [](ArchiveBuilder& b) {
         Bytes h = {0, 0, 0x78};
         put16(h, 0x8000);
         put16(h, 0);
         put32(h, 0xFFFFFFF0u);
         b.header(h);
       },
       "Unexpected end of archive", 1},
      {"file data cut short",
       [](ArchiveBuilder& b) {
         Entry e("cut", "abc");
         e.pack_size_set = true;
         e.pack_size = 1000;
         b.entry(e);
       },
       "Unexpected end of archive", 1},
      {"header cut inside its first seven bytes",
       [](ArchiveBuilder& b) { b.raw("\x12\x34\x74"); },
       "Unexpected end of archive", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    reset_test_host();
    reset_error_state();
    ArchiveBuilder b;
    b.main_header();
    b.entry(Entry("first", "1"));
    c.add(b);
    write_bytes("w.tuv", b.bytes);
    ArchiveReader r;
    ASSERT_TRUE(r.open_archive("w.tuv"));
    int blocks = 0;
    while (r.read_header() > 0 && blocks < 10) {
      blocks++;
      r.seek_to_next();
    }
    EXPECT_LE(blocks, 2);
    EXPECT_EQ(errors(), std::vector<std::string>{c.message});
    EXPECT_EQ(exit_code(), c.code);
    EXPECT_EQ(r.broken_header, c.code == 3);
    // Only an archive that was cut off is said to have ended early.
    EXPECT_EQ(r.options.ended_early, c.code == 1);
  }
  // A walk that simply runs out of blocks says nothing.
  reset_test_host();
  reset_error_state();
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("only", "1"));
  write_bytes("w.tuv", b.bytes);
  ArchiveReader r;
  ASSERT_TRUE(r.open_archive("w.tuv"));
  ASSERT_GT(r.read_header(), 0);
  r.seek_to_next();
  EXPECT_EQ(r.read_header(), 0);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(exit_code(), 0);
  EXPECT_FALSE(r.options.ended_early);
}

TEST_F(BlockHeadersTest, ExtendedTimesWithSubSecondParts) {
  ArchiveBuilder b;
  b.main_header();
  Entry e("t", "");
  // Flag 0x1000 adds the extended times: a 16-bit word with four bits per time, the highest four
  // for mtime, then the parts of each time that is present.
  e.flags = 0x1000;
  // DOS time keeps years from 1980 and seconds in steps of two, so 40 stands for 2020 and 29 for
  // 58 seconds.
  const uint32_t ctime_dos = (40u << 25) | (2u << 21) | (29u << 16) | (23u << 11) | (59u << 5) | 29u;
  const uint32_t arctime_dos = (1u << 25) | (1u << 21) | (1u << 16);
  // mtime 0xD: present, one second more, one byte; ctime 0xB: present, three
  // bytes; atime 0x0: absent; arctime 0x8: present, whole seconds.
  put16(e.ext_time, 0xDB08);
  // The modification time has no DOS time of its own here, since the fixed header fields already
  // hold one; the other times bring theirs in front of their extra bytes.
  put8(e.ext_time, 0x5A);
  put32(e.ext_time, ctime_dos);
  put8(e.ext_time, 0x11);
  put8(e.ext_time, 0x22);
  put8(e.ext_time, 0x33);
  put32(e.ext_time, arctime_dos);
  b.entry(e);
  ArchiveReader& r = open_first(b);
  const FileEntry& f = r.file_entry;
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(f.mtime.year, 2021);
  // The DOS field can hold 56 but not 57, so the odd second comes from the extra bit.
  EXPECT_EQ(f.mtime.second, 57);
  // The fraction has 24 bits and is filled from the top: a single byte 0x5A lands in bits 16 to
  // 23.
  EXPECT_EQ(f.mtime.fraction, 0x5A0000);
  EXPECT_EQ(f.ctime.year, 2020);
  EXPECT_EQ(f.ctime.month, 2);
  EXPECT_EQ(f.ctime.day, 29);
  EXPECT_EQ(f.ctime.hour, 23);
  EXPECT_EQ(f.ctime.minute, 59);
  EXPECT_EQ(f.ctime.second, 58);
  // With three bytes the last one stored is the highest, so 11 22 33 reads as 0x332211.
  EXPECT_EQ(f.ctime.fraction, 0x332211);
  EXPECT_EQ(f.atime.year, 0);
  // The year field of 1 counts from 1980.
  EXPECT_EQ(f.arctime.year, 1981);
  EXPECT_EQ(f.arctime.second, 0);
  EXPECT_EQ(f.arctime.fraction, 0);

  // Two bytes fill bits 8 to 23; without the group bit the DOS time stays.
  ArchiveBuilder b2;
  b2.main_header();
  Entry e2("t", "");
  e2.flags = 0x1000;
  put16(e2.ext_time, 0x0A00);  // ctime 0xA: present, two bytes; mtime absent
  put32(e2.ext_time, ctime_dos);
  put8(e2.ext_time, 0x44);
  put8(e2.ext_time, 0x55);
  b2.entry(e2);
  // Destroys the first reader, so r and f must not be used from here on.
  ArchiveReader& r2 = open_first(b2);
  EXPECT_EQ(r2.file_entry.mtime.second, 56);
  EXPECT_EQ(r2.file_entry.mtime.fraction, 0);
  // Stored as 44 55, the two bytes leave the lowest eight bits of the fraction at 0.
  EXPECT_EQ(r2.file_entry.ctime.fraction, 0x554400);
  EXPECT_TRUE(errors().empty());
}

TEST_F(BlockHeadersTest, OldFileCommentLiesOutsideTheChecksum) {
  ArchiveBuilder b;
  b.main_header();
  Entry e("commented", "x");
  e.flags = 0x0008;
  e.trailing = "an old comment";
  e.trailing_unchecked = true;
  b.entry(e);
  Entry f("not-commented", "x");
  f.trailing = "bytes the reader does not parse";
  f.trailing_unchecked = true;
  const size_t at = b.entry(f);
  ArchiveReader& r = open_first(b);
  EXPECT_TRUE(errors().empty());
  EXPECT_NE(r.last_header_crc, r.file_entry.crc);  // over the whole header
  r.seek_to_next();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_EQ(errors(), (std::vector<std::string>{corrupt_message("not-commented"), offset_message(at)}));
}

TEST_F(BlockHeadersTest, OverLongNameFieldIsCutAndTheFieldsBehindItStayInPlace) {
  ArchiveBuilder b;
  b.main_header();
  Entry e(std::string(5000, 'n'), "x");
  e.flags = 0x0400;
  e.salt = {{11, 12, 13, 14, 15, 16, 17, 18}};
  b.entry(e);
  b.end_block();
  ArchiveReader& r = open_first(b);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(strlen(r.file_entry.name), 1023u);
  EXPECT_TRUE(r.file_entry.name_too_long);  // what is kept is only the start
  EXPECT_EQ(r.file_entry.name_size, 5000);
  EXPECT_EQ(0, memcmp(r.file_entry.salt, e.salt.data(), 8));
  r.seek_to_next();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_EQ(r.current_block_type, uint32_t(BLOCK_END));
}

// A name is too long when its narrow or its wide form does not fit 1023
// characters; a UTF-8 field longer than that may still hold a name that fits.
TEST_F(BlockHeadersTest, NamesThatDoNotFitAreMarkedTooLong) {
  auto packed = [](const std::string& narrow, size_t units) {
    std::string field = narrow + '\0' + '\0';
    for (size_t i = 0; i < units; i++) {
      if (i % 4 == 0) field += '\0';
      field += 'w';
    }
    return field;
  };
  struct Case {
    const char* label;
    std::string field;
    bool unicode;
    bool too_long;
  } cases[] = {
      {"narrow, 1023", std::string(1023, 'n'), false, false},
      {"narrow, 1024", std::string(1024, 'n'), false, true},
      {"UTF-8, 1023", std::string(1023, 'u'), true, false},
      {"UTF-8, 1024", std::string(1024, 'u'), true, true},
      {"packed, 1023 units", packed("short", 1023), true, false},
      {"packed, 1024 units", packed("short", 1024), true, true},
      {"packed, narrow part of 1024", packed(std::string(1024, 'n'), 4), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ArchiveBuilder b;
    b.main_header();
    Entry e(c.field, "x");
    if (c.unicode) e.flags = 0x0200;
    b.entry(e);
    b.end_block();
    ArchiveReader& r = open_first(b);
    EXPECT_EQ(r.file_entry.name_too_long, c.too_long);
  }
}

TEST_F(BlockHeadersTest, SubDataAreaSaltAndNames) {
  ArchiveBuilder b;
  b.main_header();
  Entry stm = Entry::sub("STM", "content");
  // The area has no length field; it is what remains of the header. Here 47 bytes in all, less 32
  // fixed, 3 of the name and 8 of the salt, leave 4.
  stm.subdata = utf16_stream_name();
  stm.flags = 0x0400 | 0x0200;  // a Unicode flag means nothing on sub-data
  stm.salt = {{21, 22, 23, 24, 25, 26, 27, 28}};
  b.entry(stm);
  Entry bare = Entry::sub("ACL", "sd");
  b.entry(bare);
  Entry large = Entry::sub("STM", "x");
  large.flags = 0x0100;  // the area is computed without the 8 size bytes and cut
  // The header is 32 + 8 + 3 + 4 = 47 bytes long, so the computed length is 47 - 32 - 3 = 12, but
  // just 4 bytes remain and the area ends with them.
  large.subdata = "abcd";
  b.entry(large);
  ArchiveReader& r = open_first(b);
  const FileEntry& s = r.subdata_entry;
  EXPECT_EQ(r.current_block_type, uint32_t(BLOCK_SUBDATA));
  EXPECT_STREQ(s.name, "STM");
  EXPECT_EQ(s.name_w[0], 0);
  // Compared by length, because the UTF-16 bytes contain zeros that would end a C string early.
  EXPECT_EQ(std::string(s.subdata.data(), s.subdata.data() + s.subdata.count()), utf16_stream_name());
  EXPECT_EQ(0, memcmp(s.salt, stm.salt.data(), 8));
  r.seek_to_next();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_STREQ(r.subdata_entry.name, "ACL");
  EXPECT_EQ(r.subdata_entry.subdata.count(), 0u);  // nothing carried over
  r.seek_to_next();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_EQ(std::string(r.subdata_entry.subdata.data(),
                        r.subdata_entry.subdata.data() + r.subdata_entry.subdata.count()),
            "abcd");
  EXPECT_TRUE(errors().empty());
}

TEST_F(BlockHeadersTest, FileHeaderFixUps) {
  // From version 29 on in this table, a folder needs the three bits of 0x00E0 together; 0x0040
  // alone is a file. For host systems 6 and 7 the attribute is a foreign file mode and is replaced
  // by 0x10 for a folder or 0x20 for a file, while for system 3 the mode is passed on unchanged.
  struct Case {
    uint8_t unp_ver, host_os;
    uint16_t flags;
    uint32_t attr;
    bool directory;
    uint32_t expected_attr;
  } cases[] = {
      {15, 2, 0, 0x10, true, 0x10},         // old versions: the attribute makes a folder
      {29, 2, 0, 0x10, false, 0x10},        // newer: only the flags do
      {29, 6, 0x00E0, 0x41ED, true, 0x10},  // foreign systems from 6 on
      {29, 7, 0x0040, 0x81A4, false, 0x20},
      {29, 3, 0, 0x81A4, false, 0x81A4},    // 3 to 5 are left to the extractor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.unp_ver) << " " << int(c.host_os) << " " << c.attr);
    ArchiveBuilder b;
    b.main_header();
    Entry e("a/b", "");
    e.unp_ver = c.unp_ver;
    e.host_os = c.host_os;
    e.flags = c.flags;
    e.attr = c.attr;
    b.entry(e);
    ArchiveReader& r = open_first(b);
    EXPECT_EQ(r.file_entry.is_directory(), c.directory);
    EXPECT_EQ(r.file_entry.attr, c.expected_attr);
    // The slash is converted in each case, whatever the host system.
    EXPECT_STREQ(r.file_entry.name, "a\\b");
  }
}

TEST_F(BlockHeadersTest, EndAndOtherBlocks) {
  ArchiveBuilder b;
  b.main_header();
  b.other_block(0x76, "signature");
  b.other_block(0x99);
  // Asks for a data CRC and a volume number, so the end block grows from 7 to 7 + 4 + 2 = 13
  // bytes.
  size_t end_at = b.end_block(0x0001 | 0x0002 | 0x0008, 0x12345678, 7);
  ArchiveReader& r = open_first(b);
  EXPECT_EQ(r.current_block_type, 0x76u);
  // The builder sets 0x8000 on a block with data, and the reader needs it to step over the nine
  // bytes of "signature".
  EXPECT_EQ(r.block.flags, 0x8000);
  r.seek_to_next();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_EQ(r.current_block_type, 0x99u);
  r.seek_to_next();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_EQ(r.current_block_type, uint32_t(BLOCK_END));
  EXPECT_EQ(r.cur_block_pos, int64_t(end_at));
  EXPECT_EQ(r.end_header.flags, 0x000B);
  EXPECT_EQ(r.end_header.data_crc, 0x12345678u);
  EXPECT_EQ(r.end_header.volume_number, 7);
  EXPECT_EQ(r.next_block_pos, int64_t(end_at) + 13);
  EXPECT_TRUE(errors().empty());
}

// The decoder on its own: header bytes in, the record and a status out, with
// no file, no host and no exit code involved.
TEST(DecodeBlockHeader, RecordsAndStatusFromBytesAlone) {
  auto header_at = [](const ArchiveBuilder& b, size_t at) {
    size_t size = size_t(b.bytes[at + 5]) | size_t(b.bytes[at + 6]) << 8;
    return Bytes(b.bytes.begin() + long(at), b.bytes.begin() + long(at + std::max<size_t>(size, 7)));
  };
  ArchiveBuilder b;
  Entry file("dir/f.txt", std::string(300, 'p'));
  file.attr = 0x21;
  file.method = 0x33;
  const Bytes file_header = header_at(b, b.entry(file));
  Bytes damaged_name = file_header;
  damaged_name[32] ^= 0x01;  // the first name byte: 'd' becomes 'e'
  const Bytes long_block = header_at(b, b.other_block(0x78, std::string(1000, 'r')));
  const Bytes end_block = header_at(b, b.end_block(0x0008, 0, 4));
  Bytes bad_size = end_block;
  bad_size[5] = 6;
  // One type byte wrong: a file header that looks like an authenticity
  // block, a sub-data block that looks like an end block; an end block whose
  // flags are damaged; a long block with a wrong type byte and no type
  // under which its checksum holds.
  Bytes file_as_auth = file_header;
  file_as_auth[2] ^= 0x02;
  const Bytes sub_header = header_at(b, b.sub_block("XYZ", std::string(20, 's')));
  Bytes sub_as_end = sub_header;
  sub_as_end[2] ^= 0x01;
  Bytes end_damaged = end_block;
  end_damaged[3] ^= 0x40;
  Bytes long_damaged = long_block;
  long_damaged[2] ^= 0x10;

  struct Case {
    const char* what;
    Bytes bytes;
    size_t size;  // the bytes that arrived
    HeaderStatus status;
    uint32_t type;
    uint64_t data_size;
  } cases[] = {
      {"file header", file_header, file_header.size(), HEADER_OK, BLOCK_FILE, 300},
      {"file header, damaged name", damaged_name, damaged_name.size(), HEADER_CRC_BAD, BLOCK_FILE, 300},
      {"file header cut after its sizes", file_header, 12, HEADER_CRC_BAD, BLOCK_FILE, 300},
      {"long block", long_block, long_block.size(), HEADER_OK, 0x78, 1000},
      {"file header with a damaged type byte", file_as_auth, file_as_auth.size(), HEADER_TYPE_REPAIRED, BLOCK_FILE, 300},
      {"sub-data header with a damaged type byte", sub_as_end, sub_as_end.size(), HEADER_TYPE_REPAIRED, BLOCK_SUBDATA, 20},
      {"end block with damaged flags", end_damaged, end_damaged.size(), HEADER_CRC_BAD, BLOCK_END, 0},
      {"long block of a damaged type", long_damaged, long_damaged.size(), HEADER_CRC_BAD, 0x68, 1000},
      {"end block", end_block, end_block.size(), HEADER_OK, BLOCK_END, 0},
      {"head size below the prefix", bad_size, bad_size.size(), HEADER_BAD_SIZE, 0, 0},
      {"prefix cut short", end_block, 6, HEADER_CUT_SHORT, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockHeader block{};
    MainHeader main_header{};
    auto file_entry = std::make_unique<FileEntry>();
    auto subdata_entry = std::make_unique<FileEntry>();
    EndHeader end_header{};
    DecodedHeader decoded;
    HeaderStatus status = decode_block_header(
        c.bytes.data(), c.size, {&block, &main_header, file_entry.get(), subdata_entry.get(), &end_header}, &decoded);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(decoded.type, c.type);
    EXPECT_EQ(decoded.data_size, c.data_size);
    if (status != HEADER_BAD_SIZE && status != HEADER_CUT_SHORT) {
      EXPECT_EQ(decoded.header_crc, header_checksum(c.bytes.data(), c.size));
      EXPECT_EQ(block.type, c.type);
    }
  }

  // What each record holds.
  BlockHeader block{};
  MainHeader main_header{};
  auto entry = std::make_unique<FileEntry>();
  auto unused = std::make_unique<FileEntry>();
  EndHeader end_header{};
  DecodedHeader decoded;
  const HeaderRecords records = {&block, &main_header, entry.get(), unused.get(), &end_header};
  ASSERT_EQ(decode_block_header(file_header.data(), file_header.size(), records, &decoded), HEADER_OK);
  EXPECT_STREQ(entry->name, "dir\\f.txt");
  EXPECT_EQ(entry->attr, 0x21u);
  EXPECT_EQ(entry->method, 0x33);
  EXPECT_EQ(entry->full_unp_size, 300u);
  ASSERT_EQ(decode_block_header(damaged_name.data(), damaged_name.size(), records, &decoded), HEADER_CRC_BAD);
  EXPECT_STREQ(entry->name, "eir\\f.txt") << "a damaged header is decoded all the same";
  // Fields beyond the bytes that arrived read as zero.
  ASSERT_EQ(decode_block_header(file_header.data(), 12, records, &decoded), HEADER_CRC_BAD);
  EXPECT_EQ(entry->attr, 0u);
  EXPECT_STREQ(entry->name, "");
  ASSERT_EQ(decode_block_header(end_block.data(), end_block.size(), records, &decoded), HEADER_OK);
  EXPECT_EQ(end_header.volume_number, 4);
  // A header read under its real type is decoded as that type, whose
  // checksum its bytes fail all the same.
  ASSERT_EQ(decode_block_header(file_as_auth.data(), file_as_auth.size(), records, &decoded), HEADER_TYPE_REPAIRED);
  EXPECT_STREQ(entry->name, "dir\\f.txt");
  EXPECT_EQ(entry->type, uint32_t(BLOCK_FILE));
  EXPECT_NE(decoded.header_crc, entry->crc);
}
