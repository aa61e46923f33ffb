// Extraction rules that need archives beyond what is practical to write by
// hand: compressed solid streams with entries that are skipped, refused or
// cannot be created, times with sub-second parts, damaged compressed data,
// and encrypted headers. The archives come from the archive writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/sub_data.h"
#include "pack/archive_writer.h"
#include "platform/find.h"
#include "platform/security.h"
#include "support/extract_fixture.h"
#include "support/time_stamp.h"
#include "tests/support/write_status.h"

namespace {

using Lines = std::vector<std::string>;

// Makes repeatable filler: the same size and seed give the same bytes, so a test can call it again
// instead of keeping a copy. The small word list makes the result compress well, while different
// seeds give different word orders, so one entry's data cannot pass for another's.
std::string text(size_t size, uint32_t seed) {
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "archive ", "stream ",
                                "solid ", "window ", "\n"};
  std::string out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    // The index comes from the upper half of x because the low bits of such a generator repeat
    // after very few steps.
    out += words[(x >> 16) % 9];
  }
  // The loop stops on a whole word and can overshoot by up to 7 bytes (size - 1 plus the 8 bytes
  // of "archive "), so the cut makes the length exact.
  out.resize(size);
  return out;
}

class WriterExtractTest : public ExtractFixture {
protected:
  // Runs steps on an open writer, between create and finish, and returns the archive's path. The
  // path is the same on every call, so a test that writes two archives must be done with the first
  // before it writes the second.
  template <typename Steps>
  std::string write(pack::ArchiveOptions options, Steps steps) {
    options.seed = 99;
    pack::ArchiveWriter writer(options);
    std::string path = native(folder_ / "w.tuv");
    EXPECT_TRUE(written(writer.create(path)));
    steps(writer);
    EXPECT_TRUE(written(writer.finish()));
    // The writer dies on return, so its block records are copied out here. Tests use them to check
    // methods and flags, or to find a block's bytes in the file.
    blocks_ = writer.blocks();
    return path;
  }
  static void add(pack::ArchiveWriter& w, const std::string& name, const std::string& data,
                  const pack::EntryOptions& options = pack::EntryOptions()) {
    EXPECT_TRUE(written(w.add_data(name, data.data(), data.size(), pack::EntryInfo(), options)));
  }
  std::vector<pack::BlockRecord> blocks_;
};

// Every entry of a compressed solid stream is decoded in order, also the
// ones that are not written: unselected, refused at the question, and one
// whose name is taken by a folder.
TEST_F(WriterExtractTest, SolidStreamGoesOnPastEntriesThatAreNotWritten) {
  const std::string a = text(60000, 1), b = text(50000, 2), c = text(40000, 3),
                    d = text(30000, 4), e = text(20000, 5);
  pack::ArchiveOptions options;
  options.solid = true;
  std::string archive = write(options, [&](pack::ArchiveWriter& w) {
    add(w, "__tuv_first.dat", a);
    add(w, "refused.txt", b);
    add(w, "blocked.txt", c);
    add(w, "d.txt", d);
    pack::EntryOptions versioned;
    versioned.version_suffix = true;
    add(w, "e.txt;2", e, versioned);
    // This repeats the data of the first two entries, neither of which reaches the disk. A decoder
    // that skipped their bytes would lack the history that matches in this entry may point back
    // to.
    add(w, "last.txt", a + b);
  });
  write_file(dest_ / "refused.txt", "old");
  std::filesystem::create_directory(dest_ / "blocked.txt");
  // "N" keeps the old refused.txt. "Y" is left for blocked.txt, the only other name already
  // present, where consent does not help because a folder cannot be opened as a file.
  test_host().overwrite_answers = {"N", "Y"};

  EXPECT_EQ(extract(archive), EXIT_CREATE);
  EXPECT_EQ(dest_file("refused.txt"), "old");
  EXPECT_EQ(dest_file("d.txt"), d);
  EXPECT_EQ(dest_file("last.txt"), a + b);
  EXPECT_EQ(sorted_listing(), Lines({"blocked.txt", "d.txt", "last.txt", "refused.txt"}));
  EXPECT_EQ(log_texts(), Lines({"Skipping __tuv_first.dat", "Extracting refused.txt",
                                "Extracting blocked.txt", "Cannot create blocked.txt",
                                "Extracting d.txt", "Skipping e.txt;2", "Extracting last.txt"}));
}

// The decoder's window is made for the first compressed entry of a run, not
// before; a solid stream that starts with a stored entry decodes all the same.
TEST_F(WriterExtractTest, DecoderIsMadeForTheFirstCompressedEntry) {
  const std::string one = text(30000, 11), two = text(30000, 12), three = text(20000, 13);
  pack::ArchiveOptions stored_options;
  stored_options.level = 0;
  std::string stored = write(stored_options, [&](pack::ArchiveWriter& w) {
    add(w, "one.txt", one);
    add(w, "two.txt", two);
  });
  // The extractor is driven directly here, not through extract(), because the test looks at its
  // decoder after the run.
  ExtractOptions options;
  options.archive_names.add(stored.c_str());
  options.file_masks.add("*");
  {
    Extractor extractor;
    EXPECT_EQ(extractor.extract_all(options), STATUS_OK);
    // Both entries were stored at level 0, so nothing in the run needed a window.
    EXPECT_EQ(extractor.decoder.lz, nullptr);
  }
  EXPECT_EQ(g_error_state.exit_code, 0);
  EXPECT_EQ(dest_file("two.txt"), two);

  // Clears away the first run's one.txt and two.txt, which have the same contents and would
  // otherwise hide a second run that wrote nothing.
  fresh_dest();
  pack::ArchiveOptions solid_options;
  solid_options.solid = true;
  std::string solid = write(solid_options, [&](pack::ArchiveWriter& w) {
    pack::EntryOptions store;
    store.level = 0;
    add(w, "one.txt", one, store);
    add(w, "two.txt", two);
    add(w, "three.txt", three);
  });
  // The comparison works both ways: one.txt must have method 0x30, and two.txt and three.txt must
  // not. Without that mix the second run would not test a stored start followed by compressed
  // entries.
  for (const pack::BlockRecord& r : blocks_)
    if (!r.name.empty()) EXPECT_EQ(r.method == 0x30, r.name == "one.txt") << r.name;
  // Both write calls return the same path, so the list is emptied first to hand it over once. The
  // file mask stays in force.
  options.archive_names.clear();
  options.archive_names.add(solid.c_str());
  {
    Extractor extractor;
    EXPECT_EQ(extractor.extract_all(options), STATUS_OK);
    EXPECT_NE(extractor.decoder.lz, nullptr);
  }
  EXPECT_EQ(g_error_state.exit_code, 0);
  EXPECT_EQ(dest_file("one.txt"), one);
  EXPECT_EQ(dest_file("two.txt"), two);
  EXPECT_EQ(dest_file("three.txt"), three);
}

// The fakes are plain functions that cannot capture a test's variables, so what they receive is
// collected here. A test clears it before use.
std::vector<std::string> applied_descriptors;
bool fake_has_descriptors() { return true; }
bool fake_enable_privileges() { return false; }
bool fake_set_security(const char*, const WideChar*, uint32_t, const void* descriptor, uint32_t size) {
  // The explicit size matters: a descriptor is full of zero bytes, and a string built from the
  // pointer alone would end at the first one.
  applied_descriptors.emplace_back(static_cast<const char*>(descriptor), size);
  return true;
}

// A self-relative descriptor with no parts, followed by bytes that compress.
std::vector<uint8_t> compressible_descriptor(uint32_t seed) {
  std::vector<uint8_t> d(20, 0);
  d[0] = 1;
  // The control word is little-endian in bytes 2 and 3, so this sets 0x8000, the self-relative
  // bit. The offsets stay zero, which means no owner, group or lists.
  d[3] = 0x80;
  const std::string tail = text(4000, seed);
  d.insert(d.end(), tail.begin(), tail.end());
  return d;
}

// Compressed security data between the files of a compressed solid stream is
// decoded as streams of its own: the files behind it still continue the
// stream of the files before it, and every descriptor arrives whole.
TEST_F(WriterExtractTest, SubDataBetweenSolidFilesLeavesTheStreamAlone) {
  const std::string one = text(60000, 21);
  // two.txt opens with 30000 bytes of one.txt, and three.txt borrows from both. If the security
  // data between them disturbed the window, these repeats would decode wrongly.
  const std::string two = one.substr(5000, 30000) + text(20000, 22);
  const std::string three = two.substr(1000, 40000) + one.substr(0, 20000);
  const std::vector<uint8_t> first = compressible_descriptor(23), second = compressible_descriptor(24);
  pack::ArchiveOptions options;
  options.solid = true;
  std::string archive = write(options, [&](pack::ArchiveWriter& w) {
    add(w, "one.txt", one);
    EXPECT_TRUE(written(w.add_security(first)));
    add(w, "two.txt", two);
    EXPECT_TRUE(written(w.add_security(second)));
    add(w, "three.txt", three);
  });
  int compressed_blocks = 0, solid_files = 0;
  for (const pack::BlockRecord& r : blocks_) {
    if (r.name == "ACL" && r.method != 0x30) compressed_blocks++;
    if ((r.name == "two.txt" || r.name == "three.txt") && (r.flags & 0x0010)) solid_files++;
  }
  // These two checks guard the test itself: unless both descriptors were compressed and both later
  // files continue the stream, the extraction below would prove nothing.
  ASSERT_EQ(compressed_blocks, 2);
  ASSERT_EQ(solid_files, 2);

  applied_descriptors.clear();
  security_calls = {fake_has_descriptors, fake_enable_privileges, fake_set_security};
  const int code = extract(archive);
  // The real calls come back before any check, so the fakes cannot leak into later tests. That is
  // why the exit code is held in a variable.
  security_calls = security_calls_default;
  EXPECT_EQ(code, 0);
  // Compared whole, not printed: a wrong file would fill the screen.
  EXPECT_TRUE(dest_file("one.txt") == one);
  EXPECT_TRUE(dest_file("two.txt") == two);
  EXPECT_TRUE(dest_file("three.txt") == three);
  EXPECT_EQ(applied_descriptors, Lines({std::string(first.begin(), first.end()),
                                        std::string(second.begin(), second.end())}));
  EXPECT_TRUE(test_host().errors().empty());
}

// The reader keeps its sub-data decoder from block to block, but not past a
// block coded with PPM, whose model no later block needs.
TEST_F(WriterExtractTest, SubDataDecoderGoesWithAPpmModel) {
  // One reader goes through the rows in order, so each row starts with the decoder the previous
  // one left. "LZ again" shows that a decoder is made anew after PPM, and the stored row that a
  // block needing none leaves it in place.
  struct Block {
    const char* label;
    int level;
    std::string data;
    bool decoder_kept;
  } blocks[] = {
      {"LZ", 1, text(20000, 31), true},
      {"PPM", 5, text(20000, 32), false},
      {"LZ again", 1, text(20000, 33), true},
      {"stored after LZ", 0, text(100, 34), true},
  };
  std::string archive = write(pack::ArchiveOptions(), [&](pack::ArchiveWriter& w) {
    add(w, "f.txt", "f");
    for (const Block& block : blocks) {
      pack::SubBlock sub;
      sub.name = "STM";
      sub.data.assign(block.data.begin(), block.data.end());
      sub.level = block.level;
      EXPECT_TRUE(written(w.add_sub_block(sub)));
    }
  });
  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive(archive.c_str()));
  for (const Block& block : blocks) {
    SCOPED_TRACE(block.label);
    ASSERT_GT(reader.search_sub_block("STM"), 0);
    GrowArray<uint8_t> data;
    ASSERT_TRUE(read_sub_data(reader, &data, nullptr));
    EXPECT_TRUE(std::string(data.data(), data.data() + data.count()) == block.data);
    EXPECT_EQ(reader.subdata_decoder.lz != nullptr, block.decoder_kept);
    // Steps past this block, so that the next search finds the block of the following row.
    reader.seek_to_next();
  }
}

// The archive is not solid, so each entry decodes by itself and damage to two.txt cannot spread to
// three.txt.
TEST_F(WriterExtractTest, DamagedCompressedDataFailsOnlyItsEntry) {
  const std::string one = text(30000, 7), two = text(30000, 8), three = text(30000, 9);
  std::string archive = write(pack::ArchiveOptions(), [&](pack::ArchiveWriter& w) {
    add(w, "one.txt", one);
    add(w, "two.txt", two);
    add(w, "three.txt", three);
  });
  const pack::BlockRecord* target = nullptr;
  for (const pack::BlockRecord& r : blocks_)
    if (r.name == "two.txt") target = &r;
  ASSERT_NE(target, nullptr);
  ASSERT_GT(target->data_size, 100u);
  {
    std::fstream f(folder_ / "w.tuv", std::ios::in | std::ios::out | std::ios::binary);
    // Packed data starts right behind the header, so this is its middle: with a data_size of
    // 10000, byte 5000 of the data. The headers stay intact.
    f.seekg(std::streamoff(target->header_offset + target->header_size + target->data_size / 2));
    char byte = 0;
    f.read(&byte, 1);
    // XOR with a nonzero value changes the byte whatever it was, which writing a fixed value would
    // not ensure.
    byte = char(byte ^ 0x5A);
    // The read moved the position on by one, and a file stream needs a seek between reading and
    // writing.
    f.seekp(std::streamoff(target->header_offset + target->header_size + target->data_size / 2));
    f.write(&byte, 1);
  }
  EXPECT_EQ(extract(archive), EXIT_CRC);
  EXPECT_EQ(dest_file("one.txt"), one);
  EXPECT_EQ(dest_file("three.txt"), three);
  EXPECT_FALSE(in_dest("two.txt"));
  EXPECT_EQ(test_host().errors(), Lines({"CRC failed in two.txt"}));
}

TEST_F(WriterExtractTest, TimesKeepTheirSubSecondPart) {
  pack::EntryInfo info;
  info.mtime = make_time(2020, 2, 29, 13, 14, 15, 1234567);
  pack::EntryInfo folder_info;
  // The last fraction before a new year: rounding up anywhere would carry into the seconds and
  // show as 0 instead of 59.
  folder_info.mtime = make_time(2001, 12, 31, 23, 59, 59, 9999999);
  folder_info.attr = 0x10;
  std::string archive = write(pack::ArchiveOptions(), [&](pack::ArchiveWriter& w) {
    EXPECT_TRUE(w.add_data("f.txt", "x", 1, info));
    EXPECT_TRUE(w.add_directory("dir", folder_info));
  });
  EXPECT_EQ(extract(archive), 0);
  FindData found;
  ASSERT_TRUE(find_one("f.txt", nullptr, &found));
  EXPECT_EQ(found.modification_time.year, 2020);
  EXPECT_EQ(found.modification_time.day, 29);
  EXPECT_EQ(found.modification_time.second, 15);
  EXPECT_EQ(found.modification_time.fraction, 1234567);
  ASSERT_TRUE(find_one("dir", nullptr, &found));
  EXPECT_EQ(found.modification_time.second, 59);
  EXPECT_EQ(found.modification_time.fraction, 9999999);
}

TEST_F(WriterExtractTest, EncryptedHeadersAskOnceAndNameTheArchiveWhenWrong) {
  pack::ArchiveOptions options;
  options.password = "open sesame";
  options.encrypt_headers = true;
  options.solid = true;
  std::string archive = write(options, [&](pack::ArchiveWriter& w) {
    add(w, "a.txt", text(5000, 1));
    add(w, "b.txt", text(5000, 2));
  });

  test_host().passwords = {"open sesame"};
  EXPECT_EQ(extract(archive), 0);
  // One prompt has to serve the headers and both files.
  EXPECT_EQ(test_host().password_prompts, 1);
  EXPECT_EQ(dest_file("b.txt"), text(5000, 2));

  fresh_dest();
  EXPECT_EQ(extract(archive, "wrong"), EXIT_CRC);
  EXPECT_TRUE(dest_listing().empty());
  // Entry names lie inside the encrypted headers, so with a wrong password only the archive can be
  // named.
  EXPECT_EQ(test_host().errors(),
            Lines({"CRC failed in the encrypted file " + archive + " (wrong password ?)"}));
}

TEST_F(WriterExtractTest, WrongPasswordOnCompressedSolidDataLeavesNothing) {
  pack::ArchiveOptions options;
  options.password = "right";
  options.solid = true;
  options.encryption_version = 36;
  std::string archive = write(options, [&](pack::ArchiveWriter& w) {
    add(w, "a.txt", text(40000, 1));
    add(w, "b.txt", text(40000, 2));
  });
  EXPECT_EQ(extract(archive, "wrong"), EXIT_CRC);
  EXPECT_TRUE(dest_listing().empty());
  // Headers are readable here, so the run gets as far as the entries, and the two errors match the
  // two files. With encrypted headers there is a single error for the archive.
  EXPECT_EQ(test_host().errors().size(), 2u);
}

}  // namespace
