// File-system operations: folder chains, single folders, attributes, deletion,
// renaming, times by name and full paths, checked against what the file system shows
// through the standard library.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/find.h"
#include "platform/fs.h"
#include "support/time_stamp.h"
#include "unit/platform/fs_test_folder.h"

namespace fs = std::filesystem;

namespace {

class FsTest : public TempFolderTest {};

TEST_F(FsTest, TakesTheWideCalls) { EXPECT_NE(nt_major_version(), 0); }

struct FolderChainCase {
  const char* path;
  bool skip_last;
  std::vector<const char*> created;  // in '/' form
  std::vector<const char*> absent;
};

TEST_F(FsTest, CreateAllFoldersWalksBackslashesOnly) {
  const FolderChainCase cases[] = {
      {"x\\y\\z", false, {"x", "x/y", "x/y/z"}, {}},
      {"x1\\y1\\z1", true, {"x1", "x1/y1"}, {"x1/y1/z1"}},
      {"t\\u\\", false, {"t", "t/u"}, {}},
      {"t2\\u2\\", true, {"t2", "t2/u2"}, {}},
      // A '/' does not split: "p/q" is tried while p is missing, and fails.
      {"p/q\\r", false, {}, {"p"}},
      // Ends in '/' and holds no '\': nothing is created at all.
      {"m/n/", false, {}, {"m"}},
      {"single", false, {"single"}, {}},
      {"single2", true, {}, {"single2"}},
  };
  for (const FolderChainCase& c : cases) {
    SCOPED_TRACE(c.path);
    create_all_folders(c.path, nullptr, c.skip_last);
    for (const char* path : c.created) EXPECT_TRUE(fs::is_directory(path)) << path;
    for (const char* path : c.absent) EXPECT_FALSE(fs::exists(path)) << path;
  }
}

TEST_F(FsTest, CreateAllFoldersPrefersTheWidePath) {
  // Narrow and wide name different folders: the wide one is built.
  create_all_folders("narrow\\chain", u"wide\\chain", false);
  EXPECT_TRUE(fs::is_directory("wide/chain"));
  EXPECT_FALSE(fs::exists("narrow"));

  // Characters outside ASCII reach the system intact through the wide form.
  const std::u16string unicode = u"\u00fcber\\\u0436\u0443\u043a";
  create_all_folders(nullptr, unicode.c_str(), false);
  EXPECT_TRUE(fs::is_directory(fs::path(u"\u00fcber") / fs::path(u"\u0436\u0443\u043a")));
}

// Paths far beyond the 1024-unit prefix buffers: the walk stops at 1024
// units, nothing overflows, and the over-long whole path is not created.
TEST_F(FsTest, CreateAllFoldersOnVeryLongPathsStaysInBounds) {
  std::string component(40, 'c');
  std::string narrow;
  for (int i = 0; i < 120; i++) narrow += component + "\\";
  narrow += "end";
  ASSERT_GT(narrow.size(), 4000u);
  std::u16string wide(narrow.begin(), narrow.end());

  create_all_folders(narrow.c_str(), nullptr, false);
  create_all_folders(narrow.c_str(), wide.c_str(), false);
  create_all_folders(nullptr, wide.c_str(), true);

  // The folders of the chain that exist: at least the first, none whose
  // name is longer than the 1023 characters a path may have.
  std::vector<std::string> chain;
  std::string prefix;
  std::error_code ec;
  for (int i = 0; i < 120; i++) {
    prefix += (i ? "/" : "") + component;
    if (!fs::is_directory(prefix, ec)) break;
    chain.push_back(prefix);
  }
  ASSERT_FALSE(chain.empty());
  EXPECT_LE(chain.back().size(), 1023u);
  EXPECT_FALSE(file_exists(narrow.c_str(), nullptr));
  // Deepest first: the general clean-up cannot walk paths this long everywhere.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) fs::remove(*it, ec);
}

TEST_F(FsTest, CreateDirectoryResults) {
  EXPECT_EQ(create_directory("made", nullptr, 0), CREATE_DIR_OK);
  EXPECT_TRUE(fs::is_directory("made"));
  EXPECT_EQ(create_directory("made", nullptr, 0), CREATE_DIR_FAILED);         // exists
  EXPECT_EQ(create_directory("gone\\below", nullptr, 0), CREATE_DIR_PATH_NOT_FOUND);
  EXPECT_FALSE(fs::exists("gone"));
  write_file("plain", "x");
  EXPECT_EQ(create_directory("plain", nullptr, 0), CREATE_DIR_FAILED);  // a file is in the way
  EXPECT_EQ(create_directory(nullptr, u"w\u00e9", 0), CREATE_DIR_OK);
  EXPECT_TRUE(fs::is_directory(fs::path(u"w\u00e9")));

#ifdef _WIN32
  // The attributes are given to the new folder (Wine keeps no read-only bit
  // on folders, so a hidden one it keeps).
  EXPECT_EQ(create_directory("marked", nullptr, ATTR_HIDDEN), CREATE_DIR_OK);
  uint32_t attributes = get_attributes("marked", nullptr);
  EXPECT_TRUE(attributes & ATTR_HIDDEN);
  EXPECT_TRUE(attributes & ATTR_DIRECTORY);
  // A folder stored with the folder attribute alone (the usual case) needs no
  // call after its creation: a new folder has exactly that attribute.
  for (uint32_t stored : {0u, ATTR_DIRECTORY}) {
    std::string name = "plain folder " + std::to_string(stored);
    EXPECT_EQ(create_directory(name.c_str(), nullptr, stored), CREATE_DIR_OK);
    EXPECT_EQ(get_attributes(name.c_str(), nullptr), ATTR_DIRECTORY);
  }
#endif
}

// A read-only folder still takes new files on Windows; as a mode it would
// not, so here folders keep their mode whatever the attributes say, while a
// file in them becomes read-only as asked.
TEST_F(FsTest, ReadOnlyAttributeLeavesFoldersWritable) {
  EXPECT_EQ(create_directory("made ro", nullptr, ATTR_READONLY), CREATE_DIR_OK);
  fs::create_directory("set ro");
  EXPECT_TRUE(set_attributes_by_name("set ro", nullptr, ATTR_READONLY));
  for (const char* folder : {"made ro", "set ro"}) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(fs::is_directory(folder));
#ifndef _WIN32
    EXPECT_NE(fs::status(folder).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_FALSE(get_attributes(folder, nullptr) & ATTR_READONLY);
#endif
    std::string inside = std::string(folder) + "\\new.txt";
    FileHandle file;
    ASSERT_TRUE(file.create(inside.c_str(), nullptr));
    ASSERT_TRUE(file.close());
    EXPECT_TRUE(set_attributes_by_name(inside.c_str(), nullptr, ATTR_READONLY));
    EXPECT_TRUE(get_attributes(inside.c_str(), nullptr) & ATTR_READONLY);
  }
}

TEST_F(FsTest, AttributesAndExistence) {
  write_file("file.txt", "abc");
  fs::create_directory("folder");

  uint32_t file = get_attributes("file.txt", nullptr);
  ASSERT_NE(file, INVALID_ATTRIBUTES);
  EXPECT_FALSE(file & ATTR_DIRECTORY);
  EXPECT_FALSE(file & ATTR_READONLY);
  EXPECT_TRUE(file & ATTR_ARCHIVE);  // what a new Windows file reports
  EXPECT_TRUE(is_directory_attribute(get_attributes("folder", nullptr)));
  EXPECT_EQ(get_attributes("missing", nullptr), INVALID_ATTRIBUTES);

  EXPECT_TRUE(file_exists("file.txt", nullptr));
  EXPECT_TRUE(file_exists("folder", nullptr));
  EXPECT_FALSE(file_exists("missing", nullptr));
  // The wide name is the one asked when it is non-empty; an empty one is not.
  EXPECT_TRUE(file_exists("missing", u"file.txt"));
  EXPECT_TRUE(file_exists("file.txt", u""));

  EXPECT_FALSE(is_directory_attribute(INVALID_ATTRIBUTES));  // despite its 0x10 bit
  EXPECT_TRUE(is_directory_attribute(ATTR_DIRECTORY | ATTR_READONLY));
  EXPECT_FALSE(is_directory_attribute(ATTR_ARCHIVE));
  EXPECT_FALSE(is_directory_attribute(0));
}

TEST_F(FsTest, ReadOnlyAttributeGuardsDeletion) {
  write_file("ro.txt", "abc");
  ASSERT_TRUE(set_attributes_by_name("ro.txt", nullptr, ATTR_READONLY));
  EXPECT_TRUE(get_attributes("ro.txt", nullptr) & ATTR_READONLY);
  EXPECT_EQ(fs::status("ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_FALSE(delete_file("ro.txt", nullptr));
  EXPECT_TRUE(fs::exists("ro.txt"));

  ASSERT_TRUE(clear_attributes("ro.txt", nullptr));
  EXPECT_FALSE(get_attributes("ro.txt", nullptr) & ATTR_READONLY);
  EXPECT_NE(fs::status("ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_TRUE(delete_file("ro.txt", nullptr));
  EXPECT_FALSE(fs::exists("ro.txt"));

  EXPECT_FALSE(set_attributes_by_name("missing", nullptr, 0));
}

TEST_F(FsTest, DeleteFileRemovesFilesOnly) {
  write_file("a.bin", "1");
  fs::create_directory("dir");
  fs::path unicode(u"\u00e4\u0436.bin");
  write_file(unicode, "2");

  EXPECT_TRUE(delete_file("a.bin", nullptr));
  EXPECT_FALSE(fs::exists("a.bin"));
  EXPECT_FALSE(delete_file("a.bin", nullptr));  // already gone
  EXPECT_FALSE(delete_file("dir", nullptr));
  EXPECT_TRUE(fs::is_directory("dir"));
  EXPECT_TRUE(delete_file("unused narrow", u"\u00e4\u0436.bin"));
  EXPECT_FALSE(fs::exists(unicode));
}

TEST_F(FsTest, RenameNeverReplacesAnExistingName) {
  fs::create_directory("d");
  write_file("d/a.txt", "a");
  write_file("b.txt", "b");
  EXPECT_TRUE(rename_file("d\\a.txt", "d\\moved.txt"));
  EXPECT_EQ(read_file("d/moved.txt"), "a");
  EXPECT_FALSE(fs::exists("d/a.txt"));

  EXPECT_FALSE(rename_file("d\\moved.txt", "b.txt"));  // taken: both stay as they were
  EXPECT_EQ(read_file("d/moved.txt"), "a");
  EXPECT_EQ(read_file("b.txt"), "b");
  EXPECT_FALSE(rename_file("missing.txt", "other.txt"));
  EXPECT_FALSE(fs::exists("other.txt"));
}

// Seconds between the file's last write and an earlier reading of it; the
// standard library's file clock has no fixed epoch, differences do.
long long seconds_between(fs::file_time_type earlier, fs::file_time_type later) {
  return std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
}

TEST_F(FsTest, SetTimesByNameOnAReadOnlyFileKeepsItReadOnly) {
  write_file("times.txt", "abc");
  TimeStamp first = make_time(2001, 2, 3, 4, 5, 6);
  TimeStamp later = make_time(2001, 2, 3, 7, 5, 6);  // three hours on, same day

  set_times_by_name("times.txt", &first, nullptr, nullptr);
  fs::file_time_type at_first = fs::last_write_time("times.txt");

  ASSERT_TRUE(set_attributes_by_name("times.txt", nullptr, ATTR_READONLY));
  set_times_by_name("times.txt", &later, nullptr, nullptr);
  EXPECT_EQ(seconds_between(at_first, fs::last_write_time("times.txt")), 3 * 3600);
  EXPECT_TRUE(get_attributes("times.txt", nullptr) & ATTR_READONLY);

  // The time as the system keeps it reads back as the local time that was set.
  FindData found;
  ASSERT_TRUE(find_one("times.txt", nullptr, &found));
  EXPECT_EQ(found.modification_time.year, 2001);
  EXPECT_EQ(found.modification_time.month, 2);
  EXPECT_EQ(found.modification_time.day, 3);
  EXPECT_EQ(found.modification_time.hour, 7);
  EXPECT_EQ(found.modification_time.minute, 5);
  EXPECT_EQ(found.modification_time.second, 6);

  // A time with year 0 takes no part.
  TimeStamp unset = make_time(0, 5, 5, 5, 5, 5);
  TimeStamp access = make_time(2002, 1, 1, 0, 0, 0);
  set_times_by_name("times.txt", &unset, nullptr, &access);
  EXPECT_EQ(seconds_between(at_first, fs::last_write_time("times.txt")), 3 * 3600);
}

TEST_F(FsTest, SetTimesByNameWorksOnFolders) {
  fs::create_directory("dated");
  TimeStamp first = make_time(1999, 12, 30, 10, 0, 0);
  TimeStamp later = make_time(1999, 12, 31, 10, 0, 0);
  set_times_by_name("dated", &first, nullptr, nullptr);
  fs::file_time_type at_first = fs::last_write_time("dated");
  set_times_by_name("dated", &later, nullptr, nullptr);
  EXPECT_EQ(seconds_between(at_first, fs::last_write_time("dated")), 24 * 3600);
}

std::string current_folder_in_engine_form() {
  std::string current = fs::current_path().string();
  for (char& c : current)
    if (c == '/') c = '\\';
  return current;
}

// The new file takes the old one's name in one step, read-only or not.
TEST_F(FsTest, ReplaceFileTakesTheNameOfAnExistingFile) {
  write_file("new.txt", "new");
  write_file("old.txt", "old");
  ASSERT_TRUE(set_attributes_by_name("old.txt", nullptr, ATTR_READONLY));
  EXPECT_TRUE(replace_file("new.txt", nullptr, "old.txt", nullptr));
  EXPECT_EQ(read_file("old.txt"), "new");
  EXPECT_FALSE(fs::exists("new.txt"));

  write_file("a.txt", "a");
  EXPECT_TRUE(replace_file("a.txt", nullptr, "free.txt", nullptr));
  EXPECT_FALSE(replace_file("missing.txt", nullptr, "free.txt", nullptr));
  EXPECT_EQ(read_file("free.txt"), "a");
}

#ifndef _WIN32
// A symbolic link is told from what it leads to, dangling or not, and a name
// is below a link when a folder on its way is one (the last component does
// not count: it is what is to be written).
TEST_F(FsTest, LinksAreSeenAsLinks) {
  fs::create_directories("d");
  write_file("f.txt", "f");
  fs::create_symlink("f.txt", "to_file");
  fs::create_directory_symlink("d", "to_folder");
  fs::create_directory_symlink("..", "d/up");
  fs::create_symlink("missing", "dangling");
  struct Case {
    const char* name;
    bool link;
    bool below_link;
  };
  const Case cases[] = {
      {"f.txt", false, false},        {"d", false, false},
      {"missing", false, false},      {"to_file", true, false},
      {"to_folder", true, false},     {"dangling", true, false},
      {"d\\x", false, false},         {"to_folder\\x", false, true},
      {"to_folder/x", false, true},   {"d\\up\\x", false, true},
      {"d\\up", true, false},         {"d\\new\\x", false, false},
      {"to_folder\\d\\x", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_link(c.name, nullptr), c.link);
    EXPECT_EQ(path_has_link(c.name, nullptr), c.below_link);
    WideChar wide[PATH_BUFFER];
    ASSERT_TRUE(ansi_to_wide(c.name, wide, PATH_BUFFER));
    EXPECT_EQ(path_has_link("", wide), c.below_link);
  }
}

// What changes a file by its name changes a link itself, never its target.
TEST_F(FsTest, ChangesByNameStopAtALink) {
  write_file("target.txt", "t");
  fs::create_symlink("target.txt", "link");
  const fs::file_time_type time = fs::last_write_time("target.txt");
  const fs::perms mode = fs::status("target.txt").permissions();
  TimeStamp old = make_time(2001, 2, 3, 4, 5, 6);
  set_times_by_name("link", &old, nullptr, nullptr);
  set_attributes_by_name("link", nullptr, ATTR_READONLY);
  EXPECT_EQ(fs::last_write_time("target.txt"), time);
  EXPECT_EQ(fs::status("target.txt").permissions(), mode);

  write_file("c.txt", "c");
  EXPECT_TRUE(replace_file("c.txt", nullptr, "link", nullptr));
  EXPECT_FALSE(fs::is_symlink("link"));
  EXPECT_EQ(read_file("link"), "c");
  EXPECT_EQ(read_file("target.txt"), "t");
}
#endif

TEST_F(FsTest, FullPathExpandsAgainstTheCurrentFolder) {
  const std::string base = current_folder_in_engine_form();
  char dest[PATH_BUFFER];

  full_path("a\\b", dest);
  EXPECT_EQ(std::string(dest), base + "\\a\\b");
  full_path("a\\..\\b\\.\\c", dest);
  EXPECT_EQ(std::string(dest), base + "\\b\\c");
  full_path("a/b", dest);  // forward slashes come out as '\'
  EXPECT_EQ(std::string(dest), base + "\\a\\b");

  // In place.
  char same[PATH_BUFFER] = "x\\y";
  full_path(same, same);
  EXPECT_EQ(std::string(same), base + "\\x\\y");
}

TEST_F(FsTest, FullPathThatDoesNotFitLeavesTheName) {
  // Relative and 1023 characters long: its full path cannot fit 1024 bytes.
  std::string name(1023, 'n');
  char dest[PATH_BUFFER] = "old";
  full_path(name.c_str(), dest);
  EXPECT_EQ(std::string(dest), name);  // copied unchanged

  char same[PATH_BUFFER];
  text_copy(same, name.c_str());
  full_path(same, same);
  EXPECT_EQ(std::string(same), name);  // left alone

  // A name longer than the destination can hold is not cut into another name.
  std::string huge(5000, 'h');
  char small[PATH_BUFFER] = "old";
  full_path(huge.c_str(), small);
  EXPECT_EQ(std::string(small), "");
}

// Names of thousands of characters are refused without touching any
// fixed-size buffer (run under AddressSanitizer).
TEST_F(FsTest, VeryLongNamesAreRefused) {
  std::string narrow(5000, 'L');
  std::u16string wide(5000, u'W');
  for (const char* n : {narrow.c_str(), static_cast<const char*>(nullptr)}) {
    const WideChar* w = n ? nullptr : wide.c_str();
    EXPECT_EQ(get_attributes(n ? n : "", w), INVALID_ATTRIBUTES);
    EXPECT_FALSE(file_exists(n ? n : "", w));
    EXPECT_FALSE(set_attributes_by_name(n ? n : "", w, 0));
    EXPECT_FALSE(delete_file(n ? n : "", w));
    EXPECT_NE(create_directory(n ? n : "", w, 0), CREATE_DIR_OK);
  }
  set_times_by_name(narrow.c_str(), nullptr, nullptr, nullptr);
  TimeStamp t = make_time(2000, 1, 1, 0, 0, 0);
  set_times_by_name(narrow.c_str(), &t, &t, &t);
  EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

}  // namespace
