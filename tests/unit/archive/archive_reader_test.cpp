// Opening archives: the marker inside any file and the limits of its search
// window, the main-header check in the comment pass versus the extraction pass,
// the comment scan in front of the first file, the encryption-version limit,
// block searches and saved positions.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive_reader.h"
#include "platform/error_state.h"
#include "support/archive_builder.h"

using namespace archive_test;

namespace {

// Adds nothing to ArchiveTest; the separate type gives these tests their own suite name.
class ArchiveReaderTest : public ArchiveTest {};

// A small archive: main header, one stored file "a.txt", end block.
Bytes small_archive(size_t stub = 0, uint8_t fill = 'x', const char* file_name = "a.txt") {
  // The builder puts the stub, filled with the given byte, in front of the marker, so the marker
  // starts at offset stub.
  ArchiveBuilder b(stub, fill);
  b.main_header();
  b.entry(Entry(file_name, "hello"));
  b.end_block();
  return b.bytes;
}

// A module in front of the archive whose bytes keep offering the marker's
// first byte and near-misses of the marker.
Bytes with_decoy_stub(size_t stub) {
  Bytes bytes(stub);
  const char decoy[] = "Tuv!\x1A\x07X";
  // The modulus 7 leaves out the string's terminator, so the pattern repeats every 7 bytes. A stub
  // of 3 ends in "Tuv" right before the real marker, and a stub of 7 holds one whole near-miss.
  for (size_t i = 0; i < stub; i++) bytes[i] = uint8_t(decoy[i % 7]);
  Bytes archive = small_archive();
  bytes.insert(bytes.end(), archive.begin(), archive.end());
  return bytes;
}

}  // namespace

TEST_F(ArchiveReaderTest, MarkerIsFoundOnlyInsideTheSearchWindow) {
  // The rows stand on both sides of each limit: a marker at 0 is found, at 1 to 6 it is not, and
  // from 7 on it is found again. 0x7FFF0 is the last offset accepted and 0x7FFF1 the first one
  // refused.
  struct Case {
    size_t offset;
    bool found;
  } cases[] = {
      {0, true},       {1, false},       {3, false},      {6, false},
      {7, true},       {100864, true},   {0x7FFF0, true}, {0x7FFF1, false},
      {0x80000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // The host's record and the error state outlive one round of the loop; without these resets,
    // the message of a refused offset would still be there in the next round.
    reset_test_host();
    reset_error_state();
    write_bytes("a.exe", with_decoy_stub(c.offset));
    ArchiveReader reader;
    EXPECT_EQ(reader.open_archive("a.exe"), c.found);
    if (c.found) {
      // sfx_size is the number of bytes in front of the marker.
      EXPECT_EQ(reader.sfx_size, c.offset);
      EXPECT_TRUE(errors().empty());
      ASSERT_GT(reader.read_header(), 0);
      EXPECT_EQ(reader.current_block_type, uint32_t(BLOCK_FILE));
      EXPECT_STREQ(reader.file_entry.name, "a.txt");
      // 7 marker bytes and a main header of 13 bytes lie before the first file, so a stub of 7
      // puts it at 27.
      EXPECT_EQ(reader.cur_block_pos, int64_t(c.offset) + 20);
    } else {
      // A refused file is closed again by open_archive itself.
      EXPECT_FALSE(reader.is_open());
      EXPECT_EQ(errors(), std::vector<std::string>{"The archive is either in unknown format or damaged"});
    }
  }
}

TEST_F(ArchiveReaderTest, FirstMarkerWins) {
  Bytes first = small_archive(4000, 0, "first");
  Bytes second = small_archive(0, 0, "second");
  // The second archive, marker included, follows the end block of the first; the different file
  // names show which of the two was read.
  first.insert(first.end(), second.begin(), second.end());
  write_bytes("two.exe", first);
  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive("two.exe"));
  EXPECT_EQ(reader.sfx_size, 4000u);
  ASSERT_GT(reader.read_header(), 0);
  EXPECT_STREQ(reader.file_entry.name, "first");
}

TEST_F(ArchiveReaderTest, ShortFilesAndMarkerOnlyFiles) {
  // Fewer than 7 bytes: no archive, and is_archive itself says nothing.
  write_bytes("short", Bytes(MARKER_BYTES, MARKER_BYTES + 5));
  {
    ArchiveReader reader;
    // open is used here instead of open_archive, which would log the unknown-format error itself
    // and hide that is_archive stays silent.
    ASSERT_TRUE(reader.open("short", nullptr));
    EXPECT_FALSE(reader.is_archive(true));
    EXPECT_TRUE(errors().empty());
  }
  // The marker and nothing else, at the start or behind a module: an archive
  // without blocks, read to its end without any complaint.
  for (size_t stub : {size_t(0), size_t(300)}) {
    SCOPED_TRACE(stub);
    // The constructor alone already writes the stub and the marker, so no further builder call is
    // needed.
    ArchiveBuilder b(stub, 'M');
    write_bytes("marker", b.bytes);
    ArchiveReader reader;
    ASSERT_TRUE(reader.open_archive("marker"));
    EXPECT_EQ(reader.sfx_size, stub);
    EXPECT_EQ(reader.read_header(), 0);
    // Reading again at the end must give 0 once more, still without a message.
    EXPECT_EQ(reader.read_header(), 0);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(exit_code(), 0);
  }
}

TEST_F(ArchiveReaderTest, DamagedMainHeaderFailsTheCommentPassButNotTheExtractionPass) {
  ArchiveBuilder b(2000);
  b.main_header(0, -1, /*bad_crc=*/true);
  b.entry(Entry("a.txt", "hello"));
  b.end_block();
  write_bytes("damaged.exe", b.bytes);

  {
    ArchiveReader reader;
    // open_archive refuses the file over the bad checksum and logs two lines: the specific cause,
    // then the general refusal.
    EXPECT_FALSE(reader.open_archive("damaged.exe"));
    EXPECT_FALSE(reader.is_open());
    EXPECT_EQ(errors(), (std::vector<std::string>{"The archive header is corrupt",
                                                  "The archive is either in unknown format or damaged"}));
  }
  // Clears the two lines from the first pass, so that the next check sees only what the second
  // pass logs.
  reset_test_host();
  {
    ArchiveReader reader;
    ASSERT_TRUE(reader.open("damaged.exe", nullptr));
    // Opened in these two steps, the same damage is reported but tolerated, and the file behind
    // the main header can still be read.
    EXPECT_TRUE(reader.is_archive(true));
    EXPECT_EQ(errors(), std::vector<std::string>{"The archive header is corrupt"});
    ASSERT_GT(reader.read_header(), 0);
    EXPECT_STREQ(reader.file_entry.name, "a.txt");
  }
}

TEST_F(ArchiveReaderTest, MainHeaderFlagsAndCommentScan) {
  struct Case {
    const char* label;
    uint16_t main_flags;
    bool cmt_in_front;    // a "CMT" block behind other sub-data, before the first file
    bool cmt_behind;      // a "CMT" block only behind the first file
    bool has_comment, solid;
  } cases[] = {
      {"plain", 0, false, false, false, false},
      {"solid", 0x0008, false, false, false, true},
      {"comment flag", 0x0002, false, false, true, false},
      {"cmt in front", 0, true, false, true, false},
      {"cmt behind the first file", 0, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ArchiveBuilder b;
    b.main_header(c.main_flags);
    // Present in every case, so the comment scan has to pass over sub-data of another name before
    // it can meet "CMT".
    b.entry(Entry::sub("ACL", "sd"));
    if (c.cmt_in_front) b.entry(Entry::sub("CMT", "script"));
    // entry returns the offset of the block it wrote, which is compared with cur_block_pos at the
    // end.
    size_t first_file = b.entry(Entry("a.txt", "hello"));
    // The scan ends at the first file, so a comment block placed here must leave has_comment
    // false.
    if (c.cmt_behind) b.entry(Entry::sub("CMT", "script"));
    b.end_block();
    write_bytes("flags.tuv", b.bytes);

    ArchiveReader reader;
    ASSERT_TRUE(reader.open_archive("flags.tuv"));
    EXPECT_EQ(reader.has_comment, c.has_comment);
    EXPECT_EQ(reader.solid, c.solid);
    EXPECT_FALSE(reader.encrypted_headers);
    // The scan leaves the reader as it was after the main header.
    EXPECT_EQ(reader.cur_block_pos, 7);
    // The main header starts at 7 and takes 13 bytes, which puts the next block at 20.
    EXPECT_EQ(reader.next_block_pos, 20);
    EXPECT_EQ(reader.position(), 20);
    ASSERT_GT(reader.read_header(), 0);
    EXPECT_EQ(reader.current_block_type, uint32_t(BLOCK_SUBDATA));
    EXPECT_STREQ(reader.subdata_entry.name, "ACL");
    // Moves on from the "ACL" block; the search starts at the current position and, in the "cmt in
    // front" case, passes the "CMT" block on its way to the file.
    reader.seek_to_next();
    EXPECT_GT(reader.search_block(BLOCK_FILE), 0);
    EXPECT_EQ(reader.cur_block_pos, int64_t(first_file));
  }
}

TEST_F(ArchiveReaderTest, EncryptionVersionAbove36IsRefusedWithAWarning) {
  // 36 is the highest version accepted and 37 the first one refused; 29 and 200 lie well to either
  // side.
  for (int version : {29, 36, 37, 200}) {
    SCOPED_TRACE(version);
    reset_test_host();
    reset_error_state();
    ArchiveBuilder b;
    b.main_header(0, version);
    b.entry(Entry("a.txt", "hello"));
    write_bytes("v.tuv", b.bytes);
    ArchiveReader reader;
    ASSERT_TRUE(reader.open("v.tuv", nullptr));
    EXPECT_EQ(reader.is_archive(false), version <= 36);
    // The version is stored even when the archive is refused because of it.
    EXPECT_EQ(reader.main_header.encrypt_version, version);
    // One byte more than the 13 of a main header without a version, so the first file starts at 7
    // + 14 = 21.
    EXPECT_EQ(reader.main_header.head_size, 14);
    // The refusal raises the exit code to 1 but logs no error line, as the next check shows.
    EXPECT_EQ(exit_code(), version <= 36 ? 0 : 1);
    EXPECT_TRUE(errors().empty());
    if (version <= 36) {
      ASSERT_GT(reader.read_header(), 0);
      EXPECT_EQ(reader.cur_block_pos, 21);
    }
  }
}

TEST_F(ArchiveReaderTest, SearchesStopAtTheEndBlockAndGiveThePumpATurn) {
  ArchiveBuilder b;
  b.main_header();
  // Odd blocks carry data and even ones none, so the walk has to step correctly over both kinds.
  for (int i = 0; i < 300; i++) b.other_block(0x78, i % 2 ? "data" : "");
  b.entry(Entry::sub("STM", "stream"));
  b.entry(Entry("a.txt", "hello"));
  b.entry(Entry("b.txt", "world"));
  b.end_block();
  // Lies behind the end block, where a search for files must not reach it.
  b.entry(Entry("behind-the-end", "x"));
  write_bytes("many.tuv", b.bytes);

  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive("many.tuv"));
  int pumps_before = test_host().pumps;
  ASSERT_GT(reader.search_block(BLOCK_FILE), 0);
  EXPECT_STREQ(reader.file_entry.name, "a.txt");
  // a.txt is the 302nd header read: 300 other blocks, the "STM" block, then the file. The next
  // turn would come only at 384.
  EXPECT_EQ(test_host().pumps - pumps_before, 2);  // at blocks 128 and 256
  // After a header is read, the position is at the block's data, so the reader must be moved past
  // that data before the next search.
  reader.seek_to_next();
  ASSERT_GT(reader.search_block(BLOCK_FILE), 0);
  EXPECT_STREQ(reader.file_entry.name, "b.txt");
  reader.seek_to_next();
  EXPECT_EQ(reader.search_block(BLOCK_FILE), 0);  // the end block stops it
  EXPECT_EQ(reader.current_block_type, uint32_t(BLOCK_END));

  // An end block is found when it is what is searched for.
  reader.seek(20, SEEK_FROM_START);
  EXPECT_GT(reader.search_block(BLOCK_END), 0);

  reader.seek(20, SEEK_FROM_START);
  ASSERT_GT(reader.search_sub_block("STM"), 0);
  EXPECT_STREQ(reader.subdata_entry.name, "STM");
  // Searches run forward from the current position. Without going back to 20, the "STM" block
  // would already be passed and the 0 below would prove nothing about case.
  reader.seek(20, SEEK_FROM_START);
  EXPECT_EQ(reader.search_sub_block("stm"), 0);  // names compare case-sensitively
  EXPECT_TRUE(errors().empty());
}

TEST_F(ArchiveReaderTest, SavedPositionIsNotRestoredAcrossACloseAndReopen) {
  write_bytes("s.tuv", small_archive());
  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive("s.tuv"));
  reader.seek(3, SEEK_FROM_START);
  // Holds position 3, which restore brings back because the file stayed open in between.
  SavedPosition kept(reader);
  reader.seek(10, SEEK_FROM_START);
  kept.restore();
  EXPECT_EQ(reader.position(), 3);

  // Saved at position 3 as well, but the file is closed and opened again before the restore. The
  // final 12 shows that the old position was not applied to the new opening, even though it is the
  // same file.
  SavedPosition lost(reader);
  reader.close();
  ASSERT_TRUE(reader.open("s.tuv", nullptr));
  reader.seek(12, SEEK_FROM_START);
  lost.restore();
  EXPECT_EQ(reader.position(), 12);
}

TEST_F(ArchiveReaderTest, OpenFailuresAreReported) {
  ArchiveReader reader;
  // The message contains the name exactly as it was passed in.
  EXPECT_FALSE(reader.open_archive("missing.tuv"));
  EXPECT_EQ(errors(), std::vector<std::string>{"Cannot open missing.tuv"});
}

TEST_F(ArchiveReaderTest, RequireArchiveStopsTheRunOnAFileThatIsNoArchive) {
  write_bytes("plain.txt", Bytes(5000, 'q'));
  ArchiveReader reader;
  // Opening does not look at the content, so a file of 5000 equal bytes opens normally and only
  // require_archive turns it down.
  ASSERT_TRUE(reader.open("plain.txt", nullptr));
  EXPECT_FALSE(reader.require_archive(true));
  // The stop is kept in the reader's failure field and control returns to the caller, which has to
  // check the result.
  EXPECT_EQ(reader.failure, STATUS_FATAL);
  EXPECT_EQ(errors(), std::vector<std::string>{"The archive is either in unknown format or damaged"});
  EXPECT_EQ(reader.read_header(), 0);  // a stopped reader gives nothing more
  // The read after the stop must not log a second message.
  EXPECT_EQ(errors().size(), 1u);
}
