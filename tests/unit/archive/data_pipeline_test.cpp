// The data pipeline on its own: output to memory (what does not fit is
// dropped, the CRC still covers it), test mode, the solid skip, the stored copy
// loop and its size limit, empty entries, decryption in one request and in
// pieces, requests that are not whole AES blocks, progress, a closed archive,
// and the decoder bound to the pipeline.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/data_pipeline.h"
#include "platform/error_state.h"
#include "support/archive_builder.h"
#include "unit/unpack/stream_builder.h"
#include "unpack/lz_decoder.h"

using namespace archive_test;

namespace {

// Fixed salt for the tests that call set_decryption. Where a test decrypts, encrypt is given the
// same bytes, because the key is derived from password and salt together.
const uint8_t SALT[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};

// Fixture for the tests that need a real archive behind the pipeline. The pipeline keeps a plain
// pointer to the reader, so wherever both go away the pipeline goes first. A test calls open_with
// before it touches either member, and again for a fresh start, since a read uses up the packed
// data.
class DataPipelineTest : public ArchiveTest {
protected:
  // An archive whose one file holds the given packed bytes; the reader stands
  // at that data and the pipeline is set up for the entry.
  void open_with(const std::string& packed, uint64_t unp_size = 0) {
    // 123 bytes stand in front of the archive, so file positions and archive offsets differ and a
    // mix-up of the two would show.
    ArchiveBuilder b(123);
    b.main_header();
    Entry e("f", packed);
    e.unp_size_set = true;
    e.unp_size = unp_size;
    b.entry(e);
    b.end_block();
    pipeline_.reset();
    reader_.reset();  // closed first: Windows keeps an open file from being rewritten
    write_bytes("p.tuv", b.bytes);
    reader_.reset(new ArchiveReader());
    ASSERT_TRUE(reader_->open_archive("p.tuv"));
    ASSERT_GT(reader_->read_header(), 0);
    // The packed data ends where the next block begins, so stepping back by its size from
    // next_block_pos gives its first byte, whatever the header's length.
    reader_->seek(reader_->next_block_pos - int64_t(packed.size()), SEEK_FROM_START);
    pipeline_.reset(new DataPipeline());
    pipeline_->set_files(reader_.get(), nullptr);
    // read_packed takes its bound from packed_left. Without it the pipeline would take the entry
    // for an empty one.
    pipeline_->packed_left = int64_t(packed.size());
    pipeline_->archive_size = reader_->length();
  }
  void TearDown() override {
    pipeline_.reset();
    reader_.reset();
    ArchiveTest::TearDown();
  }
  // Declared before pipeline_, so that implicit destruction also releases the pipeline first.
  std::unique_ptr<ArchiveReader> reader_;
  std::unique_ptr<DataPipeline> pipeline_;
};

// The first n bytes as a string; n must not exceed v.size().
std::string text_of(const std::vector<uint8_t>& v, size_t n) {
  return std::string(v.begin(), v.begin() + n);
}

}  // namespace

TEST(DataPipelineAlone, MemoryTargetDropsAWriteThatDoesNotFit) {
  DataPipeline p;
  std::vector<uint8_t> memory(100, 0xEE);
  p.set_unpack_to_memory(memory.data(), 100);
  std::string first(60, 'a'), second(50, 'b');
  p.write_unpacked(reinterpret_cast<const uint8_t*>(first.data()), 60);
  // 60 of 100 bytes are used, so 50 more do not fit in the 40 left. The write is dropped whole,
  // not cut to 40: byte 60 keeps its 0xEE filler and the room stays 40, while the count goes to
  // 110 and the CRC takes in both strings.
  p.write_unpacked(reinterpret_cast<const uint8_t*>(second.data()), 50);
  EXPECT_EQ(text_of(memory, 60), first);
  EXPECT_EQ(memory[60], 0xEE);
  EXPECT_EQ(p.unpacked_written, 110u);
  EXPECT_EQ(p.memory_room, 40u);
  // unpacked_crc holds the running value before the final inversion, hence the ~ wherever it is
  // compared with crc_of.
  EXPECT_EQ(~p.unpacked_crc, crc_of(first + second));
}

TEST(DataPipelineAlone, ResetKeepsTheArchiveSize) {
  DataPipeline p;
  p.archive_size = 777;
  p.packed_left = 5;
  // Each field gets a value other than its reset value, so a field that reset forgets is noticed.
  p.test_mode = p.continues_next = p.to_memory = true;
  p.unpacked_crc = 1;
  p.reset();
  EXPECT_EQ(p.archive_size, 777);
  EXPECT_EQ(p.packed_left, 0);
  EXPECT_FALSE(p.test_mode || p.continues_next || p.to_memory);
  EXPECT_TRUE(p.show_progress);
  EXPECT_EQ(p.unpacked_crc, 0xFFFFFFFFu);
  EXPECT_EQ(p.source, nullptr);
}

TEST_F(DataPipelineTest, StoredCopyWritesTheUnpackedSizeAndChecksEverything) {
  const std::string packed = "0123456789abcdefghij";
  struct Case {
    const char* label;
    // Upper limit for the unpacked bytes; negative means no limit.
    int64_t size;
    bool test_mode, skip_crc;
    std::string file;
  } cases[] = {
      {"longer packed data: exactly the size", 12, false, false, "0123456789ab"},
      {"negative size: everything", -1, false, false, packed},
      {"test mode writes nothing", 20, true, false, ""},
      {"solid skip: no unpacked CRC", 20, false, true, packed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new archive and pipeline for each case, so counters, flags and CRC start from their
    // initial values.
    open_with(packed);
    {
      FileHandle out;
      ASSERT_TRUE(out.create("out.bin", nullptr));
      // The null reader does not detach the one open_with set: the copy below still reads the 20
      // packed bytes. This call just adds the output file.
      pipeline_->set_files(nullptr, &out);
      pipeline_->test_mode = c.test_mode;
      pipeline_->skip_unpacked_crc = c.skip_crc;
      ASSERT_EQ(pipeline_->copy_stored(c.size), STATUS_OK);
      out.close();
    }
    EXPECT_EQ(read_file("out.bin"), c.file);
    // Expected output count: size -1 gives 20, size 12 gives 12. In the 12 case the packed data is
    // still read to its end, so packed_read is 20 and packed_left 0. Test mode counts 20 as well,
    // though the file stays empty.
    uint64_t counted = c.size < 0 ? packed.size() : uint64_t(c.size);
    EXPECT_EQ(pipeline_->unpacked_written, counted);
    EXPECT_EQ(pipeline_->packed_read, int64_t(packed.size()));
    EXPECT_EQ(pipeline_->packed_left, 0);
    // With the CRC skipped the register keeps its start value 0xFFFFFFFF. Otherwise it covers the
    // bytes counted as written, not the surplus packed ones.
    EXPECT_EQ(pipeline_->unpacked_crc,
              c.skip_crc ? 0xFFFFFFFFu : ~crc_of(packed.substr(0, counted)));
    EXPECT_EQ(pipeline_->packed_crc, 0xFFFFFFFFu);  // only split parts are summed
  }
}

TEST_F(DataPipelineTest, EmptyEntryReadsNothing) {
  open_with("");
  // The reader stands right at the end block here, so a read that ignored packed_left would
  // swallow header bytes and move the position.
  int64_t before = reader_->position();
  uint8_t buffer[32];
  EXPECT_EQ(pipeline_->read_packed(buffer, 32), 0);
  EXPECT_EQ(reader_->position(), before);
  pipeline_->packed_left = 0;
  // A size limit above the available data is no error: the copy ends with STATUS_OK and nothing
  // written.
  ASSERT_EQ(pipeline_->copy_stored(100), STATUS_OK);
  EXPECT_EQ(pipeline_->unpacked_written, 0u);
}

TEST_F(DataPipelineTest, DecryptionInOneRequestAndInPieces) {
  const std::string plain = "forty-eight bytes of plain text, three blocks..";
  ASSERT_EQ(plain.size(), 47u);
  for (int version : {29, 36}) {
    const bool v36 = version >= 36;
    const std::string cipher = encrypt(plain, "secret", SALT, v36);
    ASSERT_EQ(cipher.size(), 48u);
    // 48 takes everything at once, 16 needs three requests, and 32 gets 32 and then the remaining
    // 16. The split runs only come out right if the cipher's chaining state carries over from one
    // request to the next.
    for (uint32_t piece : {48u, 16u, 32u}) {
      SCOPED_TRACE(testing::Message() << version << " " << piece);
      open_with(cipher);
      // Set after open_with, which replaces the pipeline and with it any earlier decryption state.
      pipeline_->set_decryption(uint32_t(version), "secret", SALT, v36);
      EXPECT_EQ(pipeline_->decryption, uint32_t(version));
      std::vector<uint8_t> out(48);
      uint32_t at = 0;
      while (at < 48) {
        int32_t got = pipeline_->read_packed(out.data() + at, piece);
        ASSERT_GT(got, 0);
        at += uint32_t(got);
      }
      EXPECT_EQ(text_of(out, 47), plain);
      // The 47 bytes of text were padded with one zero to fill three AES blocks; the pipeline
      // hands the padding through.
      EXPECT_EQ(out[47], 0);
    }
  }
}

TEST_F(DataPipelineTest, DecryptionSettings) {
  open_with("x");
  uint32_t derivations = key_derivation_count();
  // An empty password turns decryption off, whatever version is passed.
  pipeline_->set_decryption(29, "", SALT, false);
  EXPECT_EQ(pipeline_->decryption, 0u);
  pipeline_->set_decryption(20, "password", SALT, false);  // an old version: no key
  EXPECT_EQ(pipeline_->decryption, 20u);
  EXPECT_EQ(key_derivation_count(), derivations);
  // A copy of the key as it stands, to show that a call with an empty password leaves the key
  // bytes alone.
  uint8_t unchanged[16];
  memcpy(unchanged, pipeline_->crypt.key, 16);
  pipeline_->set_decryption(29, "", SALT, false);
  EXPECT_EQ(0, memcmp(unchanged, pipeline_->crypt.key, 16));
}

TEST_F(DataPipelineTest, RequestThatIsNotWholeBlocksDecryptsOnlyWhatFits) {
  const std::string plain(32, 'p');
  open_with(encrypt(plain, "secret", SALT, true));
  pipeline_->set_decryption(36, "secret", SALT, true);
  std::vector<uint8_t> exact(20);  // a request of 20 bytes: one whole block in it
  // The return value counts the bytes read, 20, not the 16 decrypted. The last four belong to an
  // unfinished block, so just the first 16 are compared.
  ASSERT_EQ(pipeline_->read_packed(exact.data(), 20), 20);
  EXPECT_EQ(text_of(exact, 16), plain.substr(0, 16));
}

TEST_F(DataPipelineTest, ProgressAndPumps) {
  open_with(std::string(5000, 'q'));
  std::vector<uint8_t> buffer(4096);
  // Taken after open_with, so that pumps during the set-up are not counted.
  int pumps = test_host().pumps;
  ASSERT_EQ(pipeline_->read_packed(buffer.data(), 4096), 4096);
  EXPECT_EQ(test_host().progress_total, uint64_t(pipeline_->archive_size));
  // Progress is a position in the archive file, the block's start plus the packed bytes read, and
  // not a share of this entry.
  EXPECT_EQ(test_host().progress_done, uint64_t(reader_->cur_block_pos + 4096));
  EXPECT_EQ(test_host().pumps - pumps, 2);  // the progress report and the pump
  pipeline_->show_progress = false;
  // 5000 - 4096 = 904 bytes are left. With show_progress off the reported position stays at its
  // old value, while packed_read goes on to 5000.
  ASSERT_EQ(pipeline_->read_packed(buffer.data(), 4096), 904);
  EXPECT_EQ(test_host().progress_done, uint64_t(reader_->cur_block_pos + 4096));
  EXPECT_EQ(pipeline_->packed_read, 5000);
}

TEST_F(DataPipelineTest, ClosedArchiveReadsFail) {
  open_with("data");
  reader_->close();
  uint8_t buffer[16];
  EXPECT_EQ(pipeline_->read_packed(buffer, 16), -1);
  // copy_stored takes the failed read as the end of the data: the status is still OK, no message
  // appears, and only the zero count tells that nothing came out.
  ASSERT_EQ(pipeline_->copy_stored(4), STATUS_OK);
  EXPECT_EQ(pipeline_->unpacked_written, 0u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(DataPipelineTest, DecoderReadsAndWritesThroughThePipeline) {
  stream_builder::StreamWriter s;
  s.header(stream_builder::flat_lengths());
  std::string expected;
  for (int i = 0; i < 3000; i++) {
    s.literals("xyz");
    // Ten bytes from distance 3 repeat the literals as "xyzxyzxyzx", so each round adds 13
    // characters and 3000 rounds give 39000.
    s.long_match(10, 3);
    expected += "xyzxyzxyzxyzx";
  }
  s.end_file();
  std::vector<uint8_t> packed = s.finish();
  open_with(std::string(packed.begin(), packed.end()), expected.size());
  std::vector<uint8_t> out(expected.size());
  pipeline_->set_unpack_to_memory(out.data(), uint32_t(out.size()));
  std::unique_ptr<LzDecoder> decoder(new LzDecoder());
  // The decoder has no file of its own: packed input and unpacked output both pass through this
  // interface, so it is set before decode_file, and the pipeline must outlive the decoding.
  decoder->io = pipeline_->io();
  decoder->unpacked_limit = int64_t(expected.size());
  EXPECT_EQ(decoder->decode_file(29, false), STATUS_OK);
  EXPECT_EQ(pipeline_->unpacked_written, expected.size());
  EXPECT_EQ(text_of(out, out.size()), expected);
  EXPECT_EQ(~pipeline_->unpacked_crc, crc_of(expected));
  // The decoder must fetch the whole stream, including the end-of-file code behind the last match.
  EXPECT_EQ(pipeline_->packed_read, int64_t(packed.size()));
}
