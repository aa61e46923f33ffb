// Path utilities: the parts of a path, root and folder, slash conversion,
// version suffixes, the checks on names taken from archives, and the
// sanitiser, which must keep every name below the destination whatever
// separators, drives, network roots and dot runs it carries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/path.h"

namespace {

// Widens unit by unit, which is right for ASCII only: where char is signed, a byte such as 0xE9
// would sign-extend to 0xFFE9. Tests with higher bytes convert through unsigned char themselves.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Keeps the low eight bits of each unit, so it undoes widen for ASCII text and would mangle
// anything else.
std::string narrow_ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The block holds the text and its terminator with no slack, so a read or write one byte too far
// leaves the allocation, where a memory checker can see it. The buffer is writable, as the
// in-place calls need.
std::unique_ptr<char[]> exact(const std::string& s) {
  std::unique_ptr<char[]> p(new char[s.size() + 1]);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

std::unique_ptr<WideChar[]> exact_w(const std::u16string& s) {
  std::unique_ptr<WideChar[]> p(new WideChar[s.size() + 1]);
  // The length is in units and memcpy counts bytes, hence the multiplication; the extra unit is
  // the terminator.
  std::memcpy(p.get(), s.c_str(), (s.size() + 1) * sizeof(WideChar));
  return p;
}

// The safe part as a string, by every way of calling the sanitiser: the
// returned position, a separate destination and in place. All must agree.
std::string sanitized(const std::string& name) {
  // With no destination the result points into this buffer; copying it into a string at once gives
  // the reference for the two other ways of calling.
  auto a = exact(name);
  std::string from_position = sanitize_archived_name(a.get(), nullptr);
  EXPECT_EQ(std::string(a.get()), name) << "no destination: the name stays as it was";
  // Filled with '#' so that a result written without its terminator shows up as trailing junk
  // instead of passing by luck on zeroed memory.
  std::vector<char> dest(PATH_BUFFER, '#');
  auto b = exact(name);
  char* r = sanitize_archived_name(b.get(), dest.data());
  EXPECT_EQ(std::string(r), from_position) << name;
  EXPECT_EQ(std::string(dest.data()), from_position) << name;
  auto c = exact(name);
  // Source and destination are the same buffer, so the safe tail has to move down to the front:
  // for "C:\dir\file" the text at offset 3 ends up at offset 0, and the buffer's start is
  // returned.
  char* in_place = sanitize_archived_name(c.get(), c.get());
  EXPECT_EQ(in_place, c.get());
  EXPECT_EQ(std::string(c.get()), from_position) << name;
  return from_position;
}

// The wide counterpart of sanitized, with the same three ways of calling. The result is compared
// as text, and the in-place call must return the start of its buffer.
std::u16string sanitized_w(const std::u16string& name) {
  auto a = exact_w(name);
  std::u16string from_position = sanitize_archived_name_w(a.get(), nullptr);
  std::vector<WideChar> dest(PATH_BUFFER, u'#');
  auto b = exact_w(name);
  sanitize_archived_name_w(b.get(), dest.data());
  EXPECT_EQ(std::u16string(dest.data()), from_position);
  auto c = exact_w(name);
  EXPECT_EQ(sanitize_archived_name_w(c.get(), c.get()), c.get());
  EXPECT_EQ(std::u16string(c.get()), from_position);
  return from_position;
}

bool sep(char c) { return c == '\\' || c == '/'; }

// Where "dest\<name>" ends up, counted in folders below dest, under rules at
// least as generous as any Windows or POSIX path normalisation: '\' and '/'
// separate, "." stays, and any component of two or more dots climbs (".."
// everywhere; "..." on systems that trim trailing dots from folder names).
// Returns -1 when the name climbs above the destination.
int depth_below_destination(const std::string& name) {
  // Trace: "a\.." goes to 1 and back to 0, so it is still inside; "a\..\.." goes 1, 0, -1 and is
  // reported as outside.
  int depth = 0;
  size_t i = 0;
  // The bound is inclusive so that a name ending in a separator yields one last empty component,
  // which counts for nothing. After the last component i becomes size + 1 and the loop ends.
  while (i <= name.size()) {
    size_t j = i;
    while (j < name.size() && !sep(name[j])) j++;
    std::string component = name.substr(i, j - i);
    bool dots = component.size() >= 2 && component.find_first_not_of('.') == std::string::npos;
    if (dots) {
      // Returns at the first step above the destination instead of looking at the final sum:
      // "..\a" adds up to 0 but has already left the folder.
      if (--depth < 0) return -1;
    } else if (!component.empty() && component != ".") {
      depth++;
    }
    i = j + 1;
  }
  return depth;
}

// Deliberately broad: a colon in second place counts whatever stands before it, letter or not, so
// the exhaustive test also rejects results such as ".:x".
bool is_absolute(const std::string& name) {
  return (!name.empty() && sep(name[0])) || (name.size() >= 2 && name[1] == ':');
}

// Runs a test with a made-up double-byte code page in which 0x81-0x9F and 0xE0-0xFC are lead
// bytes; the tests use 0x95. The lead-byte table is global state, so it is saved before the change
// and put back afterwards, or later tests would read their names under the wrong rules.
class DoubleBytePaths : public ::testing::Test {
protected:
  void SetUp() override {
    // The copy has to come before set_lead_bytes, which replaces the settings being saved.
    std::memcpy(saved_, lead_byte_table, sizeof saved_);
    saved_multi_ = multi_byte_code_page;
    bool table[256] = {};
    for (int c = 0x81; c <= 0x9F; c++) table[c] = true;
    for (int c = 0xE0; c <= 0xFC; c++) table[c] = true;
    set_lead_bytes(table, true);
  }
  // GoogleTest calls this after a failed assertion too, so a failing test does not leak its table
  // into the next one.
  void TearDown() override { set_lead_bytes(saved_, saved_multi_); }

private:
  bool saved_[256];
  bool saved_multi_;
};

}  // namespace

// ---- the sanitiser ------------------------------------------------------------------

TEST(Sanitize, DrivesRootsAndParentStepsGo) {
  // The expected text is always a tail of the name: what follows the last drive, root or parent
  // step that had to go. A final ".." with no separator after it stays while it remains inside
  // ("a\.." is kept), but "a\..\.." climbs out and leaves nothing. A network root needs two
  // backslashes and a separator after the share: "\\srv\share" loses its leading backslashes only,
  // and so does "//srv/share/x" its slashes.
  struct Case {
    const char* name;
    const char* safe;
  } cases[] = {
      {"C:\\dir\\file", "dir\\file"},
      {"\\\\server\\share\\dir\\f", "dir\\f"},
      {"..\\..\\f", "f"},
      {"a\\..\\b\\c", "b\\c"},
      {"a\\b\\..\\..\\c", "c"},
      {"\\\\\\x", "x"},
      {"..", ""},
      {"a\\..", "a\\.."},  // stays below the destination: a, then back to it
      {".hidden", ".hidden"},
      {"...\\x", "x"},
      {"plain", "plain"},
      {"dir/sub/file", "dir/sub/file"},
      {"", ""},
      // Hostile forms.
      {"..\\..", ""},
      {"a\\..\\..\\b", "b"},
      {"a\\..\\..", ""},
      {"a\\..\\", ""},
      {"C:..\\x", "x"},
      {"C:", ""},
      {"C:\\", ""},
      {"C:C:\\x", "x"},
      {"C:\\D:\\x", "x"},
      {"\\\\?\\C:\\x", "x"},
      {"\\\\?\\UNC\\srv\\share\\x", "srv\\share\\x"},
      {"\\\\.\\x", "x"},
      {"\\\\.\\C:\\x", "x"},
      {"//srv/share/x", "srv/share/x"},
      {"\\\\srv", "srv"},
      {"\\\\srv\\share", "srv\\share"},
      {".\\..\\x", "x"},
      {"x\\..", "x\\.."},
      {"a/..\\b", "b"},
      {"a\\../b", "b"},
      {"\\/\\x", "x"},
      {"/etc/passwd", "etc/passwd"},
      {"\\..\\x", "x"},
      {"....\\x", "x"},
      {".\\.\\x", "x"},
      {"..a\\b", "..a\\b"},
      {"a..\\b", "a..\\b"},
      {"a\\.b", "a\\.b"},
      {"C:\\..\\..\\Windows\\x", "Windows\\x"},
      {"x\\..\\C:\\y", "y"},
      {"x\\..\\\\\\srv\\share\\y", "y"},
      // Dot runs longer than ".." between separators are treated as parent
      // steps too: some systems trim a folder name's trailing dots.
      {"a\\...\\b", "b"},
      {"a\\...\\...\\x", "x"},
      {"a\\....", "a\\...."},
      {"...", ""},
      {".", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitized(c.name), c.safe) << c.name;
    // The names in the table are ASCII, so the round trip through widen and narrow_ascii loses
    // nothing and the wide result can be held against the same expectation.
    EXPECT_EQ(narrow_ascii(sanitized_w(widen(c.name))), c.safe) << c.name;
  }
}

TEST(Sanitize, ReturnsThePositionInTheName) {
  // An array and not a literal, since the sanitiser takes a writable name. "C:\" is three
  // characters, hence the offset 3; "..\" below gives 3 as well.
  char name[] = "C:\\dir\\file";
  EXPECT_EQ(sanitize_archived_name(name, nullptr), name + 3);
  WideChar wide[] = u"..\\f";
  EXPECT_EQ(sanitize_archived_name_w(wide, nullptr), wide + 3);
  char other[PATH_BUFFER];
  // With a separate destination the return value still points into the source, not into the copy.
  // A caller can therefore tell how much was dropped from the front.
  EXPECT_EQ(sanitize_archived_name(name, other), name + 3);
  EXPECT_STREQ(other, "dir\\file");
}

TEST_F(DoubleBytePaths, SanitizerIsByteWiseSoATrailByteSeparatorCounts) {
  // 0x95 0x5C is one double-byte character, but the sanitiser sees '\'.
  EXPECT_EQ(sanitized("\x95\\..\\x"), "x");
  // A doubled separator after the first component starts no network root, so the name is kept
  // whole.
  EXPECT_EQ(sanitized("\x95\\\\x"), "\x95\\\\x");
}

TEST(Sanitize, OverLongNamesAreCutCleanly) {
  // 3000 bytes of parent steps and separators, then a name of 3000 characters.
  std::string climb;
  // The climb alone is longer than a path buffer. The length limit must therefore apply to the
  // safe part after the climb is dropped; cutting first would leave only parent steps and an empty
  // result.
  for (int i = 0; i < 1000; i++) climb += "..\\";
  std::string body;
  // Cycling through the alphabet makes a cut or copy that is off by a character visible, which a
  // run of one letter would hide at the front.
  for (int i = 0; i < 3000; i++) body += static_cast<char>('a' + i % 26);
  auto whole = exact(climb + body);
  EXPECT_EQ(std::string(sanitize_archived_name(whole.get(), nullptr)), body);  // not cut
  std::vector<char> dest(PATH_BUFFER);
  auto name = exact(climb + body);
  sanitize_archived_name(name.get(), dest.data());
  EXPECT_EQ(std::string(dest.data()), body.substr(0, MAX_PATH_CHARS));
  auto in_place = exact(climb + body);
  sanitize_archived_name(in_place.get(), in_place.get());
  // The buffer has room for more, yet the in-place form cuts at the same limit as a separate
  // destination, so both ways give one name.
  EXPECT_EQ(std::string(in_place.get()), body.substr(0, MAX_PATH_CHARS));

  // The pair takes units 1022 and 1023 counted from zero. A plain cut at 1023 units would keep its
  // first half alone, so the cut goes back to 1022.
  std::u16string wide_body(1022, u'w');
  wide_body += u"\U0001F600tail";  // a surrogate pair across the limit
  std::u16string wide_name = widen(climb) + wide_body;
  std::vector<WideChar> wide_dest(PATH_BUFFER);
  auto w = exact_w(wide_name);
  sanitize_archived_name_w(w.get(), wide_dest.data());
  EXPECT_EQ(std::u16string(wide_dest.data()), std::u16string(1022, u'w'));

#ifndef _WIN32
  std::string utf8;
  // Two bytes per character: 1023 bytes would end inside the 512th one, so 511 whole characters,
  // 1022 bytes, are expected. The "C:\" in front is dropped before the length is measured.
  for (int i = 0; i < 1500; i++) utf8 += "\xC3\xA9";
  auto u = exact("C:\\" + utf8);
  sanitize_archived_name(u.get(), dest.data());
  EXPECT_EQ(std::string(dest.data()), utf8.substr(0, 1022));
#endif
}

TEST(Sanitize, NoNameOfSeparatorsDotsAndColonsLeavesTheDestination) {
  // Every name of up to eight characters from a small alphabet, then random
  // longer ones: the safe part is never absolute, never climbs above the
  // destination, is a tail of the name, and sanitising it again changes
  // nothing. The wide sanitiser gives the same answer.
  const char alphabet[] = {'a', '.', '\\', '/', ':'};
  // Returns false at the first broken rule, so one bad name counts as one failure and the callers
  // can stop after ten instead of flooding the log.
  auto check = [](const std::string& name) {
    auto buffer = exact(name);
    const char* safe = sanitize_archived_name(buffer.get(), nullptr);
    std::string result(safe);
    if (is_absolute(result) || depth_below_destination(result) < 0) {
      ADD_FAILURE() << "\"" << name << "\" -> \"" << result << "\"";
      return false;
    }
    // Relies on the result being no longer than the name: otherwise the subtraction would wrap and
    // compare would throw. It holds because the result is read from within the name's own buffer.
    if (name.compare(name.size() - result.size(), std::string::npos, result) != 0) {
      ADD_FAILURE() << "not a tail: \"" << name << "\"";
      return false;
    }
    // Stability matters where a name passes through the sanitiser twice: cutting one prefix must
    // not expose another, as "C:D:\x" would if only the first drive went.
    auto again = exact(result);
    if (std::string(sanitize_archived_name(again.get(), nullptr)) != result) {
      ADD_FAILURE() << "not stable: \"" << name << "\" -> \"" << result << "\"";
      return false;
    }
    auto wide = exact_w(widen(name));
    if (narrow_ascii(sanitize_archived_name_w(wide.get(), nullptr)) != result) {
      ADD_FAILURE() << "wide differs: \"" << name << "\"";
      return false;
    }
    return true;
  };
  std::string name;
  int failures = 0;
  // Five characters in up to eight places make 5^0 + ... + 5^8 = 488281 names, few enough to try
  // each one.
  for (size_t length = 0; length <= 8 && failures < 10; length++) {
    size_t total = 1;
    for (size_t i = 0; i < length; i++) total *= 5;
    for (size_t n = 0; n < total && failures < 10; n++) {
      name.assign(length, 'a');
      size_t v = n;
      // Reads n as a base-5 number, lowest digit first. For length 2 and n = 7 the digits are 2
      // and 1, which gives "\.".
      for (size_t i = 0; i < length; i++, v /= 5) name[i] = alphabet[v % 5];
      if (!check(name)) failures++;
    }
  }
  // A fixed seed, and plain remainders instead of a library distribution, give the same names on
  // each run and with each standard library, so a failure can be repeated.
  std::mt19937 rng(2024);
  for (int i = 0; i < 100000 && failures < 10; i++) {
    // Lengths from 9 to 48, going on where the exhaustive part stops.
    name.assign(9 + rng() % 40, 'a');
    for (char& c : name) c = alphabet[rng() % 5];
    if (!check(name)) failures++;
  }
  EXPECT_EQ(failures, 0);
}

// ---- parts of a path --------------------------------------------------------------

TEST(PathParts, NamePart) {
  // A colon ends the drive part in second place only: "C:file" gives 2, while ":x" and "ab:c" give
  // 0. A trailing separator leaves an empty name at the terminator, as in "dir\" with 4.
  struct Case {
    const char* path;
    size_t offset;
  } cases[] = {
      {"C:file", 2}, {"C:\\", 3}, {"dir\\", 4}, {"a\\b/c", 4}, {"file", 0},
      {"", 0},       {"C:", 2},   {"\\x", 1},   {":x", 0},    {"ab:c", 0},
  };
  for (const Case& c : cases) {
    // Compares addresses, not text: the result must point into the path that was passed in.
    EXPECT_EQ(name_part(c.path), c.path + c.offset) << c.path;
    std::u16string w = widen(c.path);
    EXPECT_EQ(name_part_w(w.c_str()), w.c_str() + c.offset) << c.path;
  }
}

TEST(PathParts, LastCharacterAndExtension) {
  // The last character is at 16, the dots of the name at 10 and 14 and the folder's dot at 3. The
  // extension starts at the last dot, which is included in the returned position.
  const char* p = "dir.x\\name.tar.gz";
  EXPECT_EQ(last_character(p), p + 16);
  const char* empty = "";
  // An empty name has no last character; the pointer comes back unmoved, so a caller may read it
  // and finds the terminator.
  EXPECT_EQ(last_character(empty), empty);
  EXPECT_EQ(find_extension(p), p + 14);
  const char* folder_dot = "dir.x\\name";
  EXPECT_EQ(find_extension(folder_dot), nullptr);  // a dot in the folder does not count
  const char* trailing = "name.";
  EXPECT_EQ(find_extension(trailing), trailing + 4);
  EXPECT_TRUE(extension_equals("setup.EXE", "exe"));
  EXPECT_TRUE(extension_equals("a.b.Txt", "TXT"));
  EXPECT_FALSE(extension_equals("setup.exe", "ex"));
  // Without a dot there is no extension, even if the whole name spells it. A trailing dot is an
  // empty extension, which differs from none at all.
  EXPECT_FALSE(extension_equals("exe", "exe"));
  EXPECT_FALSE(extension_equals("dir.exe\\file", "exe"));
  EXPECT_TRUE(extension_equals("name.", ""));
}

TEST(PathParts, Wildcards) {
  EXPECT_TRUE(contains_wildcards("*.txt", nullptr));
  EXPECT_TRUE(contains_wildcards("a?", u""));
  EXPECT_FALSE(contains_wildcards("plain", nullptr));
  EXPECT_FALSE(contains_wildcards(nullptr, nullptr));
  EXPECT_FALSE(contains_wildcards(nullptr, u""));
  EXPECT_TRUE(contains_wildcards(nullptr, u"x*"));
  // A non-empty wide name decides alone.
  EXPECT_FALSE(contains_wildcards("*", u"plain"));
  EXPECT_TRUE(contains_wildcards("plain", u"a?b"));
}

TEST(PathParts, FolderPartAndCutToFolder) {
  // The two functions differ in the final separator: folder_part keeps it so that a name can be
  // appended, cut drops it unless that would change the meaning. "C:\" and "\" keep theirs,
  // because "C:" alone means the current folder of that drive.
  struct Case {
    const char* path;
    const char* folder_part;
    const char* cut;
  } cases[] = {
      {"C:\\dir\\file", "C:\\dir\\", "C:\\dir"},
      {"C:\\file", "C:\\", "C:\\"},
      {"\\file", "\\", "\\"},
      {"dir\\file", "dir\\", "dir"},
      {"file", "", ""},
      {"C:file", "C:", "C:"},
      {"a\\b\\", "a\\b\\", "a\\b"},
      {"\\\\srv\\share\\x", "\\\\srv\\share\\", "\\\\srv\\share"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char folder[64];
    copy_folder_part(c.path, folder);
    EXPECT_STREQ(folder, c.folder_part) << c.path;
    char cut[64];
    // The cut is made in place, so the path is copied out of its read-only literal first.
    std::strcpy(cut, c.path);
    cut_to_folder(cut);
    EXPECT_STREQ(cut, c.cut) << c.path;
  }
}

TEST(PathParts, DriveAndRoot) {
  // The root may be longer than the path's own beginning: "C:file" yields "C:\" with a backslash
  // added. A server without a share has no root, and a share without a final backslash is given
  // back as it stands.
  struct Case {
    const char* path;
    bool drive;
    const char* root;
  } cases[] = {
      {"d:\\x", true, "d:\\"},
      {"C:file", true, "C:\\"},
      {"\\\\srv\\share\\x", false, "\\\\srv\\share\\"},
      {"\\\\srv\\share", false, "\\\\srv\\share"},
      {"\\\\srv", false, ""},
      {"\\x", false, ""},
      {"dir\\x", false, ""},
      {"1:\\x", false, ""},
      {":", false, ""},
      {"", false, ""},
      {"//srv/share/x", false, ""},  // only backslashes make a network root
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starts_with_drive(c.path), c.drive) << c.path;
    // Starts out with text so that the cases without a root prove that an empty string is written,
    // not that nothing happens.
    char root[PATH_BUFFER] = "junk";
    path_root(c.path, root);
    EXPECT_STREQ(root, c.root) << c.path;
  }
}

TEST(PathParts, ForwardToBackslashes) {
  char in_place[] = "a/b\\c/";
  // A null destination means in place, and the size is then ignored; 0 would otherwise fit
  // nothing.
  EXPECT_EQ(forward_to_backslashes(in_place, nullptr, 0), in_place);
  EXPECT_STREQ(in_place, "a\\b\\c\\");

  char source[] = "x/y";
  char dest[8] = "zzzzzzz";
  EXPECT_EQ(forward_to_backslashes(source, dest, sizeof dest), dest);
  EXPECT_STREQ(dest, "x\\y");
  EXPECT_STREQ(source, "x/y");  // the source is left alone

  char same[] = "p/q";
  EXPECT_EQ(forward_to_backslashes(same, same, 1), same);  // same buffer: no length test
  EXPECT_STREQ(same, "p\\q");

  char too_long[] = "abcd/efgh";
  // Nine characters and a terminator need ten bytes. With nine the result is empty rather than
  // shortened, since a shortened path could name another file; ten bytes are just enough.
  char small[9] = "zzzzzzzz";
  EXPECT_EQ(forward_to_backslashes(too_long, small, sizeof small), small);
  EXPECT_STREQ(small, "");
  EXPECT_STREQ(too_long, "abcd/efgh");
  char fits[10];
  forward_to_backslashes(too_long, fits, sizeof fits);
  EXPECT_STREQ(fits, "abcd\\efgh");
}

// ---- names from archives -------------------------------------------------------------

TEST(ArchivedNames, Acceptable) {
  // A colon is accepted in second place only, and control characters are refused. Bytes above 0x7F
  // must pass: where char is signed they are negative, and a signed comparison with the blank
  // would take them for control characters.
  struct Case {
    const char* name;
    bool acceptable;
  } cases[] = {
      {"ab:c", false}, {"a:bc", true},  {"C:\\dir\\f.txt", true}, {"", false},
      {"a?", false},   {"a*", false},   {"a<b", false},           {"a>b", false},
      {"a|b", false},  {"a\"b", false}, {"tab\there", false},     {"\x1F", false},
      {"a", true},     {"ab", true},    {"x:", true},             {"\xE9t\xE9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(name_is_acceptable(c.name), c.acceptable) << c.name;
}

TEST(ArchivedNames, ReplaceForbiddenCharacters) {
  // Each forbidden character becomes one '_', so the length stays the same and no room is needed.
  // A colon in the first or second place stays: "C:a:b?" loses its second colon only, and ":x:"
  // its last.
  struct Case {
    const char* name;
    const char* replaced;
  } cases[] = {
      {"C:a:b?", "C:a_b_"},
      {"a*b<c>d|e\"f", "a_b_c_d_e_f"},
      {"tab\there\x01", "tab_here_"},
      {":x:", ":x_"},
      {"ok.txt", "ok.txt"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.name);
    replace_forbidden_characters(buffer);
    EXPECT_STREQ(buffer, c.replaced) << c.name;
  }
}

// Names that Windows would open as a device or as a stream of another file
// are renamed in every component, narrow and wide alike; names that merely
// resemble them stay.
TEST(ArchivedNames, DeviceNamesAndStreamsAreRenamed) {
  // The colon is replaced before the device check, so "NUL:x" becomes "NUL_x" and needs no prefix.
  // The digit after COM or LPT runs from 1 to 9, alone: "COM0" and "COM10" stay.
  struct Case {
    const char* name;
    const char* renamed;  // nullptr: unchanged
  } cases[] = {
      {"NUL", "_NUL"},
      {"nul.txt", "_nul.txt"},
      {"Con.tar.gz", "_Con.tar.gz"},
      {"PRN", "_PRN"},
      {"aux.c", "_aux.c"},
      {"COM1.log", "_COM1.log"},
      {"com9", "_com9"},
      {"LPT5.txt", "_LPT5.txt"},
      {"lpt\xB9.txt", "_lpt\xB9.txt"},  // superscript one
      {"NUL .txt", "_NUL .txt"},      // blanks before the extension are ignored
      {"NUL  ", "_NUL  "},
      {"NUL.", "_NUL."},
      {"dir\\CON\\a.txt", "dir\\_CON\\a.txt"},
      {"CON\\NUL\\COM1", "_CON\\_NUL\\_COM1"},
      {"a/aux/b", "a/_aux/b"},
      {"..:stream1", ".._stream1"},
      {"a.txt:secret", "a.txt_secret"},
      {"dir\\C:x", "dir\\C_x"},
      {"NUL:x", "NUL_x"},             // no longer a device once the colon goes
      {"dir\\x:NUL", "dir\\x_NUL"},
      {"NULL", nullptr},
      {"NU", nullptr},
      {"COM0", nullptr},
      {"COM10", nullptr},
      {"LPT", nullptr},
      {"CONIN", nullptr},
      {" NUL", nullptr},
      {"xNUL.txt", nullptr},
      {"NULx.txt", nullptr},
      {"a.NUL", nullptr},
      {"nul_.txt", nullptr},
      {"dir\\console\\a", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = c.renamed ? c.renamed : c.name;
    const int result = c.renamed ? NAME_RENAMED : NAME_KEPT;
    // A full path buffer and not an exact one, because the rename happens in place and can add a
    // character per component: "CON\NUL\COM1" grows by three.
    char buffer[PATH_BUFFER];
    std::strcpy(buffer, c.name);
    EXPECT_EQ(rename_unsafe_components(buffer), result);
    EXPECT_EQ(std::string(buffer), want);
    std::u16string wide;
    // Through unsigned char, so that 0xB9 becomes the unit 0x00B9, the superscript one; widen
    // could give 0xFFB9, which would not be recognised as a digit.
    for (const char* p = c.name; *p; p++) wide += char16_t(static_cast<unsigned char>(*p));
    WideChar wide_buffer[PATH_BUFFER];
    std::memcpy(wide_buffer, wide.c_str(), (wide.size() + 1) * sizeof(WideChar));
    EXPECT_EQ(rename_unsafe_components_w(wide_buffer), result);
    std::u16string wide_want;
    for (char ch : want) wide_want += char16_t(static_cast<unsigned char>(ch));
    EXPECT_EQ(std::u16string(wide_buffer), wide_want);
  }
}

// A rename never takes a name past 1023 characters: at the limit the result
// says so instead.
TEST(ArchivedNames, DeviceRenameThatDoesNotFitIsRefused) {
  // With the limit at 1023 the folder has 1019 characters. One fewer plus "\NUL" makes 1022, and
  // the added '_' fills the buffer exactly; the whole folder plus "\NUL" is 1023 already and has
  // no place for it.
  std::string folder(MAX_PATH_CHARS - 4, 'd');
  char fits[PATH_BUFFER];
  std::strcpy(fits, (folder.substr(1) + "\\NUL").c_str());  // 1022 characters
  EXPECT_EQ(rename_unsafe_components(fits), NAME_RENAMED);
  EXPECT_EQ(std::strlen(fits), size_t(MAX_PATH_CHARS));
  char full[PATH_BUFFER];
  const std::string at_limit = folder + "\\NUL";  // 1023 characters
  std::strcpy(full, at_limit.c_str());
  EXPECT_EQ(rename_unsafe_components(full), NAME_NO_ROOM);
  WideChar wide[PATH_BUFFER];
  // Runs up to and including size() so that the terminator is copied too.
  for (size_t i = 0; i <= at_limit.size(); i++) wide[i] = WideChar(at_limit.c_str()[i]);
  EXPECT_EQ(rename_unsafe_components_w(wide), NAME_NO_ROOM);
}

// The suffix starts at the last ';' and its number ends at the first character that is no digit:
// "a;1;2b" gives 2 and leaves "a;1". With the cut requested, the suffix goes even when it holds no
// number, as in "file;x".
TEST(ArchivedNames, VersionSuffix) {
  char name[] = "file.txt;3";
  EXPECT_EQ(take_version_suffix(name, nullptr, true), 3u);
  EXPECT_STREQ(name, "file.txt");

  char kept[] = "file.txt;12";
  EXPECT_EQ(take_version_suffix(kept, nullptr, false), 12u);
  EXPECT_STREQ(kept, "file.txt;12");

  char no_digits[] = "file;x";
  EXPECT_EQ(take_version_suffix(no_digits, nullptr, true), 0u);
  EXPECT_STREQ(no_digits, "file");

  char last[] = "a;1;2b";
  EXPECT_EQ(take_version_suffix(last, nullptr, true), 2u);
  EXPECT_STREQ(last, "a;1");

  char none[] = "plain";
  EXPECT_EQ(take_version_suffix(none, nullptr, true), 0u);
  EXPECT_STREQ(none, "plain");

  // The wide name gives the number only when the narrow one gave none, and
  // is cut in any case.
  char n1[] = "f;0";
  WideChar w1[] = u"f;7";
  // A version of 0 counts as none, so the wide name is asked and gives 7, while the narrow suffix
  // is cut all the same.
  EXPECT_EQ(take_version_suffix(n1, w1, true), 7u);
  EXPECT_STREQ(n1, "f");
  EXPECT_EQ(std::u16string(w1), u"f");
  char n2[] = "f;4";
  WideChar w2[] = u"f;9";
  EXPECT_EQ(take_version_suffix(n2, w2, false), 4u);
  EXPECT_EQ(std::u16string(w2), u"f;9");
  char n3[] = "f";
  WideChar w3[] = u"g;5";
  EXPECT_EQ(take_version_suffix(n3, w3, true), 5u);
  EXPECT_EQ(std::u16string(w3), u"g");
}

// ---- double-byte code pages -------------------------------------------------------

TEST_F(DoubleBytePaths, WalksStepOverDoubleByteCharacters) {
  // 0x95 0x5C and 0x95 0x7C are single characters whose second byte looks
  // like '\' and '|'.
  const char* trail_backslash = "dir\\\x95\\";
  // The final 0x5C belongs to the pair that starts at offset 4, so it neither ends a folder nor
  // counts as the last character. Both results point at the lead byte.
  EXPECT_EQ(name_part(trail_backslash), trail_backslash + 4);
  EXPECT_EQ(last_character(trail_backslash), trail_backslash + 4);
  const char* dot_before_pair = "a\\b.\x95\\";
  // Read byte by byte, the 0x5C after the dot would look like a separator and the dot like part of
  // a folder name, giving no extension.
  EXPECT_EQ(find_extension(dot_before_pair), dot_before_pair + 3);
  const char* lead_first = "\x95:x";  // not a drive: the colon is part of nothing
  EXPECT_EQ(name_part(lead_first), lead_first);

  char cut[] = "dir\\\x95\\";
  cut_to_folder(cut);
  EXPECT_STREQ(cut, "dir");

  char bars[] = "\x95|a|";
  replace_forbidden_characters(bars);
  EXPECT_STREQ(bars, "\x95|a_");

  char slashes[] = "\x95/a/";
  forward_to_backslashes(slashes, nullptr, 0);
  EXPECT_STREQ(slashes, "\x95/a\\");

  // The final ';' is a trail byte, so the suffix begins at the first one and its number stops at
  // 0x95. Taking the last byte for the separator would give 0 and leave the "1" in the name.
  char version[] = "a;1\x95;";
  EXPECT_EQ(take_version_suffix(version, nullptr, true), 1u);
  EXPECT_STREQ(version, "a");

  char root[PATH_BUFFER];
  // The server name is 's', the pair and 'v'. Taken byte by byte it would end after 0x95, and "v"
  // would pass for the share, cutting the root short.
  path_root("\\\\s\x95\\v\\share\\x", root);
  EXPECT_STREQ(root, "\\\\s\x95\\v\\share\\");
}

// ---- long names ---------------------------------------------------------------------

TEST(LongPaths, EveryPathOperationHandlesThousandsOfCharacters) {
  const size_t n = 6000;
  std::string folder(n / 2, 'd');
  std::string path = "C:\\" + folder + "\\" + std::string(n / 2, 'f') + ".ext;42";
  auto p = exact(path);
  // "C:\" and the separator after the folder make up the 4. The ".ext;42" at the end is seven
  // characters, which gives the offset of the extension below.
  EXPECT_EQ(name_part(p.get()), p.get() + 4 + folder.size());
  EXPECT_EQ(last_character(p.get()), p.get() + path.size() - 1);
  EXPECT_EQ(find_extension(p.get()), p.get() + path.size() - 7);
  // The version suffix has not been taken off yet, so the extension is "ext;42".
  EXPECT_FALSE(extension_equals(p.get(), "ext"));
  EXPECT_FALSE(contains_wildcards(p.get(), nullptr));
  EXPECT_TRUE(starts_with_drive(p.get()));
  EXPECT_TRUE(name_is_acceptable(p.get()));

  // Room for "C:\", the folder, one backslash and the terminator, 3005 bytes and no more.
  std::unique_ptr<char[]> folder_part(new char[4 + folder.size() + 1]);
  copy_folder_part(p.get(), folder_part.get());
  EXPECT_EQ(std::string(folder_part.get()), "C:\\" + folder + "\\");

  auto cut = exact(path);
  cut_to_folder(cut.get());
  EXPECT_EQ(std::string(cut.get()), "C:\\" + folder);

  auto replaced = exact(path + "?");
  replace_forbidden_characters(replaced.get());
  EXPECT_EQ(replaced.get()[path.size()], '_');

  auto versioned = exact(path);
  EXPECT_EQ(take_version_suffix(versioned.get(), nullptr, true), 42u);
  std::u16string wide = widen(path);
  auto w = exact_w(wide);
  EXPECT_EQ(name_part_w(w.get()), w.get() + 4 + folder.size());
  // The narrow name lost its suffix in the call before, so this 42 can only come from the wide
  // one.
  EXPECT_EQ(take_version_suffix(versioned.get(), w.get(), true), 42u);

  // Into a name buffer: refused when too long, never overflowed.
  std::vector<char> dest(PATH_BUFFER, '#');
  auto slashes = exact(path);
  forward_to_backslashes(slashes.get(), dest.data(), dest.size());
  EXPECT_STREQ(dest.data(), "");
  auto unc = exact("\\\\" + std::string(n, 's'));
  path_root(unc.get(), dest.data());
  EXPECT_STREQ(dest.data(), "");  // no backslash after the server name
  auto unc_share = exact("\\\\srv\\" + std::string(n, 's'));
  path_root(unc_share.get(), dest.data());
  // Unlike forward_to_backslashes, which gives back an empty string, a root with an over-long
  // share is cut to the 1023 characters the buffer can hold.
  EXPECT_EQ(std::string(dest.data()), ("\\\\srv\\" + std::string(n, 's')).substr(0, 1023));
}
