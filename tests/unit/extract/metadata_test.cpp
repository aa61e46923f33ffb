// Tests of the metadata that sub-data blocks carry behind an entry: stream
// paths and names, the bounds check of security descriptors, and the "ACL"
// and "STM" blocks of real extractions (applied where the system keeps them,
// passed over elsewhere).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/metadata.h"
#include "platform/file.h"
#include "platform/find.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/security.h"
#include "support/extract_fixture.h"
#include "support/archive_builder.h"

namespace {

using archive_test::ArchiveBuilder;
using archive_test::Entry;
using archive_test::encrypted;
using archive_test::utf16le;
using Lines = std::vector<std::string>;

// ---- stream paths ------------------------------------------------------------------

struct StreamPathCase {
  // Lengths are in UTF-16 units. The path is compared only when ok is true, so refused cases leave
  // it empty.
  std::u16string host;
  std::u16string stream;
  bool ok;
  std::u16string path;
};

// GoogleTest finds this by argument lookup when it prints a parameter. Lengths are enough, as some
// cases hold over a thousand units and one has a null inside.
void PrintTo(const StreamPathCase& c, std::ostream* os) {
  *os << "host of " << c.host.size() << " units, stream of " << c.stream.size() << " units";
}

class StreamPathTest : public ::testing::TestWithParam<StreamPathCase> {};

TEST_P(StreamPathTest, Builds) {
  const StreamPathCase& c = GetParam();
  WideChar path[PATH_BUFFER];
  path[0] = 'X';
  // The host ends at its null, but the stream name is passed with its length, so a null inside the
  // name reaches the check instead of cutting the name short.
  EXPECT_EQ(make_stream_path(c.host.c_str(), c.stream.data(), c.stream.size(), path), c.ok);
  if (c.ok) EXPECT_EQ(std::u16string(path), c.path);
}

// The limit is 1023 units for the whole path: 1021 + 2 fits and 1022 + 2 does not. The prefix put
// before a one-letter host counts too: 3 units for ".\a", 1 for the colon and 1019 for the name
// give 1023. The case with a null gives its length of 4 explicitly, since the string would
// otherwise end after ":a".
INSTANTIATE_TEST_SUITE_P(
    Paths, StreamPathTest,
    ::testing::Values(
        StreamPathCase{u"dir\\file.txt", u":s", true, u"dir\\file.txt:s"},
        StreamPathCase{u"f.txt", u":name:$DATA", true, u"f.txt:name:$DATA"},
        // A one-letter name would read as a drive.
        StreamPathCase{u"a", u":s", true, u".\\a:s"},
        // Exactly the longest path that fits, and one unit more.
        StreamPathCase{std::u16string(1021, u'h'), u":s", true,
                       std::u16string(1021, u'h') + u":s"},
        StreamPathCase{std::u16string(1022, u'h'), u":s", false, u""},
        StreamPathCase{u"a", u":" + std::u16string(1019, u's'), true,
                       u".\\a:" + std::u16string(1019, u's')},
        StreamPathCase{u"a", u":" + std::u16string(1020, u's'), false, u""},
        // Not a plain stream name.
        StreamPathCase{u"f.txt", u"s", false, u""},
        StreamPathCase{u"f.txt", u"", false, u""},
        StreamPathCase{u"f.txt", u":x\\..\\..\\evil", false, u""},
        StreamPathCase{u"f.txt", u":x/../evil", false, u""},
        StreamPathCase{u"f.txt", std::u16string(u":a\0b", 4), false, u""},
        StreamPathCase{u"", u":s", false, u""}));

// ---- security descriptors ---------------------------------------------------------------

void put_sid(std::vector<uint8_t>& d, uint8_t authority, std::vector<uint32_t> subs) {
  // A SID is a revision, a count of sub-authorities, a six-byte authority with its highest byte
  // first, and then four bytes for each sub-authority, lowest byte first. That is 8 + 4 * n bytes:
  // 16 for {32, 544} and 12 for {0}.
  d.push_back(1);
  d.push_back(static_cast<uint8_t>(subs.size()));
  for (int i = 0; i < 5; i++) d.push_back(0);
  d.push_back(authority);
  for (uint32_t s : subs)
    for (int i = 0; i < 4; i++) d.push_back(static_cast<uint8_t>(s >> (8 * i)));
}

void put32_at(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  // This overwrites bytes that must already be there; at() throws if the field lies outside the
  // vector.
  for (int i = 0; i < 4; i++) d.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// A self-relative descriptor: owner and group the Administrators group, and
// a DACL with one entry that gives Everyone full access.
std::vector<uint8_t> sample_descriptor() {
  // Each offset is filled in just before its part is appended, when the current size is where that
  // part will begin. The 20-byte header is followed by the owner at 20, the group at 36 and the
  // ACL at 52, 80 bytes in all. The tests below patch bytes at these positions. The offset at 12
  // stays 0, as there is no audit list.
  std::vector<uint8_t> d = {1, 0, 0x04, 0x80};  // revision, control: self-relative, DACL present
  d.resize(20, 0);
  put32_at(d, 4, static_cast<uint32_t>(d.size()));
  put_sid(d, 5, {32, 544});
  put32_at(d, 8, static_cast<uint32_t>(d.size()));
  put_sid(d, 5, {32, 544});
  put32_at(d, 16, static_cast<uint32_t>(d.size()));
  // ACL: revision 2, size 28, one entry; the entry: allowed, size 20, mask
  // all access, SID S-1-1-0.
  const uint8_t acl[] = {2, 0, 28, 0, 1, 0, 0, 0, 0, 0, 20, 0, 0xFF, 0x01, 0x1F, 0x00};
  // These 16 bytes are the 8 of the ACL header and the first 8 of its entry. The 12-byte SID added
  // next completes the entry to 20 and the ACL to 28, so the sizes written in the array depend on
  // that SID having one sub-authority.
  d.insert(d.end(), acl, acl + sizeof acl);
  put_sid(d, 1, {0});
  return d;
}

// Each case below spoils one thing in a fresh copy of a descriptor that passes, so a refusal can
// be traced to that change.
TEST(SecurityDescriptorFits, AcceptsOnlyWhatLiesWithinTheBytes) {
  std::vector<uint8_t> good = sample_descriptor();
  EXPECT_TRUE(security_descriptor_fits(good.data(), good.size()));
  EXPECT_FALSE(security_descriptor_fits(good.data(), good.size() - 1));  // the DACL's SID cut
  // One byte less than the fixed 20-byte header, so not even the offsets can be read in full.
  EXPECT_FALSE(security_descriptor_fits(good.data(), 19));
  EXPECT_FALSE(security_descriptor_fits(nullptr, 0));

  std::vector<uint8_t> absolute = good;
  absolute[3] = 0;  // not self-relative: its offsets would be addresses
  EXPECT_FALSE(security_descriptor_fits(absolute.data(), absolute.size()));

  std::vector<uint8_t> far_owner = good;
  // Chosen to wrap: this offset plus the 16 bytes of the owner's SID is 0 in 32 bits, so a check
  // that simply added the two would accept it.
  put32_at(far_owner, 4, 0xFFFFFFF0u);
  EXPECT_FALSE(security_descriptor_fits(far_owner.data(), far_owner.size()));

  std::vector<uint8_t> many_subs = good;
  // 200 sub-authorities would need 8 + 800 bytes from offset 20, far past the 80 there are.
  many_subs[20 + 1] = 200;  // owner SID claims 200 sub-authorities
  EXPECT_FALSE(security_descriptor_fits(many_subs.data(), many_subs.size()));

  std::vector<uint8_t> long_acl = good;
  // The low byte of the ACL's size field; 52 + 29 is 81, one past the end.
  long_acl[52 + 2] = 29;  // the ACL claims one byte more than there is
  EXPECT_FALSE(security_descriptor_fits(long_acl.data(), long_acl.size()));

  // An ACL offset only counts when the control word says the list is there.
  std::vector<uint8_t> no_dacl = good;
  // Clears only the low byte of the control word. The self-relative bit is in the next byte and
  // stays set, so the descriptor is refused for no other reason.
  no_dacl[2] = 0;
  put32_at(no_dacl, 16, 0xFFFF);
  EXPECT_TRUE(security_descriptor_fits(no_dacl.data(), no_dacl.size()));
}

// ---- sub-data blocks in extractions -------------------------------------------------------

class MetadataTest : public ExtractFixture {
protected:
#ifdef _WIN32
  // Wine keeps a stream as a file of its own named "host:stream", which the
  // folder removal of the fixture would take for a drive-relative path:
  // streams go first, through the system's own names.
  void TearDown() override {
    for (const std::filesystem::path& folder : {dest_, dest_ / "dir"}) {
      DirectorySearch search;
      search.set_mask((native(folder) + "\\*").c_str());
      FindData found;
      // The streams are collected first and deleted after the search, so the folder does not
      // change while it is being listed.
      std::vector<FindData> streams;
      while (search.next(&found))
        if (std::strchr(name_part(found.name), ':')) streams.push_back(found);
      for (FindData& stream : streams) {
        // A stream of a read-only file cannot be deleted until that attribute is gone.
        clear_attributes(stream.name, stream.wide_name);
        delete_file(stream.name, stream.wide_name);
      }
    }
    // The base class goes last, because its folder removal must no longer meet names with a colon.
    ExtractFixture::TearDown();
  }
#endif

  static std::string sd_bytes() {
    std::vector<uint8_t> d = sample_descriptor();
    // Built from a range, since the descriptor is full of zero bytes that would end a C string.
    return std::string(d.begin(), d.end());
  }
};

#ifdef _WIN32

// An absent stream gives "<missing>", which keeps it apart from an empty one. At most 256 bytes
// are returned, enough for the short texts used here.
std::string read_stream(const std::string& path) {
  FileHandle f;
  if (!f.open(path.c_str(), nullptr)) return "<missing>";
  char buffer[256];
  int32_t n = f.read(buffer, sizeof buffer);
  f.close();
  // A negative count from a failed read becomes an empty string instead of a huge length.
  return std::string(buffer, n > 0 ? n : 0);
}

// A sub-data block belongs to the entry or folder in front of it, and several can follow one
// entry, so the order of the builder calls decides which file gets which stream.
TEST_F(MetadataTest, StreamsAreWrittenIntoTheirFiles) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("f.txt", "main data"));
  b.sub_block("STM", "first stream", utf16le(u":s1"));
  b.sub_block("STM", "second stream", utf16le(u":s2"));
  b.entry(Entry("a", "one letter"));
  b.sub_block("STM", "stream of a", utf16le(u":s"));
  b.folder("dir");
  b.sub_block("STM", "stream of a folder", utf16le(u":fs"));
  b.end_block();
  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(dest_file("f.txt"), "main data");
  EXPECT_EQ(read_stream("f.txt:s1"), "first stream");
  EXPECT_EQ(read_stream("f.txt:s2"), "second stream");
  // Read back with the ".\" prefix, as "a:s" would mean a file s on drive A.
  EXPECT_EQ(read_stream(".\\a:s"), "stream of a");
  EXPECT_EQ(read_stream("dir:fs"), "stream of a folder");
  EXPECT_TRUE(test_host().errors().empty());
}

TEST_F(MetadataTest, StreamOnAReadOnlyFileKeepsItsAttributesAndTimes) {
  ArchiveBuilder b;
  b.main_header();
  Entry ro("ro.txt", "read only");
  // Read-only (0x01) together with archive (0x20). Adding a stream means writing to a file that
  // refuses writes, and writing can also move its time, so both are checked afterwards.
  ro.attr = 0x21;
  b.entry(ro);
  b.sub_block("STM", "stream data", utf16le(u":meta"));
  b.end_block();
  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(read_stream("ro.txt:meta"), "stream data");
  EXPECT_TRUE(get_attributes("ro.txt", nullptr) & ATTR_READONLY);
  FindData found;
  ASSERT_TRUE(find_one("ro.txt", nullptr, &found));
  EXPECT_EQ(found.dos_time, archive_test::DOS_TIME);
}

TEST_F(MetadataTest, StreamNamesThatAreNoStreamNamesCreateNothing) {
  // In turn: a backslash path, a slash path, a name without the leading colon, and a name of 1101
  // units that is too long for any host.
  const std::u16string names[] = {u":x\\..\\..\\..\\evil.txt", u":x/../../../evil.txt", u"noColon",
                                  u":" + std::u16string(1100, u's')};
  for (const std::u16string& name : names) {
    fresh_dest();
    ArchiveBuilder b;
    b.main_header();
    b.entry(Entry("f.txt", "data"));
    b.sub_block("STM", "evil", utf16le(name));
    b.end_block();
    std::string archive = write_archive(b.str());
    // Taken after the archive is written, so the archive itself does not show up as a change.
    Snapshot before = snapshot();
    // A bad stream name makes the run fail with this code, yet the file it followed stays
    // complete.
    EXPECT_EQ(extract(archive), EXIT_CRC);
    EXPECT_EQ(changes_outside_dest(before, snapshot()), Lines());
    EXPECT_EQ(dest_listing(), Lines({"f.txt"}));
    EXPECT_EQ(dest_file("f.txt"), "data");
  }
}

TEST_F(MetadataTest, SubDataAfterAnEntryThatWasNotCreatedIsNotApplied) {
  write_file(dest_ / "kept.txt", "old");
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("kept.txt", "new"));
  b.sub_block("STM", "must not appear", utf16le(u":s"));
  b.entry(Entry("other.txt", "o"));
  b.end_block();
  // Only kept.txt exists beforehand, so only it raises the question. The stream must then not land
  // on the old file that was kept.
  test_host().overwrite_answers = {"N"};
  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(dest_file("kept.txt"), "old");
  EXPECT_EQ(read_stream("kept.txt:s"), "<missing>");
}

// Wine accepts a descriptor but does not keep it, so only the system's
// answer can be checked here; what is passed is checked through the seam
// below.
TEST_F(MetadataTest, SystemAcceptsTheDescriptor) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("secured.txt", "s"));
  b.sub_block("ACL", sd_bytes());
  b.end_block();
  EXPECT_EQ(extract(write_archive(b.str())), 0);
  EXPECT_EQ(dest_file("secured.txt"), "s");
  EXPECT_TRUE(test_host().errors().empty());
}

TEST_F(MetadataTest, RefusedDescriptorIsAWarningAndOnlyWhenAskedFor) {
  std::string broken = sd_bytes();
  // 76 bytes remain, while the ACL that starts at 52 claims 28 and so ends at 80.
  broken.resize(broken.size() - 4);  // the DACL runs past the end
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("f.txt", "f"));
  b.sub_block("ACL", broken);
  b.end_block();
  std::string archive = write_archive(b.str());
  // The last argument asks for security data. Without it the same archive gives 0, so a bad
  // descriptor does not matter unless it would be applied.
  EXPECT_EQ(extract(archive, nullptr, true), EXIT_WARNING);
  EXPECT_EQ(dest_file("f.txt"), "f");

  fresh_dest();
  EXPECT_EQ(extract(archive, nullptr, false), 0);
  EXPECT_EQ(dest_file("f.txt"), "f");
}

#else  // POSIX: neither kind of sub-data has a counterpart here

TEST_F(MetadataTest, SecurityAndStreamsArePassedOver) {
  std::string broken = sd_bytes();
  // Ten bytes cannot even hold the descriptor's header. That this gives neither a warning nor an
  // error shows that the block is not examined here at all.
  broken.resize(10);
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("f.txt", "main data"));
  b.sub_block("ACL", sd_bytes());
  b.sub_block("ACL", broken);
  b.sub_block("STM", "stream", utf16le(u":s1"));
  b.sub_block("STM", "evil", utf16le(u":x/../../../evil.txt"));
  b.folder("dir");
  b.sub_block("STM", "folder stream", utf16le(u":fs"));
  b.entry(Entry("g.txt", "after"));
  b.end_block();
  std::string archive = write_archive(b.str());
  Snapshot before = snapshot();
  EXPECT_EQ(extract(archive), 0);
  EXPECT_EQ(changes_outside_dest(before, snapshot()), Lines());
  EXPECT_EQ(sorted_listing(), Lines({"dir", "f.txt", "g.txt"}));
  EXPECT_EQ(dest_file("f.txt"), "main data");
  EXPECT_EQ(dest_file("g.txt"), "after");
  EXPECT_TRUE(test_host().errors().empty());
}

#endif

// ---- what reaches the system's security call ---------------------------------------------

struct SecurityCall {
  std::string name;
  // Empty when the call passed no wide name.
  std::u16string wide;
  uint32_t information;
  // A copy of the descriptor, as the pointer given to the call need not stay valid after it
  // returns.
  std::string bytes;
};

// The fakes are plain functions in a table and have no object to keep state in, so their log and
// answers are globals. SetUp() resets them for each test.
std::vector<SecurityCall> security_log;
bool fake_privilege_held = false;
bool fake_system_accepts = true;

bool fake_has_descriptors() { return true; }
bool fake_enable_privileges() { return fake_privilege_held; }
bool fake_set_security(const char* name, const WideChar* wide, uint32_t information,
                       const void* descriptor, uint32_t size) {
  // The call is recorded before the answer is given, so one that the system refuses is in the log
  // as well.
  security_log.push_back({name, wide ? std::u16string(wide) : std::u16string(), information,
                          std::string(static_cast<const char*>(descriptor), size)});
  return fake_system_accepts;
}

// This swaps the table of system calls for fakes that claim descriptor support, so the tests run
// the same way on systems without it.
class SecuritySeamTest : public MetadataTest {
protected:
  void SetUp() override {
    MetadataTest::SetUp();
    security_log.clear();
    fake_privilege_held = false;
    fake_system_accepts = true;
    security_calls = {fake_has_descriptors, fake_enable_privileges, fake_set_security};
  }
  void TearDown() override {
    // The table is global; left in place, the fakes would also answer for tests that use the real
    // calls.
    security_calls = security_calls_default;
    MetadataTest::TearDown();
  }
};

TEST_F(SecuritySeamTest, AuditPartOnlyWithTheSecurityPrivilege) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("f.txt", "f"));
  b.sub_block("ACL", sd_bytes());
  b.folder("dir");
  b.sub_block("ACL", sd_bytes());
  b.end_block();
  std::string archive = write_archive(b.str());

  EXPECT_EQ(extract(archive), 0);
  ASSERT_EQ(security_log.size(), 2u);
  EXPECT_EQ(security_log[0].name, "f.txt");
  EXPECT_EQ(security_log[0].wide, u"");
  // Owner (1), group (2) and DACL (4). The audit list (8) is added only when the privilege is
  // held, which gives 0xF below. The choice does not depend on the descriptor, which has no audit
  // list in either run.
  EXPECT_EQ(security_log[0].information, 0x7u);
  EXPECT_EQ(security_log[0].bytes, sd_bytes());
  EXPECT_EQ(security_log[1].name, "dir");

  fresh_dest();
  // The log only grows, so without this the second run would end with four calls instead of two.
  security_log.clear();
  fake_privilege_held = true;
  EXPECT_EQ(extract(archive), 0);
  ASSERT_EQ(security_log.size(), 2u);
  EXPECT_EQ(security_log[0].information, 0xFu);
}

TEST_F(SecuritySeamTest, UnicodeEntryIsNamedByItsWideForm) {
  ArchiveBuilder b;
  b.main_header();
  Entry e(u8"\u00fc.txt", "u");
  e.flags = 0x0200;
  b.entry(e);
  b.sub_block("ACL", sd_bytes());
  b.end_block();
  EXPECT_EQ(extract(write_archive(b.str())), 0);
  ASSERT_EQ(security_log.size(), 1u);
  EXPECT_EQ(security_log[0].wide, u"\u00fc.txt");
}

TEST_F(SecuritySeamTest, RefusalsAndBlocksThatAreNotApplied) {
  write_file(dest_ / "kept.txt", "old");
  std::string unfit = sd_bytes();
  unfit.resize(unfit.size() - 1);
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("refused.txt", "r"));
  b.sub_block("ACL", sd_bytes());  // the system says no
  b.entry(Entry("unfit.txt", "u"));
  b.sub_block("ACL", unfit);       // never handed to the system
  b.entry(Entry("kept.txt", "new"));
  b.sub_block("ACL", sd_bytes());  // the entry was not created
  b.end_block();
  test_host().overwrite_answers = {"N"};
  fake_system_accepts = false;
  EXPECT_EQ(extract(write_archive(b.str())), EXIT_WARNING);
  ASSERT_EQ(security_log.size(), 1u);
  EXPECT_EQ(security_log[0].name, "refused.txt");
  EXPECT_TRUE(test_host().errors().empty());  // a refusal is a warning without a line
}

TEST_F(SecuritySeamTest, NotAskedForOrDamagedMeansNoCall) {
  ArchiveBuilder b;
  b.main_header();
  b.entry(Entry("f.txt", "f"));
  b.sub_block("ACL", sd_bytes());
  b.end_block();
  // The descriptor is good, so the empty log is due only to security data not being asked for.
  EXPECT_EQ(extract(write_archive(b.str()), nullptr, false), 0);
  EXPECT_TRUE(security_log.empty());

  fresh_dest();
  ArchiveBuilder damaged;
  damaged.main_header();
  damaged.entry(Entry("f.txt", "f"));
  // Made by hand instead of with sub_block(), so that a checksum that does not match the data can
  // be set on it.
  Entry acl = Entry::sub("ACL", sd_bytes());
  acl.crc_set = true;
  acl.crc = 1;
  damaged.entry(acl);
  damaged.end_block();
  // Damaged sub-data is a checksum failure, not the warning that an intact but unfit descriptor
  // gives. The file in front of it is kept.
  EXPECT_EQ(extract(write_archive(damaged.str())), EXIT_CRC);
  EXPECT_TRUE(security_log.empty());
  EXPECT_EQ(dest_file("f.txt"), "f");
}

// An encrypted archive has its security data and streams encrypted with the
// files: the password that opens an entry opens the blocks behind it, whether
// the run was given it or the user typed it when the entry asked for one.
TEST_F(SecuritySeamTest, EncryptedSubDataOpensWithThePasswordOfItsEntry) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "password typed at the prompt" : "password given to the run");
    const std::string name = typed ? "typed.txt" : "given.txt";
    ArchiveBuilder b;
    b.main_header();
    b.entry(encrypted(Entry(name, "main data"), "s3cret"));
    b.entry(encrypted(Entry::sub("ACL", sd_bytes()), "s3cret"));
    Entry stream = Entry::sub("STM", "stream data");
    stream.subdata = utf16le(u":s");
    b.entry(encrypted(stream, "s3cret"));
    b.end_block();
    std::string archive = write_archive(b.str());

    reset_test_host();
    reset_error_state();
    security_log.clear();
    if (typed) test_host().passwords = {"s3cret"};
    EXPECT_EQ(extract(archive, typed ? nullptr : "s3cret"), 0);
    EXPECT_EQ(test_host().password_prompts, typed ? 1 : 0);
    EXPECT_EQ(dest_file(name), "main data");
    ASSERT_EQ(security_log.size(), 1u);
    EXPECT_EQ(security_log[0].name, name);
    EXPECT_EQ(security_log[0].bytes, sd_bytes());
#ifdef _WIN32
    EXPECT_EQ(read_stream(name + ":s"), "stream data");
#endif
    EXPECT_TRUE(test_host().errors().empty());
  }
}

// Blocks of other names are no metadata, and sub-data in front of the first
// entry belongs to no file.
TEST_F(MetadataTest, OtherBlocksAndLeadingSubDataAreIgnored) {
  ArchiveBuilder b;
  b.main_header();
  // Nothing has been extracted yet when this block is met, so there is no file to attach it to.
  b.sub_block("STM", "orphan", utf16le(u":orphan"));
  b.entry(Entry("f.txt", "data"));
  b.sub_block("XYZ", "unknown kind");
  b.sub_block("CMT", "a comment after a file");
  b.entry(Entry("g.txt", "g"));
  b.end_block();
  std::string archive = write_archive(b.str());
  Snapshot before = snapshot();
  // The result is plain success: an unknown kind of block is not worth a warning, and extraction
  // carries on to g.txt.
  EXPECT_EQ(extract(archive), 0);
  EXPECT_EQ(changes_outside_dest(before, snapshot()), Lines());
  EXPECT_EQ(sorted_listing(), Lines({"f.txt", "g.txt"}));
}

}  // namespace
