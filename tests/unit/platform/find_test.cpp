// Directory search: wildcard enumeration of real folders, the names it
// delivers, the fields of the record, single-name lookups and the error flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/find.h"
#include "platform/fs.h"
#include "support/time_stamp.h"
#include "unit/platform/fs_test_folder.h"

namespace fs = std::filesystem;

namespace {

// Builds a small folder tree and checks what wildcard searches and single-name lookups report
// about it. Every test starts from the same folder "d", holding six files and the empty folder
// "sub", so expected names and counts are fixed by SetUp. A search runs by giving DirectorySearch
// a mask and calling next until it returns false; enumerate wraps that loop, while some tests
// drive it by hand to see the state between calls. find_one fills the same FindData record for a
// single name without enumerating.
class FindTest : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    fs::create_directory("d");
    // Contents matter as well as names: RecordFields expects sizes 5 and 2 for a.txt and c.dat,
    // and another .txt file here would change the expected sets and the plain count of 3.
    write_file("d/a.txt", "aaaaa");
    write_file("d/B.TXT", "b");
    write_file("d/c.dat", "cc");
    write_file("d/[x].txt", "x");
    write_file("d/noext", "");
    write_file("d/ab.txt.bak", "");
    fs::create_directory("d/sub");
  }

  // Every name one search delivers, in the order they came.
  static std::vector<std::string> enumerate(const char* mask, bool* error = nullptr) {
    DirectorySearch search;
    search.set_mask(mask);
    FindData record;
    std::vector<std::string> names;
    while (search.next(&record)) names.push_back(record.name);
    // Read after next has returned false, so the flag tells how the search ended, not how its last
    // match went.
    if (error) *error = record.error;
    return names;
  }

  // Directory order depends on the file system, so names are compared as a set. That also hides
  // duplicates, which is why callers compare the sizes too.
  static std::set<std::string> as_set(const std::vector<std::string>& names) {
    return std::set<std::string>(names.begin(), names.end());
  }
};

TEST_F(FindTest, WildcardMasksDeliverNamesWithTheFolderPart) {
  struct Case {
    const char* mask;
    std::set<std::string> expected;
  };
  // '?' stands for exactly one character, so "?.txt" leaves out "[x].txt". "*.*" also matches
  // "noext", which has no dot, and "*.txt" must match to the end of the name, which excludes
  // "ab.txt.bak".
  const Case cases[] = {
      {"d\\*.txt", {"d\\a.txt", "d\\B.TXT", "d\\[x].txt"}},  // case does not matter
      {"d\\?.dat", {"d\\c.dat"}},
      {"d\\?.txt", {"d\\a.txt", "d\\B.TXT"}},
      {"d\\*.*",
       {"d\\a.txt", "d\\B.TXT", "d\\c.dat", "d\\[x].txt", "d\\noext", "d\\ab.txt.bak", "d\\sub"}},
      {"d\\*",
       {"d\\a.txt", "d\\B.TXT", "d\\c.dat", "d\\[x].txt", "d\\noext", "d\\ab.txt.bak", "d\\sub"}},
      {"d\\a*", {"d\\a.txt", "d\\ab.txt.bak"}},
      {"d\\*.bak", {"d\\ab.txt.bak"}},
      {"d\\[x].txt", {"d\\[x].txt"}},  // '[' is an ordinary character
      {"d\\*x]*", {"d\\[x].txt"}},
      {"d\\A.TXT", {"d\\a.txt"}},  // "d\\a.txt" on a case-sensitive system
      {"d\\*.none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    bool error = true;
    std::vector<std::string> names = enumerate(c.mask, &error);
    std::set<std::string> found = as_set(names);
#ifndef _WIN32
    if (std::string(c.mask) == "d\\A.TXT") {
      // A name without wildcards is looked up as it is written.
      EXPECT_TRUE(names.empty());
      continue;
    }
#endif
    EXPECT_EQ(found, c.expected);
    EXPECT_EQ(names.size(), found.size());  // nothing twice
    EXPECT_FALSE(error);
  }
}

TEST_F(FindTest, DotEntriesAreNeverDelivered) {
  // With "d" as the current folder the mask has no folder part, and the names come back without
  // one: "a.txt", not "d\a.txt".
  fs::current_path("d");
  std::vector<std::string> names = enumerate("*");
  EXPECT_EQ(as_set(names), (std::set<std::string>{"a.txt", "B.TXT", "c.dat", "[x].txt", "noext",
                                                    "ab.txt.bak", "sub"}));
  EXPECT_TRUE(enumerate("sub\\*").empty());  // an empty folder holds only "." and ".."
  // This mask would match "." and ".." by pattern, so an empty result shows they are filtered out.
  EXPECT_TRUE(enumerate("sub\\.*").empty());
}

TEST_F(FindTest, MissingFolderEndsWithoutError) {
  bool error = true;
  EXPECT_TRUE(enumerate("nothere\\*.txt", &error).empty());
  EXPECT_FALSE(error);
  error = true;
  EXPECT_TRUE(enumerate("d\\nothere\\x.txt", &error).empty());
  EXPECT_FALSE(error);
  EXPECT_TRUE(enumerate("").empty());

  FindData record;
  // Set beforehand so that the check after the failed lookup proves find_one itself resets the
  // flag.
  record.error = true;
  EXPECT_FALSE(find_one("nothere\\x.txt", nullptr, &record));
  EXPECT_FALSE(record.error);
  EXPECT_FALSE(find_one("d\\missing.txt", nullptr, &record));
  EXPECT_FALSE(record.error);
}

TEST_F(FindTest, RecordFields) {
  // The second is even because DOS time counts in steps of two seconds.
  TimeStamp when = make_time(2010, 6, 15, 12, 34, 56);
  set_times_by_name("d\\a.txt", &when, nullptr, nullptr);

  FindData record;
  ASSERT_TRUE(find_one("d\\a.txt", nullptr, &record));
  EXPECT_STREQ(record.name, "d\\a.txt");
  EXPECT_EQ(record.wide_name[0], 0);  // plain ASCII
  EXPECT_EQ(record.size, 5u);
  EXPECT_FALSE(record.is_directory);
  EXPECT_FALSE(record.attributes & ATTR_DIRECTORY);
  EXPECT_EQ(record.modification_time.year, 2010);
  EXPECT_EQ(record.modification_time.hour, 12);
  EXPECT_EQ(record.modification_time.second, 56);
  // Packed DOS layout, lowest bits first: 56 / 2 = 28, minute 34, hour 12, then day 15, month 6
  // and 2010 - 1980 = 30. Together they give 0x3CCF645C.
  const uint32_t dos = (56 / 2) | (34 << 5) | (12 << 11) | (15u << 16) | (6u << 21) | (30u << 25);
  EXPECT_EQ(record.dos_time, dos);
  // The raw time is the system's UTC value for the local time that was set.
  EXPECT_EQ(record.raw_write_time, timestamp_to_filetime(&when));

  ASSERT_TRUE(find_one("d\\sub", nullptr, &record));
  EXPECT_TRUE(record.is_directory);
  EXPECT_TRUE(record.attributes & ATTR_DIRECTORY);
  EXPECT_STREQ(record.name, "d\\sub");

  set_attributes_by_name("d\\c.dat", nullptr, ATTR_READONLY);
  ASSERT_TRUE(find_one("d\\c.dat", nullptr, &record));
  EXPECT_TRUE(record.attributes & ATTR_READONLY);
  EXPECT_EQ(record.size, 2u);
}

TEST_F(FindTest, NamesOutsideAsciiFillTheWideForm) {
  // A Latin and a Cyrillic letter together: code page 1252 has only the first and 1251 only the
  // second.
  const std::u16string leaf = u"\u00e4\u0436.txt";
  write_file(fs::path(u"d") / fs::path(leaf), "u");

  DirectorySearch search;
  search.set_mask("d\\*.txt");
  FindData record;
  std::u16string wide_found;
  std::string narrow_found;
  int plain = 0;
  while (search.next(&record)) {
    if (record.wide_name[0]) {
      wide_found = record.wide_name;
      narrow_found = record.name;
    } else {
      plain++;
    }
  }
  // a.txt, B.TXT and [x].txt leave the wide name empty.
  EXPECT_EQ(plain, 3);
  EXPECT_EQ(wide_found, u"d\\" + leaf);
  char expected_narrow[PATH_BUFFER];
  // The expected narrow name comes from the same conversion, so the check does not depend on the
  // system's code page.
  ASSERT_TRUE(wide_to_ansi((u"d\\" + leaf).c_str(), expected_narrow, PATH_BUFFER));
  EXPECT_EQ(narrow_found, expected_narrow);

  ASSERT_TRUE(find_one(nullptr, (u"d\\" + leaf).c_str(), &record));
  EXPECT_EQ(std::u16string(record.wide_name), u"d\\" + leaf);
  EXPECT_EQ(record.size, 1u);
}

TEST_F(FindTest, SetMaskKeepsAWideMaskAlreadyThere) {
  DirectorySearch search;
  // Filled before set_mask, the wide mask wins: the search delivers c.dat although the narrow mask
  // asks for "a.*".
  wide_copy(search.wide_mask, u"d\\c.*");
  search.set_mask("d\\a.*");
  FindData record;
  ASSERT_TRUE(search.next(&record));
  EXPECT_STREQ(record.name, "d\\c.dat");
  EXPECT_FALSE(search.next(&record));

  // Once filled from the first narrow mask, the wide mask stays for the next.
  DirectorySearch reused;
  reused.set_mask("d\\a.*");
  ASSERT_TRUE(reused.next(&record));
  EXPECT_STREQ(record.name, "d\\a.txt");
  // Only the narrow mask changes here. The search restarts but still follows the wide "d\a.*", so
  // a different mask needs a fresh DirectorySearch.
  reused.set_mask("d\\c.*");
  ASSERT_TRUE(reused.next(&record));
  EXPECT_STREQ(record.name, "d\\a.txt");
  EXPECT_STREQ(reused.mask, "d\\c.*");
}

TEST_F(FindTest, FindOneNeverLooksUpAMask) {
  FindData record;
  record.error = true;
  // Matching files exist, so the refusal comes from the wildcard, and it does not count as an
  // error.
  EXPECT_FALSE(find_one("d\\*.txt", nullptr, &record));
  EXPECT_FALSE(record.error);
  EXPECT_FALSE(find_one("d\\a.tx?", nullptr, &record));
  EXPECT_FALSE(find_one("d\\a.txt", u"d\\*", &record));  // the wide name decides
  EXPECT_TRUE(find_one("d\\*", u"d\\a.txt", &record));
  EXPECT_STREQ(record.name, "d\\a.txt");
}

TEST_F(FindTest, VeryLongMasksAreRefused) {
  const std::string narrow = "d\\" + std::string(5000, 'm') + "*";
  const std::u16string wide(5000, u'w');
  EXPECT_TRUE(enumerate(narrow.c_str()).empty());
  FindData record;
  EXPECT_FALSE(find_one(narrow.c_str(), nullptr, &record));
  EXPECT_FALSE(find_one(nullptr, wide.c_str(), &record));
  EXPECT_FALSE(find_one(std::string(5000, 'x').c_str(), nullptr, &record));

  // A long name in a long folder: the composed name would not fit 1023.
  DirectorySearch search;
  search.set_mask(std::string(1023, 'z').c_str());
  EXPECT_FALSE(search.next(&record));
}

TEST_F(FindTest, SearchCanBeStartedOver) {
  DirectorySearch search;
  search.set_mask("d\\*.dat");
  FindData record;
  ASSERT_TRUE(search.next(&record));
  // Only c.dat matches, so without a restart the next call would find nothing more and return
  // false.
  search.set_mask("d\\*.dat");  // mid-search: starts again from the first entry
  ASSERT_TRUE(search.next(&record));
  EXPECT_STREQ(record.name, "d\\c.dat");
  EXPECT_FALSE(search.next(&record));
  EXPECT_FALSE(record.error);
}

}  // namespace
