// Comments and sub-data: stored, compressed (a hand-written LZ stream),
// UTF-16 and encrypted comments, where a comment is found and where not,
// failures (data CRC, header checksum, method, version, missing password),
// and sub-data decoded into a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "archive/archive_reader.h"
#include "archive/sub_data.h"
#include "platform/error_state.h"
#include "support/archive_builder.h"
#include "unit/unpack/stream_builder.h"

using namespace archive_test;

namespace {

// Builds small archives in memory, writes each one to disk and compares what get_comment or
// read_sub_data delivers with the text that went in. comment_of folds the whole outcome into one
// string, with bracketed markers for the failures, so a table of cases needs a single comparison.
// The tests that call read_sub_data directly first place the reader on a block header with
// search_sub_block or read_header, because the call works on the block the reader has just read.
// Messages and the exit code accumulate outside the reader, so a test that expects different codes
// in turn resets them in between.
class SubDataTest : public ArchiveTest {
protected:
  // The comment of the archive as the comment pass gets it, or "<none>".
  std::string comment_of(const ArchiveBuilder& b, ReaderOptions* options = nullptr) {
    // Each call replaces the same file and leaves it on disk, which lets a test open "c.tuv" again
    // for a second look at the same archive.
    write_bytes("c.tuv", b.bytes);
    ArchiveReader reader(options);
    if (!reader.open_archive("c.tuv")) return "<not an archive>";
    GrowArray<uint8_t> text;
    if (!get_comment(reader, text)) return text.count() ? "<data on failure>" : "<none>";
    EXPECT_EQ(reader.position(), int64_t(reader.sfx_size) + 20);  // the position is given back
    return std::string(text.data(), text.data() + text.count());
  }
};

std::string as_string(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// "abcabcabc-end" as an LZ stream: literals, one long match, literals.
std::string compressed_text() {
  stream_builder::StreamWriter s;
  s.header(stream_builder::flat_lengths());
  s.literals("abc");
  // The length 6 exceeds the distance 3, so the match reads bytes it has just written itself:
  // "abc" grows to "abcabcabc", and the four literals after it make 13 bytes.
  s.long_match(6, 3);
  s.literals("-end");
  s.end_file();
  return as_string(s.finish());
}

Entry comment_entry(const std::string& text) { return Entry::sub("CMT", text); }

}  // namespace

TEST_F(SubDataTest, StoredAndCompressedComments) {
  {
    ArchiveBuilder b;
    b.main_header();
    b.entry(comment_entry("0123456789"));
    b.entry(Entry("a", "x"));
    EXPECT_EQ(comment_of(b), "0123456789");
  }
  {
    // Leading bytes in front of the archive shift its start, so the position check in comment_of
    // has to hold relative to sfx_size and not just for 0.
    ArchiveBuilder b(1500);
    b.main_header();
    Entry cmt = comment_entry(compressed_text());
    cmt.method = 0x33;
    // Size and CRC describe the 13 decoded bytes, not the stream that is stored, so both are given
    // explicitly.
    cmt.unp_size_set = true;
    cmt.unp_size = 13;
    cmt.crc_set = true;
    cmt.crc = crc_of("abcabcabc-end");
    b.entry(cmt);
    b.entry(Entry("a", "x"));
    EXPECT_EQ(comment_of(b), "abcabcabc-end");
  }
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(exit_code(), 0);
}

// A block whose data ends before its stated size but whose CRC matches what
// was produced: the result is those bytes, not the claimed size with an
// unwritten tail.
TEST_F(SubDataTest, DataShorterThanItsStatedSizeGivesOnlyWhatWasProduced) {
  // `stored` goes into the block as its data, `produced` is what has to come out of it.
  struct Case {
    const char* label;
    uint8_t method;
    std::string stored;
    std::string produced;
  } cases[] = {
      {"stored", 0x30, "0123456789", "0123456789"},
      {"compressed", 0x33, compressed_text(), "abcabcabc-end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ArchiveBuilder b;
    b.main_header();
    Entry cmt = comment_entry(c.stored);
    cmt.method = c.method;
    cmt.unp_size_set = true;
    // Far above the 10 and 13 bytes that the two cases yield, so a count taken from the header
    // would show at once.
    cmt.unp_size = 5000;
    cmt.crc_set = true;
    // With a CRC over the bytes really produced the data check passes, which leaves the stated
    // size as the only thing wrong.
    cmt.crc = crc_of(c.produced);
    b.entry(cmt);
    b.entry(Entry("a", "x"));
    EXPECT_EQ(comment_of(b), c.produced);

    // The same block once more through read_sub_data itself, so the count is checked without
    // get_comment in between.
    ArchiveReader reader;
    ASSERT_TRUE(reader.open_archive("c.tuv"));
    ASSERT_GT(reader.search_sub_block("CMT"), 0);
    GrowArray<uint8_t> data;
    ASSERT_TRUE(read_sub_data(reader, &data, nullptr));
    EXPECT_EQ(std::string(data.data(), data.data() + data.count()), c.produced);
  }
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(exit_code(), 0);
}

// The compressed blocks of one archive are decoded one after the other by the
// reader's one decoder, made for the first of them: a stored block needs
// none, and the second compressed block starts a stream of its own in the
// same window.
TEST_F(SubDataTest, CompressedBlocksOfAnArchiveShareOneDecoder) {
  stream_builder::StreamWriter s;
  s.header(stream_builder::flat_lengths());
  s.literals("0123");
  s.long_match(8, 4);
  s.literals("!");
  s.end_file();
  const std::string second = as_string(s.finish());
  struct Block {
    uint8_t method;
    std::string stored;
    std::string produced;
  } blocks[] = {
      {0x30, "stored", "stored"},
      {0x33, compressed_text(), "abcabcabc-end"},
      {0x35, second, "012301230123!"},
  };
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("a", "x"));
  for (const Block& block : blocks) {
    Entry acl = Entry::sub("ACL", block.stored);
    acl.method = block.method;
    acl.unp_size_set = true;
    acl.unp_size = uint32_t(block.produced.size());
    acl.crc_set = true;
    acl.crc = crc_of(block.produced);
    b.entry(acl);
  }
  write_bytes("s.tuv", b.bytes);

  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive("s.tuv"));
  const LzDecoder* first = nullptr;
  for (const Block& block : blocks) {
    SCOPED_TRACE(block.produced);
    ASSERT_GT(reader.search_sub_block("ACL"), 0);
    GrowArray<uint8_t> data;
    ASSERT_TRUE(read_sub_data(reader, &data, nullptr));
    EXPECT_EQ(std::string(data.data(), data.data() + data.count()), block.produced);
    if (block.method == 0x30 && !first) EXPECT_EQ(reader.subdata_decoder.lz, nullptr);
    if (block.method != 0x30 && !first) first = reader.subdata_decoder.lz;
    EXPECT_EQ(reader.subdata_decoder.lz, first);
    reader.seek_to_next();
  }
  EXPECT_NE(first, nullptr);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(SubDataTest, Utf16CommentIsConvertedAndAnOddByteIgnored) {
  ArchiveBuilder b;
  b.main_header();
  // The explicit length 7 is needed because the literal holds zero bytes: 41 00, E9 00 and 5A 00
  // are three little-endian units, and 21 is half of a fourth.
  Entry cmt = comment_entry(std::string("A\0\xE9\0Z\0!", 7));  // "AéZ" and a stray byte
  // Without this attribute value the same bytes would be an ordinary narrow comment.
  cmt.attr = 0x0001;
  b.entry(cmt);
  b.entry(Entry("a", "x"));
#ifdef _WIN32
  EXPECT_EQ(comment_of(b), "A\xE9Z");  // the ANSI code page 1252
#else
  EXPECT_EQ(comment_of(b), "A\xC3\xA9Z");  // UTF-8
#endif
}

TEST_F(SubDataTest, WhereACommentIsFound) {
  struct Case {
    const char* label;
    std::function<void(ArchiveBuilder&)> build;
    std::string expected;
  };
  Case cases[] = {
      {"no comment",
       [](ArchiveBuilder& b) {
         b.main_header();
         b.entry(Entry("a", "x"));
       },
       "<none>"},
      {"behind other sub-data",
       [](ArchiveBuilder& b) {
         b.main_header();
         b.entry(Entry::sub("ACL", "sd"));
         b.entry(Entry::sub("STM", "stream"));
         b.entry(comment_entry("script"));
         b.entry(Entry("a", "x"));
       },
       "script"},
      {"only behind the first file",
       [](ArchiveBuilder& b) {
         b.main_header();
         b.entry(Entry("a", "x"));
         // The block itself is intact; the search must not go past a file entry to reach it.
         b.entry(comment_entry("script"));
       },
       "<none>"},
      {"old form is not decoded",
       [](ArchiveBuilder& b) {
         b.main_header(0x0002);
         b.other_block(0x75, "old comment");
         b.entry(Entry("a", "x"));
       },
       "<none>"},
      {"empty comment",
       [](ArchiveBuilder& b) {
         b.main_header();
         // No bytes come out, so an empty comment counts as no comment.
         b.entry(comment_entry(""));
       },
       "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ArchiveBuilder b;
    c.build(b);
    EXPECT_EQ(comment_of(b), c.expected);
  }
  // Nothing is reset between the cases, so this covers all of them: finding no comment is not an
  // error.
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(SubDataTest, CommentFailures) {
  struct Case {
    const char* label;
    // Spoils one aspect of an otherwise valid stored comment.
    std::function<void(Entry&)> change;
    // The expected exit code is 3 where the data or the stated size is wrong, and 0 where the
    // method, the version or the missing password only makes the comment unreadable.
    int code;
  };
  Case cases[] = {
      {"data CRC", [](Entry& e) {
         e.crc_set = true;
         e.crc = 0x1234;
       }, 3},
      {"damaged compressed data",
       [](Entry& e) {
         e.method = 0x33;
         e.data = std::string("\x80\xFF\x13garbage", 10);
       },
       3},
      // A stated size that its packed data cannot hold is a damaged header,
      // not a request for 4 GB of memory.
      {"stored size beyond any expansion",
       [](Entry& e) {
         e.unp_size_set = true;
         e.unp_size = 0xFFFFFFF0;
       },
       3},
      {"compressed size beyond any expansion",
       [](Entry& e) {
         e.method = 0x33;
         e.unp_size_set = true;
         e.unp_size = 0xFFFFFFF0;
       },
       3},
      {"unknown method", [](Entry& e) { e.method = 0x36; }, 0},
      {"version above 36", [](Entry& e) { e.unp_ver = 37; }, 0},
      {"encrypted without a password", [](Entry& e) { e.flags |= 0x0004; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Cases that expect 0 follow cases that leave 3 behind, so each one needs a fresh state.
    reset_test_host();
    reset_error_state();
    ArchiveBuilder b;
    b.main_header();
    Entry cmt = comment_entry("the script");
    c.change(cmt);
    b.entry(cmt);
    b.entry(Entry("a", "x"));
    EXPECT_EQ(comment_of(b), "<none>");
    EXPECT_EQ(exit_code(), c.code);
    EXPECT_TRUE(errors().empty());  // these ids have no text
    EXPECT_EQ(test_host().password_prompts, 0);
  }
}

TEST_F(SubDataTest, CommentBlockWithAWrongHeaderChecksum) {
  ArchiveBuilder b;
  b.main_header();  // no comment flag: only the scan could find it
  Entry cmt = comment_entry("script");
  cmt.bad_crc = true;
  b.entry(cmt);
  b.entry(Entry("a", "x"));
  EXPECT_EQ(comment_of(b), "<none>");

  // Read directly, the block's data is refused with exit code 3.
  write_bytes("c.tuv", b.bytes);
  reset_error_state();
  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive("c.tuv"));
  ASSERT_GT(reader.read_header(), 0);
  EXPECT_EQ(exit_code(), 3);  // the damaged header itself
  GrowArray<uint8_t> data;
  EXPECT_FALSE(read_sub_data(reader, &data, nullptr));
  EXPECT_EQ(exit_code(), 3);
  EXPECT_EQ(data.count(), 0u);
}

TEST_F(SubDataTest, EncryptedCommentNeedsThePasswordInTheOptions) {
  const uint8_t salt[8] = {5, 4, 3, 2, 1, 0, 9, 8};
  const std::string text = "encrypted script";
  // One version on each side of the switch at 36 that is passed to encrypt.
  for (int version : {29, 36}) {
    SCOPED_TRACE(version);
    ArchiveBuilder b;
    b.main_header();
    Entry cmt = comment_entry(encrypt(text, "pass word", salt, version >= 36));
    cmt.flags = 0x0004 | 0x0400;
    std::copy(salt, salt + 8, cmt.salt.begin());
    cmt.unp_ver = uint8_t(version);
    cmt.unp_size_set = true;
    // Size and CRC are those of the plain text, so a wrong password shows up as a data CRC
    // failure.
    cmt.unp_size = text.size();
    cmt.crc_set = true;
    cmt.crc = crc_of(text);
    b.entry(cmt);
    b.entry(Entry("a", "x"));

    EXPECT_EQ(comment_of(b), "<none>");  // the comment pass has no password
    ReaderOptions options;
    strcpy(options.password, "pass word");
    EXPECT_EQ(comment_of(b, &options), text);
    // One letter in another case gives another key; the garbage it decrypts to must be reported
    // with code 3 and not returned as a comment.
    strcpy(options.password, "Pass word");
    EXPECT_EQ(comment_of(b, &options), "<none>");
    EXPECT_EQ(exit_code(), 3);
    reset_error_state();
  }
  EXPECT_EQ(test_host().password_prompts, 0);
}

TEST_F(SubDataTest, SubDataIntoAFileAndEmptySubData) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("a", "x"));
  Entry stm = Entry::sub("STM", "stream content");
  // These four bytes belong to the block's header. They must not turn up in the file, which
  // receives only "stream content".
  stm.subdata = std::string(":\0s\0", 4);
  b.entry(stm);
  b.entry(Entry::sub("ACL", ""));
  write_bytes("s.tuv", b.bytes);

  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive("s.tuv"));
  ASSERT_GT(reader.search_sub_block("STM"), 0);
  {
    FileHandle out;
    ASSERT_TRUE(out.create("stream.out", nullptr));
    // Exactly one destination is passed: here the file, in the other calls the array.
    EXPECT_TRUE(read_sub_data(reader, nullptr, &out));
    EXPECT_EQ(reader.position(), reader.next_block_pos);  // behind the block's data
    out.close();
  }
  EXPECT_EQ(read_file("stream.out"), "stream content");

  reader.seek_to_next();
  ASSERT_GT(reader.read_header(), 0);
  GrowArray<uint8_t> data;
  // One element put in beforehand tells an untouched array from one that was cleared.
  data.push(42);
  EXPECT_TRUE(read_sub_data(reader, &data, nullptr));
  EXPECT_EQ(data.count(), 1u);  // nothing to decode: left as it was
  EXPECT_TRUE(errors().empty());
}

// A listing takes at most the first bytes of a comment: a comment that states
// and holds megabytes gives its head, in a block no larger than the limit,
// and its stated size; one within the limit is read whole and checked.
TEST_F(SubDataTest, CommentHeadHoldsNoMoreThanItsLimit) {
  constexpr size_t LIMIT = 64 * 1024;
  constexpr size_t BIG = 3 * 1024 * 1024 + 5;
  std::string big_text;
  for (size_t i = 0; big_text.size() < BIG; i++) big_text += "line " + std::to_string(i) + "\n";
  big_text.resize(BIG);
  // The same size as a hand-written LZ stream: one literal and long matches.
  stream_builder::StreamWriter s;
  s.header(stream_builder::flat_lengths());
  s.literal('z');
  for (size_t made = 1; made < BIG;) {
    uint32_t length = uint32_t(std::min<size_t>(258, BIG - made));
    if (length < 3) {
      s.literal('z');
      made++;
      continue;
    }
    s.long_match(length, 1);
    made += length;
  }
  s.end_file();
  Entry compressed = comment_entry(as_string(s.finish()));
  compressed.method = 0x33;
  compressed.unp_size_set = true;
  compressed.unp_size = BIG;
  compressed.crc_set = true;
  compressed.crc = crc_of(std::string(BIG, 'z'));
  Entry utf16 = comment_entry(utf16le(std::u16string(BIG / 2, u'w')));
  utf16.attr = 0x0001;
  Entry damaged_small = comment_entry("short");
  damaged_small.crc_set = true;
  damaged_small.crc = 1;

  struct Case {
    const char* label;
    Entry entry;
    std::string want;  // "<none>": no text
    uint64_t stated;
    int code;
  } cases[] = {
      {"stored, megabytes", comment_entry(big_text), big_text.substr(0, LIMIT), BIG, 0},
      {"compressed, megabytes", compressed, std::string(LIMIT, 'z'), BIG, 0},
      {"UTF-16, megabytes", utf16, std::string(LIMIT / 2, 'w'), BIG / 2 * 2, 0},
      {"within the limit", comment_entry("script"), "script", 6, 0},
      {"within the limit, wrong CRC", damaged_small, "<none>", 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    reset_test_host();
    reset_error_state();
    ArchiveBuilder b;
    b.main_header();
    b.entry(c.entry);
    b.entry(Entry("a", "x"));
    write_bytes("c.tuv", b.bytes);
    ArchiveReader reader;
    ASSERT_TRUE(reader.open_archive("c.tuv"));
    GrowArray<uint8_t> text;
    uint64_t stated = 0;
    const bool found = get_comment_head(reader, text, LIMIT, &stated);
    EXPECT_EQ(found ? std::string(text.data(), text.data() + text.count()) : "<none>", c.want);
    EXPECT_EQ(stated, c.stated);
    EXPECT_EQ(exit_code(), c.code);
    // The UTF-16 head is converted in a block of its own size.
    EXPECT_LE(text.capacity(), (c.entry.attr & 1) ? 2 * LIMIT + 1 : LIMIT);
    EXPECT_EQ(reader.position(), int64_t(reader.sfx_size) + 20);
  }
}
