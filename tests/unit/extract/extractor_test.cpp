// Tests of the extraction run on small archives written field by field:
// files, folders, times and attributes, selection and solid skipping, the
// overwrite and password questions, CRC failures, volumes, messages and exit
// codes, and hostile names that must never leave the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "crypt/key_derivation.h"
#include "platform/charset.h"
#include "platform/file_os.h"
#include "platform/find.h"
#include "platform/fs.h"
#include "support/extract_fixture.h"
#include "support/archive_builder.h"
#include "unit/unpack/filter_record_writer.h"
#include "unpack/lz_decoder.h"

namespace {

using archive_test::ArchiveBuilder;
using archive_test::Entry;
using archive_test::DOS_TIME;
using Lines = std::vector<std::string>;

// 2010-02-28 23:59:58: the year is kept from 1980 (30), and seconds in steps of two (29 for 58).
// These are values near the top of their fields, so a mistake in unpacking any of them shows.
constexpr uint32_t OTHER_DOS_TIME = (30u << 25) | (2u << 21) | (28u << 16) | (23u << 11) | (59u << 5) | 29u;

class ExtractorTest : public ExtractFixture {};

// Takes the name in the archive's own backslash form, relative to the destination. A missing file
// gives 0, which fails the comparison with a real time instead of stopping the test.
uint32_t dos_time_of(const char* name) {
  FindData found;
  if (!find_one(name, nullptr, &found)) return 0;
  return found.dos_time;
}

// Reads the owner's write bit instead of trying to open the file: a privileged user can open a
// read-only file for writing, so an attempt would not show the mode.
bool writable(const std::filesystem::path& path) {
  return (std::filesystem::status(path).permissions() & std::filesystem::perms::owner_write) !=
         std::filesystem::perms::none;
}

// Works on its own copy. Plain string order puts a folder before its contents ("x" before
// "x/evil.txt"), which is how the expected lists below are written.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// ---- files, folders, times, attributes ------------------------------------------

TEST_F(ExtractorTest, ExtractsFilesAndFoldersWithTheirTimes) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("docs\\readme.txt", "read me\n"));
  b.folder("docs");  // behind its file: the folder exists already and gets its time
  // The length 5 is passed because the data begins with a zero byte; built from the bare literal,
  // the string would be empty. Zero and 0xFF bytes show that nothing treats the content as text.
  Entry binary("top.bin", std::string("\0\x01\xFF\x00z", 5));
  binary.dos_time = OTHER_DOS_TIME;
  b.entry(binary);
  // An entry without data must still create its file, so presence and size are both checked below.
  b.entry(Entry("empty.txt", ""));
  b.folder("empty dir");
  b.end_block();

  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(dest_file("docs/readme.txt"), "read me\n");
  EXPECT_EQ(dest_file("top.bin"), std::string("\0\x01\xFF\x00z", 5));
  EXPECT_TRUE(in_dest("empty.txt"));
  EXPECT_EQ(std::filesystem::file_size(dest_ / "empty.txt"), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(dest_ / "empty dir"));

  EXPECT_EQ(dos_time_of("docs\\readme.txt"), DOS_TIME);
  EXPECT_EQ(dos_time_of("top.bin"), OTHER_DOS_TIME);
  EXPECT_EQ(dos_time_of("docs"), DOS_TIME);
  EXPECT_EQ(dos_time_of("empty dir"), DOS_TIME);
  // Only the modification time is set.
  FindData found;
  ASSERT_TRUE(find_one("docs\\readme.txt", nullptr, &found));
  EXPECT_NE(found.access_time.year, 2021);

  // The log follows the archive's order, so the folder is listed behind the file that already
  // caused it to be created, and folders get the same wording as files.
  EXPECT_EQ(log_texts(), Lines({"Extracting docs\\readme.txt", "Extracting docs",
                                       "Extracting top.bin", "Extracting empty.txt",
                                       "Extracting empty dir"}));
  EXPECT_TRUE(test_host().errors().empty());
}

TEST_F(ExtractorTest, AttributesFollowTheHostSystem) {
  ArchiveBuilder b;
  b.main_header();
  Entry read_only("ro.txt", "r");
  // Read-only (0x01) plus archive (0x20) in DOS terms; the read-only bit must reach the file on
  // every platform.
  read_only.attr = 0x21;
  b.entry(read_only);
  Entry foreign("foreign.txt", "f");  // another system's attribute word
  foreign.host_os = 3;
  // 0x81A4 is the Unix mode word of a regular file with permissions 0644. Bit 0 is added on
  // purpose: taken for a DOS attribute it would mean read-only, so the file staying writable
  // proves that the word was not read that way.
  foreign.attr = 0x81A4 | 0x01;
  b.entry(foreign);
  Entry label("LABEL", "");  // a volume label carries nothing
  label.attr = 0x08;
  b.entry(label);
  // Shows that the label was passed over without ending the run; the label also has no line in the
  // log.
  b.entry(Entry("after.txt", "a"));
  b.end_block();

  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_FALSE(writable(dest_ / "ro.txt"));
  EXPECT_TRUE(get_attributes("ro.txt", nullptr) & ATTR_READONLY);
  EXPECT_TRUE(writable(dest_ / "foreign.txt"));
  EXPECT_FALSE(in_dest("LABEL"));
  EXPECT_EQ(dest_file("after.txt"), "a");
  EXPECT_EQ(log_texts(), Lines({"Extracting ro.txt", "Extracting foreign.txt",
                                       "Extracting after.txt"}));
}

// A folder in front of its files (the usual order) keeps its own time, not
// the time its files were written into it; so does a folder in a folder.
TEST_F(ExtractorTest, FolderTimesSurviveTheirFiles) {
  // Creating anything in a folder updates that folder's modification time. Here inner's creation
  // and b.txt touch outer, and a.txt touches inner, so a time set only when the folder is created
  // would be lost.
  ArchiveBuilder b;
  b.main_header();
  b.folder("outer");
  b.folder("outer\\inner");
  b.entry(Entry("outer\\inner\\a.txt", "a"));
  b.entry(Entry("outer\\b.txt", "b"));
  b.end_block();
  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(dest_file("outer/inner/a.txt"), "a");
  EXPECT_EQ(dos_time_of("outer"), DOS_TIME);
  EXPECT_EQ(dos_time_of("outer\\inner"), DOS_TIME);
}

// A read-only folder entry in front of its files: they still go into it, and
// on POSIX the folder keeps a mode that lets them in.
TEST_F(ExtractorTest, ReadOnlyFolderStillTakesItsFiles) {
  ArchiveBuilder b;
  b.main_header();
  // 0x11 is the folder bit (0x10) with read-only (0x01).
  b.folder("ro", 0x11);
  b.entry(Entry("ro\\inside.txt", "in"));
  // A second level, because creating a folder inside a read-only one needs the same write
  // permission as creating a file there.
  b.folder("ro\\deeper", 0x11);
  b.entry(Entry("ro\\deeper\\f.txt", "f"));
  b.end_block();
  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(dest_file("ro/inside.txt"), "in");
  EXPECT_EQ(dest_file("ro/deeper/f.txt"), "f");
#ifndef _WIN32
  // Without the owner's write bit a POSIX folder takes no new entries from an ordinary user.
  // Success of the files alone would not prove the mode when the tests run with privileges.
  EXPECT_TRUE(writable(dest_ / "ro"));
  EXPECT_TRUE(writable(dest_ / "ro" / "deeper"));
#endif
  EXPECT_TRUE(test_host().errors().empty());
}

TEST_F(ExtractorTest, UnicodeNamesAreCreatedUnderTheirUnicodeForm) {
  ArchiveBuilder b;
  b.main_header();
  // The folder and the file both have non-ASCII names, so the conversion has to work for the path
  // that is created on the way as well as for the last component.
  Entry utf8(u8"d\u00fcr\\\u043f\u0440\u0438\u0432\u0435\u0442.txt", "u");  // no zero byte: UTF-8
  utf8.flags = 0x0200;
  b.entry(utf8);
  b.end_block();
  EXPECT_EQ(extract(write_archive(b.str())), 0);
  // u8path converts to the native form, wide on Windows and bytes on POSIX, so one expectation
  // serves both.
  EXPECT_EQ(read_file(dest_ / std::filesystem::u8path(u8"d\u00fcr") /
                      std::filesystem::u8path(u8"\u043f\u0440\u0438\u0432\u0435\u0442.txt")),
            "u");
}

// Stored data shorter than the header's unpacked size whose CRC still
// matches: the output is preallocated to the claimed size (large enough to be
// preallocated, with a plausible ratio) and must end where the data ends.
TEST_F(ExtractorTest, PreallocatedOutputEndsWithItsData) {
  ArchiveBuilder b;
  b.main_header();
  std::string data;
  for (int i = 0; i < 100; i++) data += "0123456789";
  Entry e("short.txt", data);
  e.unp_size_set = true;
  // The data is 1000 bytes, so the claim is 1500 times as large. If the output kept its
  // preallocated length, the comparison below would see 1499000 extra bytes.
  e.unp_size = 1500000;
  b.entry(e);
  b.end_block();
  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(dest_file("short.txt"), data);
}

// ---- CRC, methods, passwords ------------------------------------------------------

TEST_F(ExtractorTest, CrcFailureDeletesTheOutputAndTheRunGoesOn) {
  ArchiveBuilder b;
  b.main_header();
  Entry bad("bad.txt", std::string(3000, 'b'));
  // Makes the builder store the given CRC in place of the right one, so the data arrives whole and
  // only the check fails.
  bad.crc_set = true;
  bad.crc = 0x12345678;
  b.entry(bad);
  b.entry(Entry("good.txt", "good"));
  b.end_block();

  // The later success does not clear the code: the run reports the failure even though it went on.
  EXPECT_EQ(extract(write_archive(b.str())), EXIT_CRC);
  EXPECT_FALSE(in_dest("bad.txt"));
  EXPECT_EQ(dest_file("good.txt"), "good");
  EXPECT_EQ(test_host().errors(), Lines({"CRC failed in bad.txt"}));
}

TEST_F(ExtractorTest, UnknownMethodIsReportedAndSkipped) {
  ArchiveBuilder b;
  b.main_header();
  Entry old("old.bin", "zzzz");
  // The four data bytes are never decoded. The reader has to step over them by their packed size
  // to find fine.txt, and no empty old.bin may remain.
  old.method = 0x33;
  old.unp_ver = 20;
  b.entry(old);
  b.entry(Entry("fine.txt", "fine"));
  b.end_block();
  EXPECT_EQ(extract(write_archive(b.str())), EXIT_WARNING);
  EXPECT_FALSE(in_dest("old.bin"));
  EXPECT_EQ(dest_file("fine.txt"), "fine");
  EXPECT_EQ(test_host().errors(), Lines({"Unknown method in old.bin"}));
}

Entry encrypted_entry(const std::string& name, const std::string& data, const char* password,
                      uint8_t version) {
  return archive_test::encrypted(Entry(name, data), password, version);
}

// One archive is extracted three times. Between the runs the output is removed, so that no
// overwrite question comes up, and both the recording host and the error state are reset, so that
// counts and exit codes belong to a single run.
TEST_F(ExtractorTest, EncryptedEntriesWithRightAndWrongPasswords) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(encrypted_entry("one.txt", "first secret text", "pass", 29));
  b.entry(encrypted_entry("two.txt", std::string(40, 's'), "pass", 36));
  b.end_block();
  std::string archive = write_archive(b.str());

  // From the options.
  EXPECT_EQ(extract(archive, "pass"), 0);
  EXPECT_EQ(dest_file("one.txt"), "first secret text");
  EXPECT_EQ(dest_file("two.txt"), std::string(40, 's'));
  // A password from the options must be used without asking.
  EXPECT_EQ(test_host().password_prompts, 0);
  std::filesystem::remove(dest_ / "one.txt");
  std::filesystem::remove(dest_ / "two.txt");

  // Asked once, reused for the second entry.
  reset_test_host();
  reset_error_state();
  // Only one answer is supplied for two encrypted entries, so the second has to reuse it.
  test_host().passwords = {"pass"};
  EXPECT_EQ(extract(archive), 0);
  EXPECT_EQ(test_host().password_prompts, 1);
  EXPECT_EQ(dest_file("two.txt"), std::string(40, 's'));
  std::filesystem::remove(dest_ / "one.txt");
  std::filesystem::remove(dest_ / "two.txt");

  // Wrong: each entry fails its CRC, nothing is left behind.
  reset_test_host();
  reset_error_state();
  // Nothing in the entry identifies the password directly. A wrong one gives garbage of the right
  // length that fails the CRC, which is why the message only suspects it.
  EXPECT_EQ(extract(archive, "wrong"), EXIT_CRC);
  EXPECT_TRUE(dest_listing().empty());
  EXPECT_EQ(test_host().errors(),
            Lines({"CRC failed in the encrypted file one.txt (wrong password ?)",
                          "CRC failed in the encrypted file two.txt (wrong password ?)"}));
}

TEST_F(ExtractorTest, CancelledPasswordPromptEndsTheArchive) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(encrypted_entry("one.txt", "x", "pass", 29));
  b.entry(Entry("plain.txt", "p"));
  b.end_block();
  // An empty answer stands for a cancelled prompt. plain.txt needs no password, yet it must not be
  // extracted either, because the cancellation ends the whole archive.
  test_host().passwords = {""};
  EXPECT_EQ(extract(write_archive(b.str())), EXIT_WARNING);
  EXPECT_TRUE(dest_listing().empty());
  EXPECT_EQ(test_host().errors(), Lines({"Wrong password for one.txt"}));
  // The bare count of the first call and the line.
  EXPECT_EQ(test_host().error_count, 2);
}

TEST_F(ExtractorTest, NoFileAfterTheUserHasCancelled) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("a.txt", "a"));
  b.entry(Entry("b.txt", "b"));
  b.end_block();
  std::string archive = write_archive(b.str());
  // Set before the run starts, so not even the first file may be created. The result is then the
  // warning of a run that extracted nothing.
  test_host().cancelled = true;
  EXPECT_EQ(extract(archive), EXIT_WARNING);
  EXPECT_TRUE(dest_listing().empty());
}

// ---- selection and solid streams --------------------------------------------------

TEST_F(ExtractorTest, OwnEntriesAndVersionedNamesAreNeverExtracted) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("__tuv_setup.dat", "s"));
  // Upper case and inside a folder: the reserved prefix is matched without regard to case and on
  // the last component. The folder "dir" must not appear either, since the listing below holds
  // a.txt alone.
  b.entry(Entry("dir\\__TUV_x", "x"));
  Entry versioned("b.txt;2", "v");
  versioned.flags = 0x0800;
  b.entry(versioned);
  b.entry(Entry("a.txt", "a"));
  b.end_block();
  // Still 0, because a.txt was extracted; the next test shows the warning when nothing is.
  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(dest_listing(), Lines({"a.txt"}));
  EXPECT_EQ(log_texts(), Lines({"Extracting a.txt"}));  // the others silently
}

TEST_F(ExtractorTest, RunThatExtractsNothingIsAWarning) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("__tuv_only", "s"));
  b.end_block();
  EXPECT_EQ(extract(write_archive(b.str())), EXIT_WARNING);
  EXPECT_TRUE(dest_listing().empty());
}

// In a solid archive the entries that are not written are still read
// through (the stream must be decoded in order): an unselected one is logged
// as skipped, a refused one as extracted, and the entries behind both come
// out right.
TEST_F(ExtractorTest, SolidArchiveDecodesSkippedAndRefusedEntries) {
  ArchiveBuilder b;
  // 0x0008 marks the archive as solid. The entries behind the first carry 0x0010, which ties them
  // to the stream before them; the first has nothing to continue and goes without.
  b.main_header(0x0008);
  // The reserved name keeps this entry from being written. Unlike in the test above, it now gets a
  // "Skipping" line, because its data is read through.
  b.entry(Entry("__tuv_first.txt", std::string(70000, 'f')));
  Entry refused("refused.txt", "new refused");
  refused.flags = 0x0010;
  b.entry(refused);
  Entry last("last.txt", "last");
  last.flags = 0x0010;
  b.entry(last);
  b.end_block();
  write_file(dest_ / "refused.txt", "old");
  test_host().overwrite_answers = {"N"};

  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(dest_file("refused.txt"), "old");
  EXPECT_EQ(dest_file("last.txt"), "last");
  EXPECT_FALSE(in_dest("__tuv_first.txt"));
  // The refused file is logged as extracted although the old content stays; the log tells which
  // entries were processed, not which files changed.
  EXPECT_EQ(log_texts(), Lines({"Skipping __tuv_first.txt", "Extracting refused.txt",
                                       "Extracting last.txt"}));
}

TEST_F(ExtractorTest, AuthenticityBlockEndsTheFilesOfTheVolume) {
  for (bool sub_block : {false, true}) {
    SCOPED_TRACE(sub_block ? "AV sub-data block" : "authenticity block");
    // Both rounds extract before.txt, so the second would meet the file of the first without a
    // fresh destination.
    fresh_dest();
    ArchiveBuilder b;
    b.main_header();
    b.entry(Entry("before.txt", "b"));
    if (sub_block)
      b.sub_block("AV", "signature");
    else
      b.other_block(0x79);
    // Stands behind the block and must not appear, while the run still counts as a success.
    b.entry(Entry("after.txt", "a"));
    b.end_block();
    EXPECT_EQ(extract(write_archive(b.str())), 0);
    EXPECT_EQ(dest_listing(), Lines({"before.txt"}));
  }
}

// A damaged type byte: the header's checksum tells the block's real type when
// only that byte is wrong, so the entry is still extracted; with more damage
// the block is stepped over by its size field. Either way the run reports the
// block's offset and ends with the CRC code, and the entries behind it are
// extracted.
TEST_F(ExtractorTest, DamagedTypeByteLosesNoEntryBehindIt) {
  struct Case {
    const char* label;
    bool sub_block;     // the damaged block is a sub-data block, else middle.txt
    uint8_t type_xor;   // applied to the type byte
    bool name_damaged;  // one more byte of the header is wrong
  };
  std::vector<Case> cases;
  for (uint8_t bit = 1; bit != 0; bit = uint8_t(bit << 1)) cases.push_back({"file, one bit", false, bit, false});
  cases.push_back({"sub-data block made an end block", true, 0x01, false});
  cases.push_back({"sub-data block made an authenticity block", true, 0x03, false});
  cases.push_back({"file made an authenticity block, name damaged", false, 0x02, true});
  cases.push_back({"file made an unknown block, name damaged", false, 0x80, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " ^" + std::to_string(c.type_xor));
    fresh_dest();
    ArchiveBuilder b;
    b.main_header();
    b.entry(Entry("first.txt", "1"));
    // As the writer does, the data size is also in the place a walker that
    // does not know the block's type looks for it.
    Entry middle = c.sub_block ? Entry::sub("XYZ", "sub-data") : Entry("middle.txt", "the middle");
    middle.flags = 0x8000;
    const size_t at = b.entry(middle);
    b.entry(Entry("last.txt", "3"));
    b.end_block();
    b.bytes[at + 2] ^= c.type_xor;
    if (c.name_damaged) b.bytes[at + 32] ^= 0x20;

    EXPECT_EQ(extract(write_archive(b.str())), EXIT_CRC);
    const std::string offset_line = "The block header at offset " + std::to_string(at) + " is corrupt";
    Lines expected_errors = {offset_line};
    Lines expected_files = {"first.txt", "last.txt"};
    if (!c.name_damaged) {
      expected_errors.insert(expected_errors.begin(),
                             c.sub_block ? "The file \"XYZ- ???\" header is corrupt"
                                         : "The file \"middle.txt\" header is corrupt");
      if (!c.sub_block) expected_files = {"first.txt", "last.txt", "middle.txt"};
    }
    EXPECT_EQ(test_host().errors(), expected_errors);
    EXPECT_EQ(sorted(dest_listing()), expected_files);
    if (!c.name_damaged && !c.sub_block) EXPECT_EQ(dest_file("middle.txt"), "the middle");
  }
}

// Hundreds of files, each with a looping filter program of its own on one
// byte: an archive's filter work stays within its floor and the blocks'
// share, and the next archive of the run gets the floor anew.
TEST_F(ExtractorTest, LoopingFilterProgramsAreBoundedPerArchive) {
  constexpr uint32_t FILES = 300;
  std::vector<std::string> archives;
  for (const char* prefix : {"a", "b"}) {
    ArchiveBuilder b;
    b.main_header();
    for (uint32_t i = 0; i < FILES; i++) {
      stream_builder::StreamWriter s;
      s.header(stream_builder::flat_lengths());
      filter_record_writer::write_record(s, {.number = 1, .length = 1, .code = filter_record_writer::looping_program(i)});
      s.literal('x');
      s.end_file();
      const std::vector<uint8_t> packed = s.finish();
      Entry e(prefix + std::to_string(i), std::string(packed.begin(), packed.end()));
      e.method = 0x33;
      e.unp_size_set = true;
      e.unp_size = 1;
      e.crc_set = true;
      e.crc = archive_test::crc_of("x");
      b.entry(e);
    }
    b.end_block();
    archives.push_back(write_archive(b.str(), std::string(prefix) + ".tuv"));
  }
  ExtractOptions options;
  for (const std::string& archive : archives) options.archive_names.add(archive.c_str());
  options.file_masks.add("*");
  Extractor extractor;
  EXPECT_EQ(extractor.extract_all(options), STATUS_OK);
  EXPECT_EQ(g_error_state.exit_code, 0);
  EXPECT_EQ(dest_listing().size(), 2 * FILES);
  ASSERT_NE(extractor.decoder.lz, nullptr);
  EXPECT_EQ(extractor.decoder.lz->filter_run_count, 2 * FILES);
  const uint64_t share = 2 * FILES * (VM_STEPS_PER_BYTE + 4);  // a few steps' overshoot a run
  EXPECT_LE(extractor.decoder.lz->filter_step_count, 2 * uint64_t(VM_SHARED_STEP_FLOOR) + share);
  EXPECT_GE(extractor.decoder.lz->filter_step_count, 2 * uint64_t(VM_SHARED_STEP_FLOOR));
}

// ---- opening --------------------------------------------------------------------

TEST_F(ExtractorTest, ArchivesThatCannotBeOpenedOrRead) {
  EXPECT_EQ(extract(native(folder_ / "missing.tuv")), EXIT_OPEN);
  ASSERT_FALSE(test_host().errors().empty());
  // Only the first message is fixed here; the test leaves open whether others follow.
  EXPECT_EQ(test_host().errors()[0], "Cannot open " + native(folder_ / "missing.tuv"));

  reset_test_host();
  reset_error_state();
  // A file that opens but holds no archive gives the warning code, not the open error of a missing
  // one.
  EXPECT_EQ(extract(write_archive("no archive in here", "junk.tuv")), EXIT_WARNING);
  EXPECT_TRUE(dest_listing().empty());
}

// ---- existing files -----------------------------------------------------------------

struct OverwriteCase {
  const char* title;
  // Given out one per prompt, in order. "R:" is followed by the new name.
  std::vector<std::string> answers;
  // Checked exactly, so a question that is asked too often or left out fails even when the files
  // come out right.
  int prompts;
  const char* f_content;  // sub/f.txt afterwards
  const char* g_content;  // sub/g.txt afterwards
  const char* extra_path;  // a file the answers create, or ""
  const char* extra_content;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes instead of its title.
void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.title; }

class OverwriteTest : public ExtractFixture, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteTest, AnswersDecideWhatHappens) {
  const OverwriteCase& c = GetParam();
  std::filesystem::create_directories(dest_ / "sub");
  write_file(dest_ / "sub" / "f.txt", "old f");
  write_file(dest_ / "sub" / "g.txt", "old g");
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("sub\\f.txt", "new f"));
  b.entry(Entry("sub\\g.txt", "new g"));
  // Has no existing counterpart, so it never prompts, and it shows that the answers for the other
  // two do not stop the run.
  b.entry(Entry("h.txt", "h"));
  b.end_block();
  test_host().overwrite_answers.assign(c.answers.begin(), c.answers.end());

  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(test_host().overwrite_prompts, c.prompts);
  EXPECT_EQ(dest_file("sub/f.txt"), c.f_content);
  EXPECT_EQ(dest_file("sub/g.txt"), c.g_content);
  EXPECT_EQ(dest_file("h.txt"), "h");
  if (*c.extra_path) EXPECT_EQ(dest_file(c.extra_path), c.extra_content);
}

// A new name without a folder stays in the entry's folder (f2.txt lands in sub), while one with a
// folder counts from the destination. The new name is checked again: R:g.txt meets sub/g.txt, Y
// puts "new f" there, and then the g.txt entry finds that file and N keeps it, making three
// prompts. An empty answer is no decision, so the question for f.txt is repeated before g.txt has
// its turn.
INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteTest,
    ::testing::Values(
        OverwriteCase{"yes", {"Y", "Y"}, 2, "new f", "new g", "", ""},
        OverwriteCase{"no", {"N", "N"}, 2, "old f", "old g", "", ""},
        OverwriteCase{"yes to all", {"A"}, 1, "new f", "new g", "", ""},
        OverwriteCase{"no to all", {"S"}, 1, "old f", "old g", "", ""},
        OverwriteCase{"rename keeps the folder", {"R:f2.txt", "N"}, 2, "old f", "old g",
                      "sub/f2.txt", "new f"},
        OverwriteCase{"rename with a folder", {"R:other\\f3.txt", "N"}, 2, "old f", "old g",
                      "other/f3.txt", "new f"},
        OverwriteCase{"rename onto another file asks again", {"R:g.txt", "Y", "N"}, 3, "old f",
                      "new f", "", ""},
        OverwriteCase{"no answer asks again", {"", "Y", "N"}, 3, "new f", "old g", "", ""}));

// Cancel at the overwrite question is a user break that stops the run: the
// file stays, nothing behind it is extracted, and nothing is said.
TEST_F(ExtractorTest, OverwriteCancelStopsTheRun) {
  write_file(dest_ / "f.txt", "old");
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("f.txt", "new"));
  b.entry(Entry("g.txt", "behind"));
  b.end_block();
  std::string archive = write_archive(b.str());
  test_host().overwrite_answers = {"C"};
  EXPECT_EQ(extract(archive), EXIT_USER_BREAK);
  EXPECT_EQ(test_host().fatal_stops, 1);
  EXPECT_EQ(dest_file("f.txt"), "old");
  EXPECT_FALSE(in_dest("g.txt"));
  EXPECT_TRUE(test_host().errors().empty());
}

TEST_F(ExtractorTest, ReadOnlyFileIsReplacedWhenAllowed) {
  write_file(dest_ / "ro.txt", "old");
  // A read-only file normally refuses to be opened for writing, so consent to overwrite is not
  // enough by itself; the extractor has to deal with the attribute too.
  ASSERT_TRUE(set_attributes_by_name("ro.txt", nullptr, ATTR_READONLY));
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("ro.txt", "new"));
  b.end_block();
  test_host().overwrite_answers = {"Y"};
  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(dest_file("ro.txt"), "new");
  // The new file takes its attributes from the entry, not from the file it replaced.
  EXPECT_TRUE(writable(dest_ / "ro.txt"));
}

TEST_F(ExtractorTest, FolderOverAnExistingFile) {
  ArchiveBuilder b;
  b.main_header();
  b.folder("d");
  b.entry(Entry("d\\x.txt", "x"));
  b.end_block();
  std::string archive = write_archive(b.str());

  write_file(dest_ / "d", "a file");
  // With the file kept, "d" cannot be a folder, so d\x.txt has no place to go and the run ends
  // with the create error.
  test_host().overwrite_answers = {"N"};
  EXPECT_EQ(extract(archive), EXIT_CREATE);
  EXPECT_EQ(dest_file("d"), "a file");
  ASSERT_FALSE(test_host().errors().empty());
  EXPECT_EQ(test_host().errors()[0], "Cannot create folder d");

  reset_test_host();
  reset_error_state();
  // The same archive meets the same file again. Consent now lets the folder take the file's place,
  // and x.txt goes into it.
  test_host().overwrite_answers = {"Y"};
  EXPECT_EQ(extract(archive), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dest_ / "d"));
  EXPECT_EQ(dest_file("d/x.txt"), "x");
}

TEST_F(ExtractorTest, NameTheSystemRefusesIsRetriedWithReplacedCharacters) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("a<b>|c.txt", "odd"));
  b.end_block();
  int code = extract(write_archive(b.str()));
#ifdef _WIN32
  EXPECT_EQ(code, EXIT_CREATE);
  EXPECT_EQ(dest_file("a_b__c.txt"), "odd");
  EXPECT_EQ(test_host().errors(), Lines({"Cannot create a<b>|c.txt"}));
#else
  // These are ordinary characters here.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dest_file("a<b>|c.txt"), "odd");
#endif
}

#ifndef _WIN32
// An output that is a pipe is the write error, which stops the run before
// anything is decoded into it.
TEST_F(ExtractorTest, OutputThatIsAPipeStopsTheRun) {
  ASSERT_EQ(mkfifo((dest_ / "pipe").c_str(), 0600), 0);
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("pipe", "data"));
  b.entry(Entry("behind.txt", "more"));
  b.end_block();
  std::string archive = write_archive(b.str());
  overwrite_ = OVERWRITE_ALL;
  EXPECT_EQ(extract(archive), EXIT_WRITE);
  EXPECT_EQ(test_host().fatal_stops, 1);
  EXPECT_EQ(test_host().errors(), Lines({"Write error in the file pipe. Probably the disk is full"}));
  EXPECT_FALSE(in_dest("behind.txt"));
}
#endif

#ifndef _WIN32
// A read of the archive or a write of an output that the system refuses in
// the middle of an entry, or the finished output's close, stops the whole run
// with the failure's code: said once (no CRC line for the half-read entry),
// the output never under its final name (an unfinished one gone under its
// temporary name too), and nothing behind it extracted.
namespace {
off_t g_fail_reads_from = -1;
ssize_t read_failing_beyond(int fd, void* buffer, size_t size) {
  if (g_fail_reads_from >= 0 && ::lseek(fd, 0, SEEK_CUR) >= g_fail_reads_from) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, buffer, size);
}
ssize_t write_refused(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}
int g_closes_refused = 0;
int close_refused_once(int fd) {
  if (g_closes_refused++ > 0) return ::close(fd);
  ::close(fd);
  errno = EIO;
  return -1;
}
}  // namespace

class FailureSeamTest : public ExtractorTest {
protected:
  void TearDown() override {
    posix_file_calls = posix_file_calls_default;
    g_fail_reads_from = -1;
    ExtractorTest::TearDown();
  }
};

TEST_F(FailureSeamTest, AFailedReadWriteOrCloseStopsTheRunWithItsCode) {
  const std::string big(300000, 'a');
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("a.txt", big));
  b.entry(Entry("b.txt", "behind"));
  b.end_block();
  const std::string archive = write_archive(b.str());
  enum Fault { READ, WRITE, CLOSE };
  struct {
    const char* what;
    Fault fault;
    int code;
    std::string error;
  } cases[] = {
      {"read", READ, EXIT_FATAL, "Read error in the file " + archive},
      {"write", WRITE, EXIT_WRITE, "Write error in the file a.txt. Probably the disk is full"},
      {"close", CLOSE, EXIT_FATAL, "File close error"},
  };
  for (const auto& c : cases) {
    fresh_dest();
    reset_test_host();
    reset_error_state();
    test_host().retry_answers = {false};  // Cancel at the write-error question
    g_closes_refused = 0;
    if (c.fault == READ) {
      g_fail_reads_from = 100000;
      posix_file_calls.read = read_failing_beyond;
    } else if (c.fault == WRITE) {
      posix_file_calls.write = write_refused;
    } else {
      posix_file_calls.close = close_refused_once;  // the finished output's close
    }
    const int code = extract(archive);
    posix_file_calls = posix_file_calls_default;
    g_fail_reads_from = -1;
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(test_host().errors(), Lines({c.error})) << c.what;
    EXPECT_EQ(test_host().fatal_stops, 1) << c.what;
    EXPECT_EQ(test_host().retry_prompts, c.fault == WRITE ? 1 : 0) << c.what;
    EXPECT_FALSE(in_dest("a.txt")) << c.what;  // never under its final name
    if (c.fault != CLOSE) EXPECT_TRUE(dest_listing().empty()) << c.what;
    for (const TestHost::Line& line : test_host().lines)
      EXPECT_EQ(line.text.find("b.txt"), std::string::npos) << c.what << ": " << line.text;
  }
}
#endif

#ifdef _WIN32
// A file whose long name differs from an entry's name but whose short alias
// equals it is renamed away and back, so that it takes another alias and the
// entry gets its own file. Wine derives aliases from the long name, so there
// the alias stays taken; either way the existing file must come through
// unharmed and nothing temporary may stay behind.
TEST_F(ExtractorTest, ShortAliasOfAnotherFileIsFreed) {
  write_file(dest_ / "longfilename.text", "long");
  FindData found;
  ASSERT_TRUE(find_one("longfilename.text", nullptr, &found));
  if (!found.short_name[0]) GTEST_SKIP() << "the file system keeps no short names";
  const std::string alias = found.short_name;

  {
    Extractor extractor;
    EXPECT_FALSE(extractor.free_short_name("longfilename.text", nullptr));  // its own long name
    EXPECT_FALSE(extractor.free_short_name("missing.txt", nullptr));
    EXPECT_TRUE(extractor.free_short_name(alias.c_str(), nullptr));
  }
  EXPECT_EQ(dest_file("longfilename.text"), "long");
  EXPECT_EQ(dest_listing(), Lines({"longfilename.text"}));

  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry(alias, "entry"));
  b.end_block();
  overwrite_ = OVERWRITE_NONE;  // should the alias still be taken
  extract(write_archive(b.str()));
  EXPECT_EQ(dest_file("longfilename.text"), "long");
  for (const std::string& name : dest_listing()) EXPECT_EQ(name.find("rtmp"), std::string::npos);
}
#endif

// ---- volumes ---------------------------------------------------------------------

// big.txt split over two volumes of the ".partN" scheme.
class VolumeTest : public ExtractorTest {
protected:
  // The two parts must join to the value of whole (16 + 15 = 31 bytes), because sizes and CRCs are
  // taken from it. Without the second volume, later stays empty.
  void write_volumes(bool second) {
    const std::string part1 = "the first part, ", part2 = "and the second.";
    ArchiveBuilder v1;
    v1.main_header(0x0010);
    Entry head("big.txt", part1);
    // The part goes on in the next volume; the tail's 0x0001 is the counterpart, continued from
    // the previous one.
    head.flags = 0x0002;
    head.unp_size_set = true;
    // Both headers give the size of the whole file, not of their part.
    head.unp_size = uint32_t(whole.size());
    head.crc_set = true;
    head.crc = archive_test::crc_of(part1);  // a part's packed CRC
    v1.entry(head);
    // Tells the reader that another volume follows.
    v1.end_block(0x0001);
    first = write_archive(v1.str(), "v.part1.tuv");
    if (!second) return;
    ArchiveBuilder v2;
    v2.main_header(0x0010);
    Entry tail("big.txt", part2);
    tail.flags = 0x0001;
    tail.unp_size_set = true;
    tail.unp_size = uint32_t(whole.size());
    tail.crc_set = true;
    // The last part carries the CRC of the whole file, so the check covers the joined data and not
    // just this piece.
    tail.crc = archive_test::crc_of(whole);
    v2.entry(tail);
    v2.entry(Entry("after.txt", "after"));
    v2.end_block();
    later = write_archive(v2.str(), "v.part2.tuv");
  }

  const std::string whole = "the first part, and the second.";
  std::string first, later;
};

TEST_F(VolumeTest, FileSplitOverTwoVolumes) {
  write_volumes(true);
  // Only the first volume is named; the second has to be found from its name, and after.txt in it
  // belongs to the same run.
  EXPECT_EQ(extract(first), 0);
  EXPECT_EQ(dest_file("big.txt"), whole);
  EXPECT_EQ(dest_file("after.txt"), "after");
  EXPECT_EQ(log_texts(), Lines({"Extracting big.txt", "Extracting from v.part2.tuv",
                                       "Extracting after.txt"}));
}

TEST_F(VolumeTest, MissingVolumeFailsTheSplitFile) {
  write_volumes(false);
  // The first part may already have been written when the next volume turns out to be absent. The
  // empty listing shows that no partial file is kept.
  EXPECT_EQ(extract(first), EXIT_CRC);
  EXPECT_TRUE(dest_listing().empty());
  EXPECT_EQ(test_host().errors(),
            Lines({"The required volume is absent", "CRC failed in big.txt"}));
}

TEST_F(VolumeTest, ContinuedPartAloneIsNotExtracted) {
  write_volumes(true);
  // A tail without its beginning is passed over in silence: no error and no partial big.txt, only
  // the complete entry behind it.
  EXPECT_EQ(extract(later), 0);
  EXPECT_EQ(dest_listing(), Lines({"after.txt"}));
}

// ---- hostile names -------------------------------------------------------------------

struct HostileCase {
  std::string name;        // the narrow name field
  bool folder;
  std::vector<std::string> created;  // in the destination afterwards; "*": anything inside
};

// Prints the name with its kind, as the same name (such as "..") occurs both as a file and as a
// folder with different handling.
void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << (c.folder ? "folder \"" : "file \"") << c.name << "\"";
}

class HostileNameTest : public ExtractFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileNameTest, NothingIsCreatedOutsideTheDestination) {
  const HostileCase& c = GetParam();
  ArchiveBuilder b;
  b.main_header();
  if (c.folder) {
    b.folder(c.name, 0x11);  // read-only, with a time: must not reach an existing folder
  } else {
    Entry e(c.name, "evil");
    e.attr = 0x21;
    b.entry(e);
  }
  b.end_block();
  std::string archive = write_archive(b.str());
  overwrite_ = OVERWRITE_NONE;  // whatever a name hits, it is kept
  Snapshot before = snapshot();
  extract(archive);
  EXPECT_EQ(changes_outside_dest(before, snapshot()), Lines());
  if (c.created.size() != 1 || c.created[0] != "*") EXPECT_EQ(sorted(dest_listing()), c.created);
}

// Far above the 255 units that common file systems allow for one component, so creating it has to
// fail.
const std::string LONG_COMPONENT(1100, 'n');

INSTANTIATE_TEST_SUITE_P(
    Files, HostileNameTest,
    ::testing::Values(
        HostileCase{"..\\evil.txt", false, {"evil.txt"}},
        HostileCase{"..\\..\\..\\..\\evil.txt", false, {"evil.txt"}},
        HostileCase{"a\\..\\..\\evil.txt", false, {"evil.txt"}},
        HostileCase{"a/../../evil.txt", false, {"evil.txt"}},
        HostileCase{"a\\b\\..\\..\\..\\evil.txt", false, {"evil.txt"}},
        HostileCase{"C:\\evil.txt", false, {"evil.txt"}},
        HostileCase{"C:evil.txt", false, {"evil.txt"}},
        HostileCase{"C:..\\..\\evil.txt", false, {"evil.txt"}},
        HostileCase{"\\\\server\\share\\evil.txt", false, {"evil.txt"}},
        HostileCase{"\\\\?\\C:\\evil.txt", false, {"evil.txt"}},
        HostileCase{"\\\\.\\C:\\evil.txt", false, {"evil.txt"}},
        HostileCase{"\\evil.txt", false, {"evil.txt"}},
        HostileCase{"/evil.txt", false, {"evil.txt"}},
        HostileCase{"\\\\\\evil.txt", false, {"evil.txt"}},
        HostileCase{"...\\evil.txt", false, {"evil.txt"}},
        HostileCase{".\\..\\evil.txt", false, {"evil.txt"}},
        HostileCase{".. \\evil.txt", false, {"evil.txt"}},
        HostileCase{". .\\..\\evil.txt", false, {"evil.txt"}},
        HostileCase{"x\\.. \\.. \\evil.txt", false, {"x", "x/evil.txt"}},
        HostileCase{". \\\\C:\\evil.txt", false, {"evil.txt"}},
        HostileCase{"..", false, {}},
        HostileCase{".. ", false, {}},
        HostileCase{"...", false, {}},
        HostileCase{"a\\..", false, {"*"}},
        HostileCase{"ctl\x01\x1f.txt", false, {"*"}},
        HostileCase{LONG_COMPONENT, false, {}},
        HostileCase{"..\\" + LONG_COMPONENT, false, {}},
        HostileCase{"d\\" + LONG_COMPONENT + "\\f.txt", false, {}}));

// A name that reduces to nothing must not fall back on the destination or its parent, whose
// attributes and time the entry would then change. a\.. still creates "a", while in a\..\.. the
// inner ".." takes it away.
INSTANTIATE_TEST_SUITE_P(
    Folders, HostileNameTest,
    ::testing::Values(HostileCase{"..", true, {}},
                      HostileCase{".", true, {}},
                      HostileCase{".. ", true, {}},
                      HostileCase{"a\\..", true, {"a"}},
                      HostileCase{"a\\..\\..", true, {}},
                      HostileCase{"C:\\", true, {}},
                      HostileCase{"C:..", true, {}},
                      HostileCase{"\\", true, {}},
                      HostileCase{"\\\\server\\share\\", true, {}},
                      HostileCase{"..\\..\\outer", true, {"outer"}},
                      HostileCase{"..\\..\\..\\..", true, {}}));

// ---- names Windows would open as devices or streams, names too long ----------

// Names that Windows opens as a device or as a stream of another file are
// written under a safe name on every system, so that an archive extracts to
// the same names everywhere; each rename is reported and is a warning (not an
// error: the entry is written), and the entries behind them are extracted.
TEST_F(ExtractorTest, DeviceNamesAndStreamsAreWrittenUnderSafeNames) {
  struct Case {
    std::string field;  // the name field as stored
    bool unicode;       // stored as UTF-8
    const char* written;
  };
  const Case cases[] = {
      {"NUL.txt", false, "_NUL.txt"},
      {"NUL", false, "_NUL"},
      {"con", false, "_con"},
      {"COM1.log", false, "_COM1.log"},
      {"lpt9.txt", false, "_lpt9.txt"},
      {"NUL .txt", false, "_NUL .txt"},
      {"aux\\inner.txt", false, "_aux/inner.txt"},
      {"..:stream1", false, ".._stream1"},
      {"dir\\C:x.txt", false, "dir/C_x.txt"},
      {"a.txt:hidden", false, "a.txt_hidden"},
      {u8"Prn.\u00fc", true, u8"_Prn.\u00fc"},
      {u8"d\\\u00fc:s", true, u8"d/\u00fc_s"},
  };
  ArchiveBuilder b;
  b.main_header();
  Lines expected_errors;
  Lines expected_files;
  for (const Case& c : cases) {
    Entry e(c.field, c.field);
    if (c.unicode) e.flags = 0x0200;
    b.entry(e);
    expected_files.push_back(c.written);
  }
  b.entry(Entry("later.txt", "later"));
  b.end_block();
  std::string archive = write_archive(b.str());
  Snapshot before = snapshot();

  EXPECT_EQ(extract(archive), EXIT_WARNING);
  EXPECT_EQ(changes_outside_dest(before, snapshot()), Lines());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(read_file(dest_ / std::filesystem::u8path(c.written)), c.field);
  }
  EXPECT_EQ(dest_file("later.txt"), "later");
  // An information line before the entry's own, no error line.
  EXPECT_EQ(test_host().errors(), Lines());
  Lines texts = log_texts();
  ASSERT_EQ(texts.size(), 2 * std::size(cases) + 1);
  EXPECT_EQ(texts[0], "Unsafe name NUL.txt extracted as _NUL.txt");
  EXPECT_EQ(texts[1], "Extracting _NUL.txt");
  EXPECT_EQ(texts[12], "Unsafe name aux\\inner.txt extracted as _aux\\inner.txt");
  EXPECT_EQ(texts[14], "Unsafe name ..:stream1 extracted as .._stream1");
  EXPECT_EQ(texts.back(), "Extracting later.txt");
}

// A name that does not fit the 1023 characters of a name, in the header or
// once joined to the destination, is never cut into another name: two names
// that differ only beyond the limit must not become one file. The entry is
// skipped with a message naming its start, a warning.
TEST_F(ExtractorTest, OverLongNamesAreSkippedNeverCut) {
  std::string prefix;  // 1030 characters in folders the system can create
  for (int i = 0; i < 5; i++) prefix += std::string(205, char('p' + i)) + "\\";
  ASSERT_EQ(prefix.size(), 1030u);
  // The packed form of a wide name: narrow "short.txt", then 1100 plain units.
  std::string packed = std::string("short.txt") + '\0' + '\0';
  for (int i = 0; i < 1100; i++) {
    if (i % 4 == 0) packed += '\0';
    packed += (i % 200 == 199) ? '\\' : 'w';
  }
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry(prefix + "config.txt", "txt"));
  b.entry(Entry(prefix + "config.bak", "bak"));
  Entry utf8(prefix + "u.txt", "utf-8");
  utf8.flags = 0x0200;
  b.entry(utf8);
  Entry wide(packed, "packed");
  wide.flags = 0x0200;
  b.entry(wide);
  b.entry(Entry("after.txt", "after"));
  b.end_block();
  std::string archive = write_archive(b.str());
  Snapshot before = snapshot();

  EXPECT_EQ(extract(archive), EXIT_WARNING);
  EXPECT_EQ(changes_outside_dest(before, snapshot()), Lines());
  EXPECT_EQ(dest_listing(), Lines({"after.txt"}));
  const std::string p48(48, 'p');
  const std::string w48(48, 'w');
  EXPECT_EQ(test_host().errors(),
            Lines({"The name " + p48 + "... is too long: the entry is skipped",
                   "The name " + p48 + "... is too long: the entry is skipped",
                   "The name " + p48 + "... is too long: the entry is skipped",
                   "The name " + w48 + "... is too long: the entry is skipped"}));
  EXPECT_EQ(log_texts().back(), "Extracting after.txt");
}

// The same limit holds for the name joined to the destination's full path:
// the longest name that fits is written, one character more is skipped.
TEST_F(ExtractorTest, NameTooLongForTheDestinationIsSkipped) {
  const size_t folder = std::filesystem::current_path().string().size();
  ASSERT_LT(folder, 600u);
  auto name_of_length = [](size_t length) {
    std::string name;
    while (name.size() + 201 < length) name += std::string(200, 'f') + "\\";
    name += std::string(length - name.size(), 'e');
    return name;
  };
  const std::string fits = name_of_length(MAX_PATH_CHARS - folder - 1);
  const std::string too_long = name_of_length(MAX_PATH_CHARS - folder);
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry(too_long, "long"));
#ifndef _WIN32  // Windows itself refuses paths of more than 260 characters
  b.entry(Entry(fits, "fits"));
#endif
  b.entry(Entry("after.txt", "after"));
  b.end_block();

  EXPECT_EQ(extract(write_archive(b.str())), EXIT_WARNING);
  EXPECT_EQ(test_host().errors(),
            Lines({"The name " + std::string(48, 'f') + "... is too long: the entry is skipped"}));
  EXPECT_EQ(dest_file("after.txt"), "after");
#ifndef _WIN32
  std::string fits_path = fits;
  std::replace(fits_path.begin(), fits_path.end(), '\\', '/');
  EXPECT_EQ(dest_file(fits_path), "fits");
  std::string too_long_path = too_long;
  std::replace(too_long_path.begin(), too_long_path.end(), '\\', '/');
  EXPECT_FALSE(std::filesystem::exists(dest_ / too_long_path));
#endif
}

// In a solid archive the skipped entry is still decoded, so that the entries
// behind it come out right.
TEST_F(ExtractorTest, OverLongNameInASolidArchiveIsDecodedButNotWritten) {
  ArchiveBuilder b;
  b.main_header(0x0008);
  b.entry(Entry(std::string(4, 'q') + "\\" + std::string(1100, 'x'), "skipped"));
  Entry last("last.txt", "last");
  last.flags = 0x0010;
  b.entry(last);
  b.end_block();
  EXPECT_EQ(extract(write_archive(b.str())), EXIT_WARNING);
  EXPECT_EQ(dest_listing(), Lines({"last.txt"}));
  EXPECT_EQ(dest_file("last.txt"), "last");
}

// Unicode names are made safe in their own form; the narrow name the archive
// stores beside them may say something else entirely.
TEST_F(ExtractorTest, HostileUnicodeNamesStayInside) {
  struct Case {
    std::string field;  // the name field as stored
    const char* created;
  };
  // Packed form: narrow "safe.txt", a zero, then high byte 0 and groups of
  // four plain units under a zero flag byte.
  auto packed = [](const std::string& narrow, const std::string& wide) {
    std::string field = narrow + '\0' + '\0';
    for (size_t i = 0; i < wide.size(); i += 4) {
      field += '\0';
      field += wide.substr(i, 4);
    }
    return field;
  };
  const Case cases[] = {
      {u8"..\\..\\\u00fc.txt", u8"\u00fc.txt"},
      {u8"C:\\\u00fc\\..\\..\\..\\\u00fc2.txt", u8"\u00fc2.txt"},
      {u8"\\\\srv\\sh\\\u00fc3.txt", u8"\u00fc3.txt"},
      {u8".. \\\u00fc4.txt", u8"\u00fc4.txt"},
      {packed("safe.txt", "..\\..\\evil.txt"), "evil.txt"},
      {packed("..\\..\\narrow.txt", "wide.txt"), "wide.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created);
    fresh_dest();
    ArchiveBuilder b;
    b.main_header();
    Entry e(c.field, "u");
    e.flags = 0x0200;
    b.entry(e);
    b.end_block();
    std::string archive = write_archive(b.str());
    overwrite_ = OVERWRITE_NONE;
    Snapshot before = snapshot();
    EXPECT_EQ(extract(archive), 0);
    EXPECT_EQ(changes_outside_dest(before, snapshot()), Lines());
    EXPECT_EQ(dest_listing(), Lines({c.created}));
  }
}

// ---- links planted in the destination ----------------------------------------------

// A link somebody has put in the destination before the run, pointing out of
// it: what the archive holds must never be written through it, and only the
// link itself may be replaced, with the user's consent.
struct LinkCase {
  const char* title;
  const char* link;         // in the destination
  const char* target;       // relative to the destination, in the area
  const char* entry;        // the archived name
  bool folder;              // a folder entry
  bool replace;             // -y; else the question is answered "N"
  int exit_code;
  Lines errors;
  const char* link_after;   // what the link's name holds: "link", "folder" or a file's contents
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.title; }

class PlantedLinkTest : public ExtractFixture, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PlantedLinkTest, NothingIsWrittenThroughIt) {
  const LinkCase& c = GetParam();
  const std::filesystem::path outside = folder_ / "outer" / "middle" / "outside";
  std::filesystem::create_directories(outside);
  write_file(outside / "keep.txt", "kept");
  write_file(outside / "target.txt", "outside");
  const std::filesystem::path link = dest_ / c.link;
  std::error_code failed;
  if (std::string(c.target) == "../outside")
    std::filesystem::create_directory_symlink(c.target, link, failed);
  else
    std::filesystem::create_symlink(c.target, link, failed);
  if (failed) GTEST_SKIP() << "this system makes no symbolic links: " << failed.message();

  ArchiveBuilder b;
  b.main_header();
  if (c.folder)
    b.folder(c.entry);
  else
    b.entry(Entry(c.entry, "new"));
  b.end_block();
  std::string archive = write_archive(b.str());
  if (c.replace)
    overwrite_ = OVERWRITE_ALL;
  else
    test_host().overwrite_answers = {"N"};
  Snapshot before = snapshot();

  EXPECT_EQ(extract(archive), c.exit_code);
  EXPECT_EQ(changes_outside_dest(before, snapshot()), Lines());
  EXPECT_EQ(read_file(outside / "target.txt"), "outside");
  EXPECT_EQ(test_host().errors(), c.errors);
  // The question is asked for a link in the entry's place, dangling or not.
  if (!c.replace && std::string(c.link) == c.entry) EXPECT_EQ(test_host().overwrite_prompts, 1);
  const std::string after = c.link_after;
  if (after == "link")
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  else if (after == "folder")
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(link)));
  else
    EXPECT_EQ(std::filesystem::is_regular_file(std::filesystem::symlink_status(link)) ? dest_file(c.link)
                                                                                      : "not a file",
              after);
}

INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLinkTest,
    ::testing::Values(
        LinkCase{"file below a folder link", "link", "../outside", "link\\evil.txt", false, true,
                 EXIT_CREATE, {"Cannot create link\\evil.txt"}, "link"},
        LinkCase{"file deeper below a folder link", "link", "../outside", "link\\sub\\evil.txt",
                 false, true, EXIT_CREATE, {"Cannot create link\\sub\\evil.txt"}, "link"},
        LinkCase{"folder below a folder link", "link", "../outside", "link\\sub", true, true,
                 EXIT_CREATE, {"Cannot create folder link\\sub"}, "link"},
        LinkCase{"link to a file replaced by -y", "f", "../outside/target.txt", "f", false, true, 0,
                 {}, "new"},
        LinkCase{"link to a file kept", "f", "../outside/target.txt", "f", false, false,
                 EXIT_WARNING, {}, "link"},  // nothing extracted
        LinkCase{"dangling link kept", "x", "../outside/new", "x", false, false, EXIT_WARNING, {},
                 "link"},
        LinkCase{"dangling link replaced by -y", "x", "../outside/new", "x", false, true, 0, {},
                 "new"},
        LinkCase{"folder entry over a folder link kept", "link", "../outside", "link", true, false,
                 EXIT_CREATE, {"Cannot create folder link"}, "link"},
        LinkCase{"folder entry over a folder link replaced by -y", "link", "../outside", "link",
                 true, true, 0, {}, "folder"}));

// ---- outputs written under a temporary name --------------------------------------------

// An existing file is replaced only by a complete new one: an entry that
// fails its check leaves the old file as it was and nothing beside it.
TEST_F(ExtractorTest, FailedReplacementLeavesTheOldFile) {
  std::string old_data;
  for (int i = 0; i < 20000; i++) old_data += char('a' + i % 26);
  write_file(dest_ / "f.txt", old_data);
  ArchiveBuilder b;
  b.main_header();
  Entry bad("f.txt", std::string(1500000, 'n'));  // large enough to be preallocated
  bad.crc_set = true;
  bad.crc = 0x12345678;
  b.entry(bad);
  b.end_block();
  overwrite_ = OVERWRITE_ALL;
  EXPECT_EQ(extract(write_archive(b.str())), EXIT_CRC);
  EXPECT_EQ(dest_file("f.txt"), old_data);
  EXPECT_EQ(dest_listing(), Lines({"f.txt"}));
}

// A folder in a file's place is never replaced, and no temporary file is
// left beside it.
TEST_F(ExtractorTest, FileOverAnExistingFolderIsRefused) {
  std::filesystem::create_directories(dest_ / "d");
  write_file(dest_ / "d" / "inside.txt", "inside");
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("d", "a file"));
  b.end_block();
  overwrite_ = OVERWRITE_ALL;
  EXPECT_EQ(extract(write_archive(b.str())), EXIT_CREATE);
  EXPECT_EQ(test_host().errors(), Lines({"Cannot create d"}));
  EXPECT_EQ(sorted(dest_listing()), Lines({"d", "d/inside.txt"}));
}

// While it is written, the output has a name of its own in its folder.
TEST_F(ExtractorTest, OutputTakesItsNameOnlyWhenComplete) {
  write_file(dest_ / "f.txt", "old");
  Extractor extractor;
  FileHandle output;
  bool rejected = false;
  char name[PATH_BUFFER] = "f.txt";
  WideChar wide[PATH_BUFFER] = {0};
  ExtractOptions run;
  run.overwrite = OVERWRITE_ALL;
  extractor.run = &run;
  ASSERT_TRUE(extractor.create_output(&output, name, wide, DOS_TIME, 3, &rejected));
  EXPECT_TRUE(extractor.writing_temp);
  EXPECT_STRNE(output.name, "f.txt");
  EXPECT_EQ(dest_file("f.txt"), "old");
  EXPECT_EQ(dest_listing().size(), 2u);
  output.write("new", 3);
  // A fatal exit now removes the unfinished file and leaves the old one.
  FileHandle::close_all();
  EXPECT_EQ(dest_listing(), Lines({"f.txt"}));
  EXPECT_EQ(dest_file("f.txt"), "old");
}

// ---- the archive being read ------------------------------------------------------------

// An entry whose name is the archive itself, under that or any other name of
// the same file, is refused with the other files that cannot be created.
TEST_F(ExtractorTest, TheArchiveBeingReadIsNeverWrittenOver) {
  struct Case {
    const char* entry;
    bool hard_link;  // the entry names a second name of the archive
  };
  for (Case c : {Case{"a.tuv", false}, Case{"other.tuv", true}}) {
    SCOPED_TRACE(c.entry);
    fresh_dest();
    ArchiveBuilder b;
    b.main_header();
    b.entry(Entry(c.entry, "not an archive"));
    b.entry(Entry("after.txt", "after"));
    b.end_block();
    // The archive lies in the destination itself.
    std::string archive = write_archive(b.str(), "outer/middle/dest/a.tuv");
    if (c.hard_link) {
      std::error_code failed;
      std::filesystem::create_hard_link(dest_ / "a.tuv", dest_ / c.entry, failed);
      if (failed) GTEST_SKIP() << "no hard links here: " << failed.message();
    }
    overwrite_ = OVERWRITE_ALL;
    EXPECT_EQ(extract(archive), EXIT_CREATE);
    EXPECT_EQ(read_file(dest_ / "a.tuv"), b.str());
    EXPECT_EQ(test_host().errors(), Lines({std::string("Cannot create ") + c.entry}));
    EXPECT_EQ(dest_file("after.txt"), "after");
  }
}

// A volume still to be read is the archive too.
TEST_F(ExtractorTest, ALaterVolumeIsNeverWrittenOver) {
  ArchiveBuilder v1;
  v1.main_header(0x0011);  // a volume, named by the new scheme
  v1.entry(Entry("v.part2.tuv", "not a volume"));
  v1.end_block(0x0001);
  ArchiveBuilder v2;
  v2.main_header(0x0011);
  v2.entry(Entry("after.txt", "after"));
  v2.end_block();
  std::string first = write_archive(v1.str(), "v.part1.tuv");
  write_archive(v2.str(), "v.part2.tuv");
  std::filesystem::current_path(folder_);  // extracted beside its volumes
  overwrite_ = OVERWRITE_ALL;
  EXPECT_EQ(extract(first), EXIT_CREATE);
  EXPECT_EQ(read_file(folder_ / "v.part2.tuv"), v2.str());
  EXPECT_EQ(test_host().errors(), Lines({"Cannot create v.part2.tuv"}));
  EXPECT_EQ(read_file(folder_ / "after.txt"), "after");
}

// ---- the run's record -----------------------------------------------------------

// The names are joined to the record's destination (here relative to the
// current folder, which the run leaves alone), wide names to its wide form;
// questions and messages name the entries as the archive does.
TEST_F(ExtractorTest, NamesAreJoinedToTheRecordsDestination) {
  const std::filesystem::path into = dest_ / "into" / "deeper";
  std::filesystem::create_directories(into / "sub");
  std::filesystem::create_directories(into / "d");
  write_file(into / "sub" / "f.txt", "old f");
  write_file(into / "d" / "inside.txt", "in d");
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("sub\\f.txt", "new f"));
  Entry unicode(u8"f\u00fcr.txt", "wide");
  unicode.flags = 0x0200;
  b.entry(unicode);
  b.entry(Entry("d", "a file where a folder is"));
  b.folder("empty");
  b.end_block();
  const std::string archive = write_archive(b.str());
  test_host().overwrite_answers = {"Y", "Y"};

  ExtractOptions options;
  options.archive_names.add(archive.c_str());
  options.file_masks.add("*");
  text_copy(options.destination, "into/deeper/");
  ASSERT_TRUE(ansi_to_wide(options.destination, options.destination_w, PATH_BUFFER));
  Extractor extractor;
  EXPECT_EQ(extractor.extract_all(options), STATUS_OK);

  EXPECT_EQ(g_error_state.exit_code, EXIT_CREATE);
  EXPECT_EQ(std::filesystem::current_path(), dest_);
  EXPECT_EQ(read_file(into / "sub" / "f.txt"), "new f");
  EXPECT_EQ(read_file(into / std::filesystem::u8path(u8"f\u00fcr.txt")), "wide");
  EXPECT_TRUE(std::filesystem::is_directory(into / "empty"));
  EXPECT_EQ(sorted(dest_listing()),
            Lines({"into", "into/deeper", "into/deeper/d", "into/deeper/d/inside.txt", "into/deeper/empty",
                   "into/deeper/f\u00fcr.txt", "into/deeper/sub", "into/deeper/sub/f.txt"}));
  EXPECT_EQ(test_host().overwrite_names, Lines({"sub\\f.txt", "d"}));
  EXPECT_EQ(test_host().errors(), Lines({"Cannot create d"}));
}

// One password serves the whole run, asked for once across archives, and
// neither the record nor the key cache keeps it after the run.
TEST_F(ExtractorTest, TheRunsPasswordIsAskedOnceAndWipedAtItsEnd) {
  ExtractOptions options;
  for (const char* leaf : {"first.tuv", "second.tuv"}) {
    ArchiveBuilder b;
    b.main_header();
    b.entry(encrypted_entry(std::string(leaf) + ".txt", leaf, "pass", 36));
    b.end_block();
    options.archive_names.add(write_archive(b.str(), leaf).c_str());
  }
  options.file_masks.add("*");
  test_host().passwords = {"pass", "never asked"};
  Extractor extractor;
  EXPECT_EQ(extractor.extract_all(options), STATUS_OK);

  EXPECT_EQ(g_error_state.exit_code, 0);
  EXPECT_EQ(test_host().password_prompts, 1);
  EXPECT_EQ(dest_file("first.tuv.txt"), "first.tuv");
  EXPECT_EQ(dest_file("second.tuv.txt"), "second.tuv");
  EXPECT_EQ(std::string(options.password), "");
  for (const KeyCacheEntry& cached : key_cache.entries) {
    EXPECT_EQ(std::string(cached.password), "");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cached.key), 16), std::string(16, '\0'));
  }
}

// A lasting answer is the record's: "yes to all" and "no to all" change its
// policy, and a policy given up front asks nothing.
TEST_F(ExtractorTest, LastingAnswersAndPoliciesLiveInTheRecord) {
  struct Case {
    const char* title;
    OverwritePolicy before;
    std::vector<std::string> answers;
    int prompts;
    OverwritePolicy after;
    const char* content;  // of both files afterwards
  };
  const Case cases[] = {
      {"yes to all", OVERWRITE_ASK, {"A"}, 1, OVERWRITE_ALL, "new"},
      {"no to all", OVERWRITE_ASK, {"S"}, 1, OVERWRITE_NONE, "old"},
      {"replace all given", OVERWRITE_ALL, {}, 0, OVERWRITE_ALL, "new"},
      {"keep all given", OVERWRITE_NONE, {}, 0, OVERWRITE_NONE, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fresh_dest();
    write_file(dest_ / "a.txt", "old");
    write_file(dest_ / "b.txt", "old");
    ArchiveBuilder b;
    b.main_header();
    b.entry(Entry("a.txt", "new"));
    b.entry(Entry("b.txt", "new"));
    b.end_block();
    ExtractOptions options;
    options.archive_names.add(write_archive(b.str()).c_str());
    options.file_masks.add("*");
    options.overwrite = c.before;
    std::vector<std::string> kept;
    options.observer.context = &kept;
    options.observer.notify = [](void* context, EntryEvent event, const char* name) {
      if (event == ENTRY_KEPT) static_cast<std::vector<std::string>*>(context)->push_back(name);
    };
    test_host().overwrite_answers.assign(c.answers.begin(), c.answers.end());
    Extractor extractor;
    EXPECT_EQ(extractor.extract_all(options), STATUS_OK);

    EXPECT_EQ(test_host().overwrite_prompts, c.prompts);
    EXPECT_EQ(options.overwrite, c.after);
    EXPECT_EQ(dest_file("a.txt"), c.content);
    EXPECT_EQ(dest_file("b.txt"), c.content);
    // Only what the policy keeps without a question is told to the observer.
    Lines told = c.after == OVERWRITE_NONE ? (c.prompts ? Lines{"b.txt"} : Lines{"a.txt", "b.txt"}) : Lines{};
    EXPECT_EQ(kept, told);
  }
}

}  // namespace
