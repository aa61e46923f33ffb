// Damaged archives: every truncation of a small archive with most structures
// (module in front, comment, Unicode names, extended times, salt, folders,
// streams, split flags, encrypted data) and a thousand single-byte changes
// and bit flips, read through both passes: nothing may crash or read outside
// its buffers (the sanitizer build watches), every walk ends, and only the
// reader's own messages and exit codes appear.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

#include "archive/archive_reader.h"
#include "archive/sub_data.h"
#include "archive/data_pipeline.h"
#include "platform/error_state.h"
#include "support/archive_builder.h"
#include "unit/unpack/stream_builder.h"
#include "unpack/lz_decoder.h"

using namespace archive_test;

namespace {

// Packs the text as literals, then a match of 5 bytes at distance 2, so the unpacked result is 5
// bytes longer than the text. The text needs at least two characters for the match to reach back
// to, and ends at its first zero byte.
std::string lz_text(const std::string& text) {
  stream_builder::StreamWriter s;
  s.header(stream_builder::flat_lengths());
  s.literals(text.c_str());
  s.long_match(5, 2);
  s.end_file();
  std::vector<uint8_t> bytes = s.finish();
  return std::string(bytes.begin(), bytes.end());
}

// Builds the archive the tests damage. After the main header come eight blocks: comment, four
// entries for files, stream and folder, an encrypted file, a block of another type and the end
// block. The intact test expects that count, so a block added here changes it there.
Bytes sample_archive(bool encrypted_headers) {
  // The 40 bytes in front are repeated as a plain number in the truncation and byte-change tests;
  // keep them in step.
  ArchiveBuilder b(40, 'M');
  b.main_header(encrypted_headers ? 0x0080 : 0x0010, encrypted_headers ? 36 : -1);
  if (encrypted_headers) b.encrypt_headers("pw", true);
  // The comment is compressed in the plain archive only: every decoder costs a
  // 4 MB window, and the encrypted archive has enough else to check.
  if (encrypted_headers) {
    b.entry(Entry::sub("CMT", "script"));
  } else {
    Entry cmt = Entry::sub("CMT", lz_text("script"));
    cmt.method = 0x33;
    cmt.unp_size_set = true;
    // Size and CRC describe the unpacked text, not the packed bytes: "script" plus the match
    // "ptptp" makes 11 characters.
    cmt.unp_size = 11;
    cmt.crc_set = true;
    cmt.crc = crc_of("scriptptptp");
    b.entry(cmt);
  }
  Entry u8("d/\xC3\xA9.txt", "content one");
  u8.flags = 0x0200 | 0x1000 | 0x0400;
  // The time field is a 16-bit word followed by parts of different shape: a single byte, a DOS
  // time with three more bytes, and a DOS time alone. A cut or changed byte can therefore land in
  // each of them.
  put16(u8.ext_time, 0xDB08);
  put8(u8.ext_time, 0x5A);
  put32(u8.ext_time, DOS_TIME);
  put8(u8.ext_time, 1);
  put8(u8.ext_time, 2);
  put8(u8.ext_time, 3);
  put32(u8.ext_time, DOS_TIME);
  b.entry(u8);
  Entry stm = Entry::sub("STM", "stream");
  // The explicit length keeps the embedded zero bytes, at which a plain literal would end.
  stm.subdata = std::string(":\0s\0", 4);
  b.entry(stm);
  Entry folder("d", "");
  folder.flags = 0x00E0;
  folder.attr = 0x10;
  b.entry(folder);
  // 14 bytes: the seven of the plain name, a zero, and six of encoded Unicode name behind it.
  // Without the length the string would stop at the zero.
  Entry packed(std::string("Mir.txt\0\x04\x57\x1C\x38\x40\x02", 14), "content two");
  packed.flags = 0x0200 | 0x0002;
  b.entry(packed);
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Entry enc("secret.txt", encrypt("encrypted content", "pw", salt, true));
  enc.flags = 0x0004 | 0x0400;
  enc.unp_ver = 36;
  enc.unp_size_set = true;
  // The 17 bytes of text fill two AES blocks, so 32 bytes are stored; the unpacked size is what
  // cuts the padding off again.
  enc.unp_size = 17;
  enc.crc_set = true;
  enc.crc = crc_of("encrypted content");
  b.entry(enc);
  b.other_block(0x79, "sig");
  b.end_block(0x0002 | 0x0008, 1, 2);
  return b.bytes;
}

// Fixture that reads one damaged file the way exercise does and then judges messages and exit code
// in check_outcome. One decoder serves a whole test, so its large window is not set up anew for
// each of the many rounds.
class RobustnessTest : public ArchiveTest {
protected:
  // Both passes over the file; returns the number of blocks walked.
  int exercise(const Bytes& bytes) {
    write_bytes("r.tuv", bytes);
    {
      // The comment pass has its own scope, so its reader is gone before the second one opens the
      // file.
      ReaderOptions options;
      strcpy(options.password, "pw");
      ArchiveReader reader(&options);
      if (reader.open_archive("r.tuv")) {
        GrowArray<uint8_t> comment;
        get_comment(reader, comment);
      }
    }
    int blocks = 0;
    ReaderOptions options;
    strcpy(options.password, "pw");
    ArchiveReader reader(&options);
    // Being no archive is a normal outcome for damaged input and counts as zero blocks.
    if (!reader.open("r.tuv", nullptr) || !reader.is_archive(true)) return 0;
    DataPipeline pipeline;
    while (reader.read_header() > 0) {
      // The intact sample has 8 blocks, so 50 means the walk goes in circles. EXPECT_LT merely
      // records the failure; the break below ends the loop.
      EXPECT_LT(++blocks, 50) << "the walk does not end";
      if (blocks >= 50) break;
      // (The comment was decoded by the comment pass already.)
      if (reader.current_block_type == BLOCK_SUBDATA && strcmp(reader.subdata_entry.name, "CMT")) {
        GrowArray<uint8_t> data;
        read_sub_data(reader, &data, nullptr);
      } else if (reader.current_block_type == BLOCK_FILE) {
        FileEntry& e = reader.file_entry;
        // reset clears test_mode and the counters, so the settings below have to follow it for
        // each entry.
        pipeline.reset();
        pipeline.set_files(&reader, nullptr);
        pipeline.test_mode = true;
        // This size comes from a header that may be damaged and can exceed what the file holds;
        // the pipeline has to cope with the early end.
        pipeline.packed_left = int64_t(e.full_pack_size);
        pipeline.continues_next = false;  // no further volume here
        if (e.encrypted())
          pipeline.set_decryption(e.unp_ver, "pw", e.has_salt() ? e.salt : nullptr,
                                  e.unp_ver >= 36);
        reader.seek(reader.next_block_pos - int64_t(e.full_pack_size), SEEK_FROM_START);
        // Method 0x30 is stored data and is copied; the others go through the decoder. Both must
        // return STATUS_OK even on damaged data, as a bad stream is not reported through the
        // status.
        if (e.method == 0x30) {
          EXPECT_EQ(pipeline.copy_stored(int64_t(e.full_unp_size)), STATUS_OK);
        } else {
          decoder_->io = pipeline.io();
          decoder_->unpacked_limit = int64_t(e.full_unp_size);
          EXPECT_EQ(decoder_->decode_file(e.unp_ver, false), STATUS_OK);
        }
      }
      // The reader closes the archive itself when an encrypted header fails its check, and then
      // there is nothing to seek in.
      if (!reader.is_open()) break;
      reader.seek_to_next();
    }
    return blocks;
  }

  void check_outcome(const std::string& label) {
    // Compared as prefixes, because names, offsets and the like follow in the message.
    static const std::set<std::string> allowed_prefixes = {
        "Unexpected end of archive", "The file \"", "The block header at offset ", "The archive header is corrupt",
        "The archive is either in unknown format or damaged", "CRC failed in the encrypted file r.tuv"};
    for (const std::string& line : errors()) {
      bool known = false;
      for (const std::string& prefix : allowed_prefixes)
        if (line.compare(0, prefix.size(), prefix) == 0) known = true;
      EXPECT_TRUE(known) << label << ": " << line;
    }
    // 0, 1 and 3 are accepted, so a user break (255) or another code fails the round.
    int code = exit_code();
    EXPECT_TRUE(code == 0 || code == 1 || code == 3) << label << ": exit code " << code;
  }

  void SetUp() override {
    ArchiveTest::SetUp();
    decoder_.reset(new LzDecoder());
  }
  void TearDown() override {
    decoder_.reset();
    ArchiveTest::TearDown();
  }
  std::unique_ptr<LzDecoder> decoder_;
};

}  // namespace

TEST_F(RobustnessTest, IntactSampleIsReadWithoutComplaint) {
  for (bool encrypted : {false, true}) {
    EXPECT_EQ(exercise(sample_archive(encrypted)), 8);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(exit_code(), 0);
  }
}

TEST_F(RobustnessTest, EveryTruncation) {
  for (bool encrypted : {false, true}) {
    const Bytes full = sample_archive(encrypted);
    // Runs from the empty file to one byte short of the full one; the full length is the intact
    // test's case.
    for (size_t length = 0; length < full.size(); length++) {
      // Messages and exit code pile up in global state, so they are cleared before each round;
      // otherwise one round's errors would be charged to the next.
      reset_test_host();
      reset_error_state();
      exercise(Bytes(full.begin(), full.begin() + length));
      check_outcome((encrypted ? "encrypted, " : "") + std::to_string(length) + " bytes");
      // Without the whole marker there is no archive, and nothing else is said.
      if (length < 40 + 7) {
        // Below 47 bytes the 7-byte marker behind the 40 leading bytes is incomplete. The message
        // appears, but the exit code stays 0.
        EXPECT_EQ(exit_code(), 0) << length;
        EXPECT_EQ(errors(),
                  std::vector<std::string>{"The archive is either in unknown format or damaged"});
      }
    }
  }
}

TEST_F(RobustnessTest, RandomByteChangesAndBitFlips) {
  // The seed is fixed and the standard defines this generator's output, so a failing round can be
  // repeated from its number.
  std::mt19937 rng(20240611);
  for (bool encrypted : {false, true}) {
    const Bytes full = sample_archive(encrypted);
    const int rounds = encrypted ? 200 : 800;
    for (int round = 0; round < rounds; round++) {
      Bytes damaged = full;
      // Picks a position from 40 to the last byte, so the changes hit the archive, marker
      // included, and not the bytes in front.
      size_t at = 40 + rng() % (full.size() - 40);
      // Odd rounds flip one bit, which always changes the byte. Even rounds store a random byte,
      // which may happen to equal the old one.
      if (round % 2)
        damaged[at] ^= uint8_t(1u << (rng() % 8));
      else
        damaged[at] = uint8_t(rng());
      reset_test_host();
      reset_error_state();
      exercise(damaged);
      check_outcome("round " + std::to_string(round) + " at " + std::to_string(at));
    }
  }
}
