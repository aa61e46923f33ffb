// Tests of the extraction options: name lists with wide twins, the wipe of the
// options block, mask selection and the wildcard matcher.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>

#include "extract/options.h"
#include "platform/charset.h"

namespace {

// ---- masks ---------------------------------------------------------------------

struct MaskCase {
  const char* mask;
  const char* name;
  bool selected;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << "mask \"" << c.mask << "\" name \"" << c.name << "\"";
}

class MaskTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTable, Selects) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(name_matches(c.mask, c.name), c.selected);
}

// The documented selection examples.
INSTANTIATE_TEST_SUITE_P(Documented, MaskTable, ::testing::Values(
    MaskCase{"*", "readme.txt", true},
    MaskCase{"*", "readme", true},
    MaskCase{"*", "docs\\sub\\x.c", true},
    MaskCase{"*.txt", "a.txt", true},
    MaskCase{"*.txt", "A.TXT", true},
    MaskCase{"*.txt", "a.txt.bak", false},
    MaskCase{"*.tx?", "a.txt.txt", true},
    MaskCase{"*.", "readme", true},
    MaskCase{"*.", "readme.", true},
    MaskCase{"*.", "readme.txt", false},
    MaskCase{"a.*", "a", true},
    MaskCase{"dir\\*.c", "dir\\x.c", true},
    MaskCase{"dir\\*.c", "other\\x.c", false},
    MaskCase{"dir", "dir\\sub\\x.c", true},
    MaskCase{"*", "docs\\__tuv_tmp.dat", false}));

// Folder parts, the prefix rule and the rule for the archiver's own entries.
INSTANTIATE_TEST_SUITE_P(Folders, MaskTable, ::testing::Values(
    // A mask without wildcards names the entry or a folder above it.
    MaskCase{"dir", "DIR/a", true},
    MaskCase{"dir", "dirx\\a", false},
    MaskCase{"dir\\", "dir\\a.txt", true},
    MaskCase{"DIR\\X.C", "dir\\x.c", true},
    MaskCase{"x.c", "dir\\x.c", false},
    MaskCase{"dir\\x.c", "other\\x.c", false},
    // A mask longer than the name: no match, and no read past the name.
    MaskCase{"abcdef", "abc", false},
    // Wildcards in the final component only: no folder means any folder; a
    // folder means that folder and everything below it.
    MaskCase{"*.c", "dir\\x.c", true},
    MaskCase{"dir\\*.c", "dir\\sub\\x.c", true},
    MaskCase{"dir\\*.c", "di\\x.c", false},
    MaskCase{"sub\\*.c", "dir\\sub\\x.c", false},
    // Wildcards in the folder part: the whole name is matched.
    MaskCase{"d*\\*.c", "dir\\x.c", true},
    MaskCase{"d*\\*.c", "dir\\sub\\x.c", true},
    MaskCase{"d*\\*.c", "other\\x.c", false},
    MaskCase{"d?r\\x.c", "DIR\\X.C", true},
    MaskCase{"d?r\\x.c", "dr\\x.c", false},
    MaskCase{"*\\*.txt", "a.txt", false},
    // Entries whose final component begins with "__tuv_" (any case) are not
    // picked up by wildcards in the final component...
    MaskCase{"*", "__TUV_x", false},
    MaskCase{"docs\\*", "docs\\__tuv_a", false},
    MaskCase{"*", "__tuv", true},
    MaskCase{"*", "__tuv_\\x", true},
    // ...but a mask that names them or their folder selects them, and so does
    // a mask with wildcards in its folder part.
    MaskCase{"docs\\__tuv_tmp.dat", "docs\\__tuv_tmp.dat", true},
    MaskCase{"docs", "docs\\__tuv_tmp.dat", true},
    MaskCase{"d*\\*", "docs\\__tuv_a", true}));

TEST(NameMatches, RefusesOverlongMasksAndNames) {
  std::string longest(MAX_PATH_CHARS, 'a');
  std::string too_long(MAX_PATH_CHARS + 1, 'a');
  EXPECT_TRUE(name_matches("*", longest.c_str()));
  EXPECT_TRUE(name_matches(longest.c_str(), longest.c_str()));
  EXPECT_FALSE(name_matches("*", too_long.c_str()));
  EXPECT_FALSE(name_matches(too_long.c_str(), "a"));
  // A name whose folder part alone fills the limit.
  std::string deep = std::string(MAX_PATH_CHARS - 2, 'd') + "\\x";
  EXPECT_TRUE(name_matches("*", deep.c_str()));
  EXPECT_FALSE(name_matches("*.c", deep.c_str()));
}

// ---- wildcard matcher -------------------------------------------------------------

struct WildcardCase {
  const char* pattern;
  const char* text;
  bool matches;
};

void PrintTo(const WildcardCase& c, std::ostream* os) {
  *os << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

class WildcardTable : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardTable, Matches) {
  const WildcardCase& c = GetParam();
  EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches);
}

INSTANTIATE_TEST_SUITE_P(Characters, WildcardTable, ::testing::Values(
    WildcardCase{"", "", true},
    WildcardCase{"", "a", false},
    WildcardCase{"abc", "abc", true},
    WildcardCase{"abc", "abcd", false},
    WildcardCase{"a.c", "abc", false},
    WildcardCase{"a?c", "abc", true},
    WildcardCase{"a?c", "ac", false},
    WildcardCase{"a?c", "abbc", false},
    WildcardCase{"?", "", false},
    WildcardCase{"??", "a", false},
    // Case is ignored character by character...
    WildcardCase{"A?C", "abc", true},
    WildcardCase{"*.T?T", "x.txt", true},
    // ...and in the whole-extension comparison.
    WildcardCase{"*.TXT", "a.txt", true}));

INSTANTIATE_TEST_SUITE_P(Asterisks, WildcardTable, ::testing::Values(
    WildcardCase{"*", "", true},
    WildcardCase{"a*", "a", true},
    WildcardCase{"*abc", "xxabc", true},
    WildcardCase{"*abc", "abcx", false},
    WildcardCase{"*?", "a", true},
    // The search runs up to the last character, never to the empty end.
    WildcardCase{"*?", "", false},
    WildcardCase{"*x", "", false},
    WildcardCase{"**", "", false},
    WildcardCase{"**", "a", true},
    WildcardCase{"a*b*c", "aXbYbZc", true},
    WildcardCase{"a*b*c", "aXbYbZ", false}));

INSTANTIATE_TEST_SUITE_P(Dots, WildcardTable, ::testing::Values(
    // A dot where the text has ended: a name without an extension.
    WildcardCase{"readme.", "readme", true},
    WildcardCase{"readme.", "readme.", true},
    WildcardCase{"abc..", "abc", true},
    WildcardCase{"a.?", "a", false},
    WildcardCase{"a.*x", "a", false},
    WildcardCase{"a.*", "a", true},
    WildcardCase{"a.*", "a.b", true},
    WildcardCase{"a.*", "ab", false},
    // "*.*" is any name.
    WildcardCase{"*.*", "noext", true},
    WildcardCase{"*.*", "", true},
    // "*." looks at the first dot only.
    WildcardCase{"*.", "", true},
    WildcardCase{"*.", "a.b.", false},
    // A plain extension after "*." is compared with the text after its only
    // dot; with more dots the general search takes over.
    WildcardCase{"*.txt", ".txt", true},
    WildcardCase{"*.txt", "txt", false},
    WildcardCase{"*.txt", "a.b.txt", true},
    WildcardCase{"*.b", "a.b.c", false},
    WildcardCase{"*.t*", "a.b.txt", true},
    WildcardCase{"*.t*", "a.b.c", false},
    WildcardCase{"*.?", "abc", false},
    // An inner "*." fails where it is tried first and still succeeds later,
    // where the rest of the text has no dot.
    WildcardCase{"*a*.", "a.ab", true},
    WildcardCase{"*a*.", "a.a.", true},
    WildcardCase{"*a*.", "a.b.c", false}));

// The matcher transcribed as plainly as possible: recursion at every position
// after every '*', nothing remembered. Exponential, so small inputs only.
bool plain_match(const char* p, const char* t) {
  for (;;) {
    unsigned char m = *p, c = *t;
    if (m == 0) return c == 0;
    if (m == '?') {
      if (c == 0) return false;
      ++p, ++t;
      continue;
    }
    if (m == '*') {
      const char* rest = p + 1;
      if (*rest == 0) return true;
      if (*rest == '.') {
        if (std::strcmp(rest, ".*") == 0) return true;
        const char* d = std::strchr(t, '.');
        if (std::strcmp(rest, ".") == 0) return d == nullptr || d[1] == 0;
        if (d) {
          if (!std::strpbrk(rest + 1, "*?") && !std::strchr(d + 1, '.'))
            return compare_no_case(rest + 1, d + 1) == 0;
          t = d;
        }
      }
      for (; *t; ++t)
        if (plain_match(rest, t)) return true;
      return false;
    }
    if (c != 0 && upper_char_ansi(m) == upper_char_ansi(c)) {
      ++p, ++t;
      continue;
    }
    if (m == '.' && c == 0) return plain_match(p + 1, t);
    return false;
  }
}

TEST(WildcardMatch, AgreesWithThePlainSearchOnSmallInputs) {
  std::mt19937 random(12345);
  const char pattern_chars[] = "aB.*?";
  const char text_chars[] = "aAb.";
  int matched = 0;
  for (int round = 0; round < 60000; ++round) {
    std::string pattern, text;
    int pattern_length = random() % 9, text_length = random() % 10;
    for (int i = 0; i < pattern_length; ++i) pattern += pattern_chars[random() % 5];
    for (int i = 0; i < text_length; ++i) text += text_chars[random() % 4];
    bool expected = plain_match(pattern.c_str(), text.c_str());
    matched += expected;
    ASSERT_EQ(wildcard_match(pattern.c_str(), text.c_str()), expected)
        << "pattern \"" << pattern << "\" text \"" << text << "\"";
  }
  // Both outcomes are well represented.
  EXPECT_GT(matched, 3000);
  EXPECT_LT(matched, 57000);
}

TEST(WildcardMatch, PathologicalPatternsFinish) {
  std::string as(1000, 'a');
  EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", as.c_str()));
  EXPECT_TRUE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", (as + "b").c_str()));

  // The longest pattern allowed, against the longest name.
  std::string many_stars;
  while (many_stars.size() + 2 < MAX_PATH_CHARS) many_stars += "*a";
  many_stars += "b";
  std::string text(MAX_PATH_CHARS, 'a');
  EXPECT_FALSE(wildcard_match(many_stars.c_str(), text.c_str()));
  text.back() = 'b';
  EXPECT_TRUE(wildcard_match(many_stars.c_str(), text.c_str()));
  std::string short_text = std::string(300, 'a') + "b";  // fewer a's than the pattern has
  EXPECT_FALSE(wildcard_match(many_stars.c_str(), short_text.c_str()));

  // Stars before dots, against a text full of dots.
  std::string dots;
  while (dots.size() + 2 <= MAX_PATH_CHARS) dots += ".a";
  EXPECT_FALSE(wildcard_match("*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.x", dots.c_str()));
  EXPECT_TRUE(wildcard_match("*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.a", dots.c_str()));
  std::string dotted_tail = "**";
  while (dotted_tail.size() + 2 < 600) dotted_tail += ".a";
  dotted_tail += ".b";
  EXPECT_FALSE(wildcard_match(dotted_tail.c_str(), dots.c_str()));
}

TEST(WildcardMatch, RefusesOverlongPatterns) {
  std::string longest(MAX_PATH_CHARS, '*');
  std::string too_long(MAX_PATH_CHARS + 1, '?');
  EXPECT_TRUE(wildcard_match(longest.c_str(), "abc"));
  EXPECT_FALSE(wildcard_match(too_long.c_str(), std::string(MAX_PATH_CHARS + 1, 'x').c_str()));
}

// ---- selection by the options' masks -------------------------------------------------

TEST(IsProcessFile, NumbersTheFirstSelectingMask) {
  ExtractOptions options;
  EXPECT_EQ(is_process_file(options, "a.txt"), 0u);  // no masks, nothing selected

  options.file_masks.add("*.txt");
  options.file_masks.add("dir");
  options.file_masks.add("*");
  EXPECT_EQ(is_process_file(options, "a.txt"), 1u);
  EXPECT_EQ(is_process_file(options, "dir\\a.txt"), 1u);
  EXPECT_EQ(is_process_file(options, "dir\\x.c"), 2u);
  EXPECT_EQ(is_process_file(options, "b.c"), 3u);
  EXPECT_EQ(is_process_file(options, "__tuv_x"), 0u);
  EXPECT_EQ(is_process_file(options, "dir\\__tuv_x"), 2u);

  // The count starts at the first mask wherever the cursor was left.
  options.file_masks.rewind();
  const char* mask;
  ASSERT_TRUE(options.file_masks.next(&mask));
  ASSERT_TRUE(options.file_masks.next(&mask));
  EXPECT_EQ(is_process_file(options, "a.txt"), 1u);
}

TEST(IsProcessFile, AnExcludingMaskWinsOverEverySelectingOne) {
  ExtractOptions options;
  options.file_masks.add("*");
  options.exclude_masks.add("*.tmp");
  options.exclude_masks.add("docs\\old");
  EXPECT_EQ(is_process_file(options, "a.txt"), 1u);
  EXPECT_EQ(is_process_file(options, "a.tmp"), 0u);
  EXPECT_EQ(is_process_file(options, "dir\\a.tmp"), 0u);  // a wildcard reaches every folder
  EXPECT_EQ(is_process_file(options, "docs\\old"), 0u);
  EXPECT_EQ(is_process_file(options, "docs\\old\\x.c"), 0u);  // a folder's contents go with it
  EXPECT_EQ(is_process_file(options, "docs\\older"), 1u);
}

// ---- NameList ----------------------------------------------------------------------

TEST(NameList, OnlyTheStringWithATwinReturnsOne) {
  NameList list;
  EXPECT_EQ(list.add("first"), 0u);
  EXPECT_EQ(list.add("second", u"zweite"), 6u);
  EXPECT_EQ(list.add("third", u""), 13u);  // an empty twin is no twin
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(list.wide_index.count(), 1u);

  for (int pass = 0; pass < 2; ++pass) {
    list.rewind();
    const char* narrow;
    const WideChar* wide = u"stale";
    ASSERT_TRUE(list.next(&narrow, &wide));
    EXPECT_STREQ(narrow, "first");
    EXPECT_EQ(wide, nullptr);
    ASSERT_TRUE(list.next(&narrow, &wide));
    EXPECT_STREQ(narrow, "second");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"zweite");
    ASSERT_TRUE(list.next(&narrow, &wide));
    EXPECT_STREQ(narrow, "third");
    EXPECT_EQ(wide, nullptr);
    EXPECT_FALSE(list.next(&narrow, &wide));
  }

  // The twin is passed over when the caller does not ask for it.
  list.rewind();
  char name[32];
  WideChar wide_name[32];
  ASSERT_TRUE(list.next(nullptr));
  ASSERT_TRUE(list.next(nullptr));
  ASSERT_TRUE(list.next_name(name, wide_name, 32));
  EXPECT_STREQ(name, "third");
  EXPECT_EQ(wide_name[0], 0);
}

TEST(NameList, NextNameCutsToTheBuffer) {
  NameList list;
  list.add("abc", u"xyz");     // size - 1 characters: fits
  list.add("abcd", u"wxyz");   // size characters: cut
  list.add("abcdefgh");        // no twin: empty wide string
  const size_t size = 4;
  char narrow[size + 4];
  WideChar wide[size + 4];
  std::string expected[] = {"abc", "abc", "abc"};
  std::u16string expected_wide[] = {u"xyz", u"wxy", u""};
  for (int i = 0; i < 3; ++i) {
    std::memset(narrow, '#', sizeof narrow);
    for (WideChar& w : wide) w = u'#';
    ASSERT_TRUE(list.next_name(narrow, wide, size));
    EXPECT_EQ(std::string(narrow), expected[i]);
    EXPECT_EQ(std::u16string(wide), expected_wide[i]);
    for (size_t j = size; j < sizeof narrow; ++j) EXPECT_EQ(narrow[j], '#') << "byte " << j;
    for (size_t j = size; j < size + 4; ++j) EXPECT_EQ(wide[j], u'#') << "unit " << j;
  }
  EXPECT_FALSE(list.next_name(narrow, wide, size));
}

TEST(NameList, GrowsAndClears) {
  NameList list;
  const int entries = 5000;
  for (int i = 0; i < entries; ++i) {
    std::string narrow = "name" + std::to_string(i);
    std::u16string wide = u"w" + std::u16string(narrow.begin(), narrow.end());
    list.add(narrow.c_str(), i % 3 == 1 ? wide.c_str() : nullptr);
  }
  EXPECT_EQ(list.count, static_cast<uint32_t>(entries));
  list.rewind();
  char narrow[64];
  WideChar wide[64];
  for (int i = 0; i < entries; ++i) {
    std::string expected = "name" + std::to_string(i);
    std::u16string expected_wide =
        i % 3 == 1 ? u"w" + std::u16string(expected.begin(), expected.end()) : u"";
    ASSERT_TRUE(list.next_name(narrow, wide, 64)) << i;
    ASSERT_EQ(std::string(narrow), expected);
    ASSERT_EQ(std::u16string(wide), expected_wide) << i;
  }
  EXPECT_FALSE(list.next_name(narrow, wide, 64));

  list.clear();
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.narrow.count(), 0u);
  EXPECT_FALSE(list.next(nullptr));
  list.add("again", u"wieder");
  const char* name;
  const WideChar* twin;
  ASSERT_TRUE(list.next(&name, &twin));
  EXPECT_STREQ(name, "again");
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(std::u16string(twin), u"wieder");
}

// ---- ExtractOptions -------------------------------------------------------------------

TEST(ExtractOptions, DestructionLeavesOnlyZeroBytes) {
  alignas(ExtractOptions) unsigned char block[sizeof(ExtractOptions)];
  ExtractOptions* options = new (block) ExtractOptions;
  EXPECT_EQ(options->password[0], 0);
  EXPECT_FALSE(options->restore_security);
  EXPECT_EQ(options->file_masks.count, 0u);
  std::strcpy(options->password, "correct horse battery staple");
  options->restore_security = true;
  options->file_masks.add("*");
  options->archive_names.add("setup.exe", u"setup.exe");
  options->~ExtractOptions();
  size_t non_zero = 0;
  for (unsigned char byte : block) non_zero += byte != 0;
  EXPECT_EQ(non_zero, 0u);
}

}  // namespace
