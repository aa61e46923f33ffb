// Archives from the writer read back by the archive reader and the extractor:
// every header field and name form the reader parses, comments and sub-data,
// encrypted headers, and whole extractions of stored, compressed, solid,
// encrypted and split archives in both naming schemes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/sub_data.h"
#include "pack/archive_writer.h"
#include "pack_test_support.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/find.h"
#include "support/extract_fixture.h"
#include "support/time_stamp.h"
#include "tests/support/write_status.h"

using pack_test::Bytes;

namespace {

// Builds the name the reader is expected to return: UTF-16 with backslashes between folders, so
// "dir/ascii.txt" becomes "dir\ascii.txt". The writer is given forward slashes, and comparing with
// the unconverted name would fail for entries in folders.
std::u16string stored_form(const std::string& name) {
  std::u16string wide = pack::utf8_to_utf16(name);
  for (char16_t& u : wide)
    if (u == '/') u = '\\';
  return wide;
}

std::u16string wide_of(const WideChar* w) { return std::u16string(w); }

// Adds archive writing to the extraction fixture. A test passes its add calls as a callable, and
// write() puts them between create() and finish().
class WriterRoundTrip : public ExtractFixture {
protected:
  std::string archive_path(const std::string& leaf = "a.tuv") const { return native(folder_ / leaf); }

  // Writes the archive to the top of the area; returns the first volume's name.
  template <typename Steps>
  std::string write(pack::ArchiveOptions options, Steps steps, const std::string& leaf = "a.tuv") {
    // A zero seed counts as unset and gets a fixed value, so repeated runs hand the writer the
    // same seed. A test that sets its own seed keeps it.
    if (!options.seed) options.seed = 4242;
    pack::ArchiveWriter writer(options);
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that returns a string. After a failed create() the steps therefore still run.
    EXPECT_TRUE(written(writer.create(archive_path(leaf))));
    steps(writer);
    EXPECT_TRUE(written(writer.finish()));
    // Taken after finish(), when the set of volumes is complete. An empty list gives an empty
    // string instead of an access to element 0.
    volumes_ = writer.volume_names();
    return volumes_.empty() ? std::string() : volumes_[0];
  }

  // Volume names of the latest write(), first volume in front; the next call replaces them.
  std::vector<std::string> volumes_;
};

TEST_F(WriterRoundTrip, ReaderParsesEveryHeaderField) {
  Bytes text = pack_test::text_sample(30000, 1);
  Bytes descriptor = pack_test::binary_sample(700, 2);
  Bytes stream = pack_test::text_sample(900, 3);
  pack::EntryInfo precise;
  precise.attr = 0x21;
  // The seconds 7 and 11 are odd, so times kept in two-second steps would fail the checks below.
  // The access time stays unset and must come back with year 0.
  precise.mtime = make_time(2022, 3, 4, 5, 6, 7, 1234567);
  precise.ctime = make_time(2001, 2, 3, 4, 5, 6, 0x120000);
  precise.arctime = make_time(2010, 10, 10, 10, 10, 11);
  // One option set per feature: two name forms for the non-ASCII names, and both header flags on
  // an empty entry, where the size itself gives no cause for large fields.
  pack::EntryOptions packed_name, utf8_name, flagged;
  packed_name.name_form = pack::NameForm::PACKED;
  utf8_name.name_form = pack::NameForm::UTF8;
  flagged.large_sizes = true;
  flagged.version_suffix = true;
  pack::ArchiveOptions options;
  options.prefix = Bytes(100864, 'M');
  // Kept in the order of the add calls below, since the reading loop uses its file counter as the
  // index here. Entries 1 and 2 are the non-ASCII ones.
  const std::string names[] = {"dir/ascii.txt", "\xD0\x9F\xD1\x80\xD0\xB8/\xE4\xB8\xAD.txt",
                               "\xC3\xBC\x6E\xC3\xAF.txt", "folder", "flagged"};
  std::string first = write(options, [&](pack::ArchiveWriter& w) {
    EXPECT_TRUE(w.add_comment("the script"));
    EXPECT_TRUE(w.add_data(names[0], text.data(), text.size(), precise));
    EXPECT_TRUE(w.add_data(names[1], "1", 1, pack::EntryInfo(), packed_name));
    EXPECT_TRUE(w.add_data(names[2], "2", 1, pack::EntryInfo(), utf8_name));
    EXPECT_TRUE(w.add_directory(names[3]));
    EXPECT_TRUE(w.add_security(descriptor));
    EXPECT_TRUE(w.add_stream("Zone", stream));
    EXPECT_TRUE(w.add_data(names[4], "", 0, pack::EntryInfo(), flagged));
  });

  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive(first.c_str()));
  // The archive starts right behind the prefix, so the reported size must equal the 100864 bytes
  // put in front.
  EXPECT_EQ(reader.sfx_size, 100864u);
  EXPECT_TRUE(reader.has_comment);
  GrowArray<uint8_t> comment;
  ASSERT_TRUE(get_comment(reader, comment));
  EXPECT_EQ(std::string(comment.data(), comment.data() + comment.count()), "the script");

  // Counts file headers and indexes names; the ASSERT_LT in the loop stops a surplus header from
  // reading past the fifth name.
  int file = 0;
  bool saw_acl = false, saw_stm = false;
  while (reader.read_header() > 0) {
    if (reader.current_block_type == BLOCK_FILE) {
      const FileEntry& e = reader.file_entry;
      ASSERT_LT(file, 5);
      SCOPED_TRACE(names[file]);
      std::u16string wide = stored_form(names[file]);
      EXPECT_EQ(std::string(e.name), pack::narrow_oem_name(wide));
      // A pure ASCII name comes back with an empty wide name; the narrow name is filled in both
      // cases.
      bool ascii = file == 0 || file >= 3;
      EXPECT_EQ(wide_of(e.name_w), ascii ? std::u16string() : wide);
      if (file == 0) {
        EXPECT_EQ(e.attr, 0x21u);
        EXPECT_EQ(e.full_unp_size, text.size());
        EXPECT_EQ(e.method, 0x33);
        EXPECT_EQ(e.mtime.second, 7);
        EXPECT_EQ(e.mtime.fraction, 1234567);
        EXPECT_EQ(e.ctime.year, 2001);
        EXPECT_EQ(e.ctime.second, 6);
        EXPECT_EQ(e.ctime.fraction, 0x120000);
        EXPECT_EQ(e.atime.year, 0);
        EXPECT_EQ(e.arctime.second, 11);
        EXPECT_EQ(e.arctime.fraction, 0);
      }
      if (file == 3) EXPECT_TRUE(e.is_directory());
      if (file == 4) EXPECT_EQ(e.flags & (FILE_LARGE | FILE_VERSION), FILE_LARGE | FILE_VERSION);
      file++;
    } else if (reader.current_block_type == BLOCK_SUBDATA) {
      const FileEntry& s = reader.subdata_entry;
      GrowArray<uint8_t> data;
      // The data is read while the reader still stands on this header, before seek_to_next() moves
      // on.
      ASSERT_TRUE(read_sub_data(reader, &data, nullptr)) << s.name;
      Bytes got(data.data(), data.data() + data.count());
      if (std::string(s.name) == "ACL") {
        EXPECT_EQ(got, descriptor);
        saw_acl = true;
      } else if (std::string(s.name) == "STM") {
        EXPECT_EQ(got, stream);
        // The stream name is held as UTF-16, low byte first, with a colon in front and no closing
        // zero: "Zone" takes 5 units, 10 bytes.
        EXPECT_EQ(Bytes(s.subdata.data(), s.subdata.data() + s.subdata.count()),
                  Bytes({':', 0, 'Z', 0, 'o', 0, 'n', 0, 'e', 0}));
        saw_stm = true;
      }
    }
    reader.seek_to_next();
  }
  EXPECT_EQ(file, 5);
  EXPECT_TRUE(saw_acl && saw_stm);
  // The loop also ends when read_header() fails, so this shows that the walk got as far as the end
  // block and did not stop early.
  EXPECT_EQ(reader.current_block_type, uint32_t(BLOCK_END));
  EXPECT_FALSE(reader.broken_header);
  EXPECT_TRUE(test_host().errors().empty());
  EXPECT_EQ(g_error_state.exit_code, 0);
}

TEST_F(WriterRoundTrip, CommentsInBothForms) {
  std::string plain = write(pack::ArchiveOptions(), [](pack::ArchiveWriter& w) {
    // The second argument asks for the UTF-16 form; the text itself is passed as UTF-8.
    EXPECT_TRUE(written(w.add_comment("\xD0\x9F\xD1\x80\xD0\xB8 text", true)));
    EXPECT_TRUE(written(w.add_data("x", "x", 1)));
  });
  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive(plain.c_str()));
  GrowArray<uint8_t> comment;
  ASSERT_TRUE(get_comment(reader, comment));
  // The UTF-16 text comes back in the ANSI code page.
  char expected[64];
  // The same text as the UTF-8 above, for example D0 9F is 0x41F. Converting it here makes the
  // expected bytes follow the machine's code page instead of assuming one.
  WideChar wide[16] = {0x41F, 0x440, 0x438, ' ', 't', 'e', 'x', 't', 0};
  ASSERT_TRUE(wide_to_ansi(wide, expected, sizeof expected));
  EXPECT_EQ(std::string(comment.data(), comment.data() + comment.count()), expected);

  // The old form is never taken for the comment.
  pack::ArchiveOptions old_form;
  old_form.old_comment = pack_test::Bytes{'o', 'l', 'd'};
  std::string old_name = write(
      old_form, [](pack::ArchiveWriter& w) { EXPECT_TRUE(written(w.add_data("x", "x", 1))); }, "b.tuv");
  ArchiveReader old_reader;
  ASSERT_TRUE(old_reader.open_archive(old_name.c_str()));
  // The header announces a comment although get_comment() below returns false, so has_comment
  // alone does not promise a text.
  EXPECT_TRUE(old_reader.has_comment);
  GrowArray<uint8_t> none;
  EXPECT_FALSE(get_comment(old_reader, none));
  // The refused comment must leave the reader in a usable position: the next header read is the
  // file.
  EXPECT_EQ(old_reader.read_header() > 0 && old_reader.current_block_type == BLOCK_FILE, true);
  EXPECT_TRUE(test_host().errors().empty());
}

// One row of the extraction table. The text in what also becomes the test's name, so it must be
// unique and use just letters, digits and underscores.
struct ExtractCase {
  const char* what;
  int level;
  bool solid;
  // Null means no encryption; the same value is handed to the extractor.
  const char* password;
  bool encrypt_headers;
  int version;
  // Zero writes a single archive; otherwise the limit in bytes for splitting it.
  uint64_t volume_size;
  pack::VolumeNaming naming;
  size_t prefix;
};

void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.what; }

// WriterRoundTrip already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class WriterExtraction : public WriterRoundTrip, public ::testing::WithParamInterface<ExtractCase> {};

TEST_P(WriterExtraction, ExtractsWhatWasWritten) {
  const ExtractCase& c = GetParam();
  struct Input {
    std::string name;
    Bytes data;
  };
  // The first two files share size and seed, which gives a solid stream repeated data; the random
  // bytes hardly compress; the empty file and the non-ASCII name are edge cases of their own.
  std::vector<Input> inputs = {
      {"docs/readme.txt", pack_test::text_sample(40000, 5)},
      {"docs/copy.txt", pack_test::text_sample(40000, 5)},
      {"bin/tool.bin", pack_test::binary_sample(60000, 6)},
      {"bin/noise.bin", pack_test::random_bytes(9000, 7)},
      {"empty.txt", {}},
      {"\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5.txt", pack_test::text_sample(3000, 8)},
      // Small files of a solid stream wait for the ones after them, which
      // share their block; a larger file, a folder and the end make them go out.
      {"notes/a.txt", pack_test::text_sample(700, 9)},
      {"notes/b.txt", pack_test::text_sample(900, 10)},
      {"big.txt", pack_test::text_sample(1100000, 11)},
      {"notes/c.txt", pack_test::text_sample(800, 12)},
  };
  pack::ArchiveOptions options;
  options.level = c.level;
  options.solid = c.solid;
  if (c.password) options.password = c.password;
  options.encrypt_headers = c.encrypt_headers;
  options.encryption_version = c.version;
  options.volume_size = c.volume_size;
  options.naming = c.naming;
  options.prefix = Bytes(c.prefix, 0x90);
  pack::EntryInfo info;
  info.mtime = make_time(2019, 8, 7, 6, 5, 4, 3000000);
  std::string first = write(options, [&](pack::ArchiveWriter& w) {
    EXPECT_TRUE(w.add_comment("Silent=1\n"));
    EXPECT_TRUE(w.add_directory("docs", info));
    for (const Input& in : inputs) {
      // The folder entry arrives after notes/a.txt and notes/b.txt, so extraction meets it when
      // the folder already exists.
      if (in.name == "notes/c.txt") EXPECT_TRUE(w.add_directory("notes", info));
      EXPECT_TRUE(w.add_data(in.name, in.data.data(), in.data.size(), info));
    }
    EXPECT_TRUE(w.add_directory("empty folder"));
  }, c.volume_size ? "set.exe" : "a.tuv");
  // Three volumes or more guarantee one that is neither first nor last, continued on both sides.
  if (c.volume_size) EXPECT_GE(volumes_.size(), 3u);

  // Just the first volume's name is passed, so the remaining ones have to be found through the
  // naming scheme.
  EXPECT_EQ(extract(first, c.password), 0);
  EXPECT_TRUE(test_host().errors().empty()) << ::testing::PrintToString(test_host().errors());
  for (const Input& in : inputs) {
    SCOPED_TRACE(in.name);
    ASSERT_TRUE(in_dest(in.name));
    // The names are UTF-8; a path built from a plain narrow string would be read in the native
    // encoding and could miss the non-ASCII file.
    std::string got = read_file(dest_ / std::filesystem::u8path(in.name));
    EXPECT_EQ(Bytes(got.begin(), got.end()), in.data);
  }
  // No file lies in this folder, so it exists only if its own entry was extracted.
  EXPECT_TRUE(std::filesystem::is_directory(dest_ / "empty folder"));
  FindData found;
  ASSERT_TRUE(find_one(native(dest_ / "docs" / "readme.txt").c_str(), nullptr, &found));
  // Minute and second come from the 6:05:04 set above. The hour is not compared, so a shift by
  // whole hours would not show here.
  EXPECT_EQ(found.modification_time.second, 4);
  EXPECT_EQ(found.modification_time.minute, 5);
}

INSTANTIATE_TEST_SUITE_P(
    , WriterExtraction,
    ::testing::Values(
        ExtractCase{"stored", 0, false, nullptr, false, 29, 0, pack::VolumeNaming::NEW, 0},
        ExtractCase{"compressed", 3, false, nullptr, false, 29, 0, pack::VolumeNaming::NEW, 0},
        ExtractCase{"solid_behind_a_module", 2, true, nullptr, false, 29, 0, pack::VolumeNaming::NEW, 70000},
        ExtractCase{"encrypted_data_29", 1, false, "password", false, 29, 0, pack::VolumeNaming::NEW, 0},
        ExtractCase{"encrypted_headers_36", 1, true, "a much longer password for the variant", true, 36, 0,
                    pack::VolumeNaming::NEW, 0},
        ExtractCase{"volumes_new_names", 1, false, nullptr, false, 29, 20000, pack::VolumeNaming::NEW, 0},
        ExtractCase{"volumes_old_names_solid_encrypted", 1, true, "pw", true, 29, 15000, pack::VolumeNaming::OLD,
                    0}),
    [](const ::testing::TestParamInfo<ExtractCase>& info) { return std::string(info.param.what); });

TEST_F(WriterRoundTrip, WrongPasswordOnEncryptedHeaders) {
  pack::ArchiveOptions options;
  options.password = "right";
  options.encrypt_headers = true;
  std::string name = write(options, [](pack::ArchiveWriter& w) { EXPECT_TRUE(written(w.add_data("x", "x", 1))); });
  ExtractOptions extract_options;
  text_copy_bounded(extract_options.password, "wrong", sizeof extract_options.password);
  // The reader gets a pointer to the options, which are declared first and so outlive it.
  ArchiveReader reader(&extract_options);
  // The scan for a comment in front of the first file meets the first
  // encrypted header: the password is found wrong and the archive closed.
  reader.open_archive(name.c_str());
  EXPECT_FALSE(reader.is_open());
  // ASSERT, because the next line takes element 0 of the list.
  ASSERT_EQ(test_host().errors().size(), 1u);
  EXPECT_NE(test_host().errors()[0].find("wrong password"), std::string::npos);
  EXPECT_EQ(g_error_state.exit_code, 3);
}

TEST_F(WriterRoundTrip, DamagedHeadersAreReportedByName) {
  pack::EntryOptions bad;
  bad.hooks.corrupt_crc = true;
  std::string name = write(pack::ArchiveOptions(), [&](pack::ArchiveWriter& w) {
    EXPECT_TRUE(written(w.add_data("damaged.txt", "x", 1, pack::EntryInfo(), bad)));
  });
  ArchiveReader reader;
  ASSERT_TRUE(reader.open_archive(name.c_str()));  // its scan reports the header
  EXPECT_GT(reader.read_header(), 0);               // and reading it again does not
  EXPECT_TRUE(reader.broken_header);
  // By name, then by its offset behind the marker and the main header.
  ASSERT_EQ(test_host().errors().size(), 2u);
  EXPECT_NE(test_host().errors()[0].find("damaged.txt"), std::string::npos) << test_host().errors()[0];
  EXPECT_EQ(test_host().errors()[1], "The block header at offset 20 is corrupt");
  EXPECT_EQ(g_error_state.exit_code, 3);
}

}  // namespace
