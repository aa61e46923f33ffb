// Volumes: next-volume names under both schemes, the split file read through
// the pipeline across volumes (stored and compressed), the packed CRC of each
// part, a missing volume with the prompt, the old-scheme fallback, the switch
// at an end block, a continuation that is not there, split sub-data.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/sub_data.h"
#include "archive/volumes.h"
#include "archive/data_pipeline.h"
#include "platform/error_state.h"
#include "support/archive_builder.h"
#include "unit/unpack/stream_builder.h"
#include "unpack/lz_decoder.h"

using namespace archive_test;

namespace {

// Writes sets of volumes to disk and reads one split entry back, so that the change to the next
// volume happens inside the pipeline's own reads while the copy loop or the decoder is asking for
// more data. write_split cuts the packed bytes into parts as SplitOptions describes, and
// read_split sets up reader and pipeline, runs the data into memory and keeps the reader's final
// state in the fixture's last_ members. Other tests call switch_volume or get_comment on a reader
// directly. The name tests need no files: next_volume_name rewrites the caller's PATH_BUFFER array
// in place.
std::string next_name(const std::string& name, bool old_scheme) {
  char buffer[PATH_BUFFER];
  strcpy(buffer, name.c_str());
  next_volume_name(buffer, old_scheme);
  return buffer;
}

// The defaults describe a stored file entry. `unpacked` has no useful default: its size and CRC go
// into the headers, so a test must set it even when it equals the packed data.
struct SplitOptions {
  // 0x0010 makes the set use the new naming scheme; with 0 the old scheme applies from the start.
  uint16_t main_flags = 0x0010;
  uint8_t method = 0x30;
  std::string unpacked;                // what the whole entry unpacks to
  // -1 matches no part index, so nothing is spoiled by default.
  int bad_packed_crc_part = -1;        // this part stores a wrong packed CRC
  // 0x74 is a file entry; the sub-data test sets 0x7A instead.
  uint8_t type = 0x74;
  const char* entry_name = "big.bin";
  uint8_t continuation_host_os = 2;
  bool drop_continuation_in = false;   // the second volume holds no part
};

// Writes one volume per name; the packed data is cut into one part per volume.
void write_split(const std::vector<std::string>& names, const std::string& packed,
                 const SplitOptions& o) {
  size_t parts = names.size();
  size_t at = 0;
  for (size_t i = 0; i < parts; i++) {
    // The last part takes the remainder: 1000 bytes over three volumes give 333, 333 and 334.
    size_t size = i + 1 < parts ? packed.size() / parts : packed.size() - at;
    std::string part = packed.substr(at, size);
    at += size;
    // Only the first volume gets 300 leading bytes, so offsets in it cannot be carried over to the
    // later volumes.
    ArchiveBuilder b(i == 0 ? 300 : 0);
    b.main_header(o.main_flags);
    // The cut above has already moved on, so leaving out the second part loses its bytes and the
    // third volume still holds its own piece.
    if (!(o.drop_continuation_in && i == 1)) {
      Entry e(o.entry_name, part);
      e.type = o.type;
      e.method = o.method;
      // 0x0001 says that the entry continues from the previous volume, 0x0002 that it goes on in
      // the next. A middle part carries both, the first only the second flag, the last only the
      // first.
      e.flags = uint16_t((i > 0 ? 0x0001 : 0) | (i + 1 < parts ? 0x0002 : 0));
      e.unp_size_set = true;
      e.unp_size = o.unpacked.size();
      e.crc_set = true;
      // The CRC field changes its meaning: a part that continues stores the CRC of its own packed
      // bytes, the last one that of the whole unpacked entry.
      e.crc = i + 1 < parts ? crc_of(part) : crc_of(o.unpacked);
      // For the last part this would spoil the unpacked CRC instead, so the tests name only
      // earlier parts.
      if (int(i) == o.bad_packed_crc_part) e.crc ^= 1;
      if (i > 0) {
        e.host_os = o.continuation_host_os;
        // Deliberately not the 0x20 that the split-file test expects after the switch, so the
        // replacement of foreign attributes is visible there.
        e.attr = 0x81A4;
      }
      b.entry(e);
    }
    // 0x0001 in the end block announces that another volume follows.
    b.end_block(i + 1 < parts ? 0x0001 : 0);
    write_bytes(names[i], b.bytes);
  }
}

class VolumesTest : public ArchiveTest {
protected:
  // Opens the first volume, reads the split entry's first header and runs its
  // data through a pipeline into memory (the decoder for compressed data).
  // Returns the bytes that came out.
  std::string read_split(const char* first, bool* missing = nullptr, uint32_t* crc = nullptr) {
    ArchiveReader reader;
    EXPECT_TRUE(reader.open_archive(first));
    EXPECT_GT(reader.read_header(), 0);
    FileEntry& entry =
        reader.current_block_type == BLOCK_SUBDATA ? reader.subdata_entry : reader.file_entry;
    DataPipeline pipeline;
    std::vector<uint8_t> out(entry.full_unp_size + 1, 0);
    pipeline.set_unpack_to_memory(out.data(), uint32_t(entry.full_unp_size));
    pipeline.set_files(&reader, nullptr);
    pipeline.packed_left = int64_t(entry.full_pack_size);
    pipeline.continues_next = entry.split_after();
    pipeline.archive_size = reader.length();
    reader.seek(reader.next_block_pos - int64_t(entry.full_pack_size), SEEK_FROM_START);
    const int64_t size = int64_t(entry.full_unp_size);
    if (entry.method == 0x30) {
      EXPECT_EQ(pipeline.copy_stored(size), STATUS_OK);
    } else {
      LzDecoder* decoder = new LzDecoder();
      decoder->io = pipeline.io();
      decoder->unpacked_limit = size;
      EXPECT_EQ(decoder->decode_file(entry.unp_ver, false), STATUS_OK);
      delete decoder;
    }
    if (missing) *missing = pipeline.next_volume_missing;
    if (crc) *crc = ~pipeline.unpacked_crc;
    last_name_ = reader.name;
    last_open_ = reader.is_open();
    last_position_ = last_open_ ? reader.position() : -1;
    last_entry_crc_ = reader.file_entry.file_crc;
    last_attr_ = reader.file_entry.attr;
    last_failure_ = reader.failure;
    return std::string(out.begin(), out.begin() + pipeline.unpacked_written);
  }
  std::vector<std::string> text_lines() const {
    std::vector<std::string> lines;
    for (const TestHost::Line& line : test_host().lines)
      if (!line.error) lines.push_back(line.text);
    return lines;
  }
  std::string last_name_;
  bool last_open_ = false;
  int64_t last_position_ = 0;
  uint32_t last_entry_crc_ = 0;
  uint32_t last_attr_ = 0;
  Status last_failure_ = STATUS_OK;
};

std::string sample_content() {
  std::string s;
  // Steps of 7 through 26 letters repeat only after 26 bytes. 333 is no multiple of 26, so the
  // second part starts with 'r' where the first starts with 'a', and a repeated or swapped part
  // changes the result.
  for (int i = 0; i < 1000; i++) s += char('a' + (i * 7) % 26);
  return s;
}

// "abcabcabc-end" a hundred times, as an LZ stream of literals and matches.
std::string compressed_stream(std::string* unpacked) {
  stream_builder::StreamWriter s;
  s.header(stream_builder::flat_lengths());
  unpacked->clear();
  for (int i = 0; i < 100; i++) {
    s.literals("abc");
    // Each round unpacks to 13 bytes, 1300 in all, and repeats "abc" through a match that overlaps
    // its own output.
    s.long_match(6, 3);
    s.literals("-end");
    *unpacked += "abcabcabc-end";
  }
  s.end_file();
  std::vector<uint8_t> bytes = s.finish();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(VolumeNames, BothSchemes) {
  // The rows fix the carry rules. New-scheme numbers grow in width when needed (part99 to
  // part100); an old-scheme extension keeps three characters and moves its first one (t99 to u00,
  // 999 to A00). A new-scheme name without digits has the first letter of the file name advanced,
  // and .exe and .sfx turn into .tuv while .dat stays.
  struct Case {
    const char* name;
    bool old_scheme;
    const char* next;
  } cases[] = {
      {"setup.part1.exe", false, "setup.part2.tuv"},
      {"setup.exe", false, "tetup.tuv"},
      {"setup.exe", true, "setup.t00"},
      {"data.part09.tuv", false, "data.part10.tuv"},
      {"data.part99.tuv", false, "data.part100.tuv"},
      {"name.part3of5.tuv", false, "name.part4of5.tuv"},
      {"vol.part9.dat", false, "vol.part10.dat"},
      {"dir.v2\\data.part1.tuv", false, "dir.v2\\data.part2.tuv"},
      {"a.SFX", false, "b.tuv"},
      {"x.", false, "y.tuv"},
      {"archive", false, "brchive.tuv"},
      {"archive", true, "archive.t00"},
      {"data.tuv", true, "data.t00"},
      {"data.t00", true, "data.t01"},
      {"data.t09", true, "data.t10"},
      {"data.t99", true, "data.u00"},
      {"data.999", true, "data.A00"},
      {"data.x", true, "data.x00"},
      {"set.t00", false, "set.t01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.old_scheme ? " old" : " new"));
    EXPECT_EQ(next_name(c.name, c.old_scheme), c.next);
  }
  // The result is the index of the number's last digit: in "name.part12.tuv" the 1 stands at 9 and
  // the 2 at 10. In "name.part3of5.tuv" the part number is found and not the total behind it. 0
  // means that there are no digits.
  EXPECT_EQ(volume_number_position("name.part3of5.tuv"), 9u);
  EXPECT_EQ(volume_number_position("name.part12.tuv"), 10u);
  EXPECT_EQ(volume_number_position("nodigits"), 0u);
}

TEST(VolumeNames, NamesThatWouldOutgrowTheBufferBecomeEmpty) {
  char buffer[PATH_BUFFER];
  std::string full(MAX_PATH_CHARS, 'a');
  strcpy(buffer, full.c_str());  // no extension: ".tuv" does not fit
  EXPECT_FALSE(next_volume_name(buffer, false));
  // The empty name keeps a caller from opening a file under a name that was cut off.
  EXPECT_STREQ(buffer, "");
  std::string nines = std::string(MAX_PATH_CHARS - 4, 'a');
  // 999 has to become 1000, the one step that makes the name longer.
  nines.replace(nines.size() - 3, 3, "999");
  nines += ".tuv";  // 1023 characters: one more digit does not fit
  strcpy(buffer, nines.c_str());
  EXPECT_FALSE(next_volume_name(buffer, false));
  EXPECT_STREQ(buffer, "");
  // This name fills the limit as well; it already has its dot, so here the three extension
  // characters find no room.
  std::string ends_with_dot = std::string(MAX_PATH_CHARS - 1, 'a') + ".";
  strcpy(buffer, ends_with_dot.c_str());
  EXPECT_FALSE(next_volume_name(buffer, true));
  EXPECT_STREQ(buffer, "");
}

TEST_F(VolumesTest, SplitFileIsReadAcrossVolumes) {
  const std::string content = sample_content();
  SplitOptions o;
  o.unpacked = content;
  // Unlike the first part's host, which makes the continuation's attributes foreign.
  o.continuation_host_os = 3;
  write_split({"set.part1.tuv", "set.part2.tuv", "set.part3.tuv"}, content, o);
  uint32_t crc = 0;
  EXPECT_EQ(read_split("set.part1.tuv", nullptr, &crc), content);
  EXPECT_EQ(crc, crc_of(content));
  EXPECT_EQ(last_entry_crc_, crc_of(content));  // the last part's header
  EXPECT_EQ(last_attr_, 0x20u);                 // foreign attributes replaced
  EXPECT_EQ(last_name_, "set.part3.tuv");
  EXPECT_TRUE(errors().empty());
  // Only a change of volume is announced, so the first volume has no line.
  EXPECT_EQ(text_lines(), (std::vector<std::string>{"Extracting from set.part2.tuv",
                                                    "Extracting from set.part3.tuv"}));
  EXPECT_EQ(test_host().volume_prompts, 0);
}

TEST_F(VolumesTest, CompressedSplitFileCrossesVolumesInsideTheDecodersReads) {
  SplitOptions o;
  std::string packed = compressed_stream(&o.unpacked);
  o.method = 0x33;
  // The cuts fall at plain byte offsets of the stream, without regard to where its codes begin or
  // end.
  write_split({"lz.part1.tuv", "lz.part2.tuv", "lz.part3.tuv"}, packed, o);
  uint32_t crc = 0;
  EXPECT_EQ(read_split("lz.part1.tuv", nullptr, &crc), o.unpacked);
  EXPECT_EQ(crc, crc_of(o.unpacked));
  EXPECT_TRUE(errors().empty());
}

TEST_F(VolumesTest, PackedCrcOfEachPartIsChecked) {
  const std::string content = sample_content();
  // The first and the middle part; the last one stores no packed CRC.
  for (int bad : {0, 1}) {
    SCOPED_TRACE(bad);
    reset_test_host();
    reset_error_state();
    SplitOptions o;
    o.unpacked = content;
    o.bad_packed_crc_part = bad;
    write_split({"p.part1.tuv", "p.part2.tuv", "p.part3.tuv"}, content, o);
    EXPECT_EQ(read_split("p.part1.tuv"), content);  // the switch goes on
    EXPECT_EQ(errors(), std::vector<std::string>{"Packed data CRC failed in big.bin"});
    // The mismatch is reported as a message only and leaves the exit code alone.
    EXPECT_EQ(exit_code(), 0);
  }
}

TEST_F(VolumesTest, MissingVolumeAsksAndGivesUp) {
  const std::string content = sample_content();
  SplitOptions o;
  o.unpacked = content;
  // The second volume gets a name that neither scheme can derive from the first.
  write_split({"m.part1.tuv", "elsewhere.tuv", "m.part3.tuv"}, content, o);

  // Given up at the prompt: the first volume is open again where it was.
  test_host().volume_answers = {""};
  bool missing = false;
  std::string got = read_split("m.part1.tuv", &missing);
  EXPECT_TRUE(missing);
  EXPECT_EQ(got, "");  // the request that ran into the missing volume delivers nothing
  EXPECT_EQ(errors(), std::vector<std::string>{"The required volume is absent"});
  EXPECT_EQ(test_host().volume_prompts, 1);
  EXPECT_TRUE(last_open_);
  EXPECT_EQ(last_name_, "m.part1.tuv");
  // 300 leading bytes, 20 up to the first block, a header of 32 bytes plus the 7 of "big.bin", and
  // 333 data bytes make 692, the end of the first part.
  EXPECT_EQ(last_position_, 300 + 20 + 32 + 7 + int64_t(content.size() / 3));

  // A wrong name first, then the right ones: "elsewhere.tuv" is not followed
  // by "m.part3.tuv" under either scheme, so that one is asked for too.
  reset_test_host();
  // The name that does not exist uses up one answer and leads to another prompt, which makes three
  // prompts for two volumes.
  test_host().volume_answers = {"nothing-here.tuv", "elsewhere.tuv", "m.part3.tuv"};
  EXPECT_EQ(read_split("m.part1.tuv", &missing), content);
  EXPECT_FALSE(missing);
  EXPECT_EQ(test_host().volume_prompts, 3);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(text_lines(), (std::vector<std::string>{"Extracting from elsewhere.tuv",
                                                    "Extracting from m.part3.tuv"}));
}

TEST_F(VolumesTest, OldSchemeNamesAndTheFallback) {
  const std::string content = sample_content();
  // With 0 the old names are the regular ones; with 0x0010 they are reached only through the
  // fallback.
  for (uint16_t flags : {uint16_t(0), uint16_t(0x0010)}) {
    SCOPED_TRACE(flags);
    reset_test_host();
    SplitOptions o;
    o.unpacked = content;
    o.main_flags = flags;
    // Under the new scheme "set.tuv" would be followed by "tet.tuv", which is
    // missing: the old-scheme name is tried before the prompt.
    write_split({"set.tuv", "set.t00", "set.t01"}, content, o);
    EXPECT_EQ(read_split("set.tuv"), content);
    EXPECT_EQ(test_host().volume_prompts, 0);
    EXPECT_EQ(last_name_, "set.t01");
    EXPECT_TRUE(errors().empty());
  }
}

TEST_F(VolumesTest, SwitchAtAnEndBlockReadsTheNextVolumesFirstBlock) {
  ArchiveBuilder v1;
  v1.main_header(0x0010);
  v1.entry(Entry("a.txt", "aaa"));
  v1.end_block(0x0001);
  write_bytes("e.part1.tuv", v1.bytes);
  ArchiveBuilder v2;
  v2.main_header(0x0010);
  // entry returns the offset at which the block starts, which the reader has to report as
  // cur_block_pos after the switch.
  size_t b_at = v2.entry(Entry("b.txt", "bbb"));
  v2.end_block();
  write_bytes("e.part2.tuv", v2.bytes);

  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive("e.part1.tuv"));
  ASSERT_GT(reader.read_header(), 0);
  reader.seek_to_next();
  ASSERT_GT(reader.read_header(), 0);
  ASSERT_EQ(reader.current_block_type, uint32_t(BLOCK_END));
  ASSERT_TRUE(reader.end_header.flags & 0x0001);
  // No pipeline is passed, since no entry's data is being read at an end block.
  ASSERT_TRUE(switch_volume(reader, nullptr));
  EXPECT_STREQ(reader.name, "e.part2.tuv");
  EXPECT_EQ(reader.current_block_type, uint32_t(BLOCK_FILE));
  EXPECT_STREQ(reader.file_entry.name, "b.txt");
  EXPECT_EQ(reader.cur_block_pos, int64_t(b_at));
  EXPECT_EQ(reader.position(), reader.next_block_pos - 3);  // at b's data
  EXPECT_TRUE(errors().empty());
}

// A damaged header is reported once however often it is read, but offsets
// start anew in each volume: one at a smaller offset of the next volume is
// reported too.
TEST_F(VolumesTest, DamagedHeadersOfEachVolumeAreReported) {
  ArchiveBuilder v1;
  v1.main_header(0x0010);
  v1.entry(Entry("a.txt", "aaa"));
  Entry late("late.txt", "l");
  late.bad_crc = true;
  const size_t late_at = v1.entry(late);
  v1.end_block(0x0001);
  write_bytes("d.part1.tuv", v1.bytes);
  ArchiveBuilder v2;
  v2.main_header(0x0010);
  Entry early("early.txt", "e");
  early.bad_crc = true;
  const size_t early_at = v2.entry(early);
  v2.end_block();
  write_bytes("d.part2.tuv", v2.bytes);

  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive("d.part1.tuv"));
  int blocks = 0;
  for (;;) {
    ASSERT_GT(reader.read_header(), 0);
    blocks++;
    if (reader.current_block_type == BLOCK_END) break;
    reader.seek_to_next();
  }
  ASSERT_TRUE(switch_volume(reader, nullptr));
  EXPECT_STREQ(reader.file_entry.name, "early.txt");
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "The file \"late.txt\" header is corrupt",
                          "The block header at offset " + std::to_string(late_at) + " is corrupt",
                          "The file \"early.txt\" header is corrupt",
                          "The block header at offset " + std::to_string(early_at) + " is corrupt"}));
}

TEST_F(VolumesTest, MissingContinuationEndsTheEntry) {
  const std::string content = sample_content();
  SplitOptions o;
  o.unpacked = content;
  o.drop_continuation_in = true;
  write_split({"c.part1.tuv", "c.part2.tuv", "c.part3.tuv"}, content, o);
  // Starts as true, so the check for false below proves that read_split stored a value.
  bool missing = true;
  std::string got = read_split("c.part1.tuv", &missing);
  // Unlike a missing volume, a volume without the continuation counts as the end of the data: the
  // 333 bytes of the first part are delivered, and the third volume is never opened.
  EXPECT_EQ(got, content.substr(0, content.size() / 3));
  EXPECT_FALSE(missing);
  EXPECT_EQ(last_name_, "c.part2.tuv");
}

TEST_F(VolumesTest, SplitSubDataIsReadWhole) {
  const std::string text = "a comment that is split over two volumes";
  SplitOptions o;
  o.unpacked = text;
  o.type = 0x7A;
  o.entry_name = "CMT";
  write_split({"s.part1.tuv", "s.part2.tuv"}, text, o);
  GrowArray<uint8_t> comment;
  {
    // The inner scope closes this reader before write_split replaces the files below.
    ArchiveReader reader;
    ASSERT_TRUE(reader.open_archive("s.part1.tuv"));
    EXPECT_TRUE(reader.has_comment);
    ASSERT_TRUE(get_comment(reader, comment));
    EXPECT_EQ(std::string(comment.data(), comment.data() + comment.count()), text);
    // The reader is left in the volume where the comment ended and does not return to the first
    // one.
    EXPECT_STREQ(reader.name, "s.part2.tuv");
    EXPECT_TRUE(errors().empty());
  }

  // A wrong packed CRC of the first part is reported under the block's name.
  reset_test_host();
  o.bad_packed_crc_part = 0;
  write_split({"s.part1.tuv", "s.part2.tuv"}, text, o);
  ArchiveReader again;
  ASSERT_TRUE(again.open_archive("s.part1.tuv"));
  // A wrong packed CRC alone does not lose the comment; the text still arrives and the message is
  // the only trace.
  ASSERT_TRUE(get_comment(again, comment));
  EXPECT_EQ(errors(), std::vector<std::string>{"Packed data CRC failed in CMT"});
}

// A further volume that is no archive stops the run (exit code 2): said
// once, and nothing is read or announced from it.
TEST_F(VolumesTest, NextVolumeThatIsNoArchiveStopsTheRun) {
  const std::string content = sample_content();
  SplitOptions o;
  o.unpacked = content;
  write_split({"n.part1.tuv", "n.part2.tuv"}, content, o);
  write_bytes("n.part2.tuv", Bytes(100, 'z'));
  read_split("n.part1.tuv");
  EXPECT_EQ(last_failure_, STATUS_FATAL);
  EXPECT_EQ(errors(), std::vector<std::string>{"The archive is either in unknown format or damaged"});
  EXPECT_TRUE(text_lines().empty());  // no "Extracting from" the refused volume
}
