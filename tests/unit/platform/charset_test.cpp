// Character sets: double-byte walks with a lead-byte table of the test's own,
// conversions between the narrow, wide and OEM forms (checked against the C
// library's iconv on POSIX and against the system itself under Wine), case
// mapping and comparison, the wide-string helpers, and names far longer than
// any buffer of the system.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/charset.h"

#ifndef _WIN32
#include <iconv.h>
#endif

namespace {

// Saves the process-wide lead-byte state and puts it back afterwards.
class LeadBytes : public ::testing::Test {
protected:
  void SetUp() override {
    std::memcpy(saved_, lead_byte_table, sizeof saved_);
    saved_multi_ = multi_byte_code_page;
  }
  // GoogleTest calls this even after a failed assertion, so a table set by one test does not leak
  // into the next.
  void TearDown() override { set_lead_bytes(saved_, saved_multi_); }

  // Shift-JIS style lead bytes; their trail bytes include '\' (0x5C) and '|'.
  void use_double_byte(bool multi = true) {
    // The bytes 0xA0 to 0xDF between the two ranges stay single characters. With multi false the
    // table is filled all the same, which lets a test tell the effect of the flag from that of the
    // table.
    bool table[256] = {};
    for (int c = 0x81; c <= 0x9F; c++) table[c] = true;
    for (int c = 0xE0; c <= 0xFC; c++) table[c] = true;
    set_lead_bytes(table, multi);
  }

private:
  bool saved_[256];
  bool saved_multi_;
};

// A heap block of exactly the string's size, so that AddressSanitizer sees
// any access past the terminator.
std::unique_ptr<char[]> exact(const std::string& s) {
  std::unique_ptr<char[]> p(new char[s.size() + 1]);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

// The wide counterpart of exact: the size is counted in units, so the copy multiplies it by the
// unit size and includes the terminator.
std::unique_ptr<WideChar[]> exact_w(const std::u16string& s) {
  std::unique_ptr<WideChar[]> p(new WideChar[s.size() + 1]);
  std::memcpy(p.get(), s.c_str(), (s.size() + 1) * sizeof(WideChar));
  return p;
}

// The buffer starts out nonzero, so the terminator that ends the returned string has to come from
// the conversion and not from a zero-filled vector.
std::u16string to_wide(const char* s, int capacity = 4096) {
  std::vector<WideChar> out(static_cast<size_t>(capacity), 0xEEEE);
  EXPECT_TRUE(ansi_to_wide(s, out.data(), capacity)) << s;
  return out.data();
}

// Filled with '#' for the same reason: a forgotten terminator would show up as trailing marks in
// the result.
std::string to_narrow(const std::u16string& s, int capacity = 4096) {
  std::vector<char> out(static_cast<size_t>(capacity), '#');
  EXPECT_TRUE(wide_to_ansi(s.c_str(), out.data(), capacity));
  return out.data();
}

// One OEM byte can become three bytes of UTF-8, as 0xB0 does with E2 96 91, so the buffer holds
// three times the input plus the terminator.
std::string oem_to_ansi_string(const std::string& oem) {
  std::vector<char> out(oem.size() * 3 + 1);
  EXPECT_TRUE(oem_to_ansi(oem.c_str(), out.data(), static_cast<int>(out.size())));
  return out.data();
}

// A character gives at most one OEM byte, so this direction never needs more room than its input.
std::string ansi_to_oem_string(const std::string& ansi) {
  std::vector<char> out(ansi.size() + 1);
  EXPECT_TRUE(ansi_to_oem(ansi.c_str(), out.data(), static_cast<int>(out.size())));
  return out.data();
}

}  // namespace

// ---- multi-byte walking -----------------------------------------------------------

TEST_F(LeadBytes, TheRunningSystemHasASingleByteNarrowForm) {
  // POSIX narrow names are UTF-8 (byte-wise walks are exact); the Wine prefix
  // runs code page 1252.
  init_lead_bytes();
  EXPECT_FALSE(multi_byte_code_page);
  for (int c = 0; c < 256; c++) EXPECT_FALSE(lead_byte_table[c]) << c;
  // 0x95 would be a lead byte in the double-byte table of the other tests and would swallow the
  // backslash. Here it is an ordinary byte, so the backslash at index 2 must be found.
  const char* s = "a\x95\\b";
  EXPECT_EQ(step_char(s), s + 1);
  EXPECT_EQ(find_last_char_mb(s, '\\'), s + 2);
}

TEST_F(LeadBytes, DoubleByteWalksNeverTakeATrailByteForACharacter) {
  use_double_byte();
  // By index: a 0, lead byte 1 with the backslash 2 as its trail, b 3, a real backslash 4, c 5,
  // lead byte 6 with '|' 7 as its trail, terminator 8. Each expected position below follows from
  // this layout.
  const char* s = "a\x95\\b\\c\x95|";
  EXPECT_EQ(next_char(s), s + 1);
  EXPECT_EQ(next_char(s + 1), s + 3);  // over the pair
  EXPECT_EQ(step_char(s + 1), s + 3);
  EXPECT_EQ(find_char_mb(s, '\\'), s + 4);
  EXPECT_EQ(find_last_char_mb(s, '\\'), s + 4);
  EXPECT_EQ(find_char_mb(s, '|'), nullptr);  // only ever a trail byte here
  EXPECT_EQ(find_last_char_mb(s, 'c'), s + 5);
  // The walk compares the byte it stands on before stepping over the pair, so a search for a lead
  // byte succeeds while one for a trail byte cannot.
  EXPECT_EQ(find_char_mb(s, 0x95), s + 1);  // lead bytes themselves are found
  EXPECT_EQ(find_last_char_mb(s, 0x95), s + 6);
  EXPECT_EQ(find_char_mb(s, 'z'), nullptr);
  EXPECT_EQ(find_char_mb(s, 0), s + 8);  // the terminator, as strchr finds it

  // A lead byte in front of the terminator: the walk stops on the terminator.
  const char* broken = "ab\x95";
  // Stepping two bytes from index 2 would land beyond the terminator at index 3 and let the search
  // read past the end of the string.
  EXPECT_EQ(next_char(broken + 2), broken + 3);
  EXPECT_EQ(find_char_mb(broken, '\\'), nullptr);
}

TEST_F(LeadBytes, WithoutTheMultiByteFlagTheWalksStepOneByte) {
  use_double_byte(false);
  // The searches have to follow step_char here: by the table alone, the backslash at index 1 would
  // count as a trail byte and stay hidden.
  const char* s = "\x95\\x";
  EXPECT_EQ(step_char(s), s + 1);
  EXPECT_EQ(next_char(s), s + 2);  // next_char itself always honours the table
  EXPECT_EQ(find_char_mb(s, '\\'), s + 1);
  EXPECT_EQ(find_last_char_mb(s, '\\'), s + 1);
}

TEST_F(LeadBytes, TheTerminatorIsNeverALeadByte) {
  // Marks all 256 bytes, zero included, so only special treatment of the terminator can keep a
  // walk from running over it. In "ab" the 'a' then takes 'b' as its trail, and one step reaches
  // the end.
  bool table[256];
  for (bool& b : table) b = true;
  set_lead_bytes(table, true);
  EXPECT_FALSE(is_lead_byte(0));
  const char* s = "ab";
  EXPECT_EQ(next_char(s), s + 2);
  EXPECT_EQ(find_char_mb(s, 'b'), nullptr);  // a trail byte
}

TEST_F(LeadBytes, NarrowFitLengthNeverSplitsADoubleBytePair) {
  use_double_byte();
  std::string s;
  for (int i = 0; i < 600; i++) s += "\x95\\";  // 1200 bytes, pairs only
  // 511 pairs make 1022 bytes; byte 1023 would be the lead byte of the next pair without its
  // trail. With one single byte in front, 1 + 511 * 2 fills the limit exactly.
  EXPECT_EQ(narrow_fit_length(s.c_str(), 1023), 1022u);
  s = "a" + s;
  EXPECT_EQ(narrow_fit_length(s.c_str(), 1023), 1023u);
  EXPECT_EQ(narrow_fit_length("short", 1023), 5u);
}

// ---- conversions ----------------------------------------------------------------

TEST(Conversion, AsciiBothWaysWithTheTerminatorCounted) {
  // Capacities are in units of the destination and include the terminator: three characters need
  // four. Even the empty string needs room for one.
  WideChar wide[4];
  ASSERT_TRUE(ansi_to_wide("abc", wide, 4));
  EXPECT_EQ(std::u16string(wide), u"abc");
  char narrow[4];
  ASSERT_TRUE(wide_to_ansi(u"xyz", narrow, 4));
  EXPECT_STREQ(narrow, "xyz");
  ASSERT_TRUE(ansi_to_wide("", wide, 1));
  EXPECT_EQ(wide[0], 0);
}

TEST(Conversion, AResultThatDoesNotFitFailsAndLeavesAnEmptyString) {
  // The buffers start out nonzero, so a zero in front proves that the failed call itself emptied
  // them.
  WideChar wide[3] = {1, 2, 3};
  EXPECT_FALSE(ansi_to_wide("abc", wide, 3));  // no room for the terminator
  EXPECT_EQ(wide[0], 0);
  char narrow[3] = {'q', 'q', 'q'};
  EXPECT_FALSE(wide_to_ansi(u"abc", narrow, 3));
  EXPECT_EQ(narrow[0], 0);
  char oem[2] = {'q', 'q'};
  EXPECT_FALSE(oem_to_ansi("ab", oem, 2));
  EXPECT_EQ(oem[0], 0);
  // The failed call before left a zero here, which would hide whether the next one writes its own.
  oem[0] = 'q';
  EXPECT_FALSE(ansi_to_oem("ab", oem, 2));
  EXPECT_EQ(oem[0], 0);
  EXPECT_FALSE(ansi_to_wide("a", wide, 0));
  EXPECT_EQ(wide[0], 0);  // nothing written at all
}

TEST(Conversion, OemLettersThatBothCodePagesHold) {
  // u-umlaut, a-umlaut, o-umlaut, sharp s, pound sign, e-acute, n-tilde.
  const std::string oem = "\x81\x84\x94\xE1\x9C\x82\xA4";
#ifdef _WIN32
  const std::string ansi = "\xFC\xE4\xF6\xDF\xA3\xE9\xF1";  // code page 1252
#else
  const std::string ansi = "\xC3\xBC\xC3\xA4\xC3\xB6\xC3\x9F\xC2\xA3\xC3\xA9\xC3\xB1";  // UTF-8
#endif
  // The plain letters at both ends show that the conversion keeps its place when the letters
  // between them change length: in UTF-8 the seven OEM bytes become fourteen.
  EXPECT_EQ(oem_to_ansi_string("a" + oem + "Z"), "a" + ansi + "Z");
  EXPECT_EQ(ansi_to_oem_string("a" + ansi + "Z"), "a" + oem + "Z");
  // Going through the wide form as well ties all three together: an error shared by both OEM
  // directions would cancel out in the round trip but not here.
  EXPECT_EQ(to_wide(ansi.c_str()), u"\u00FC\u00E4\u00F6\u00DF\u00A3\u00E9\u00F1");
  EXPECT_EQ(to_narrow(u"\u00FC\u00E4\u00F6\u00DF\u00A3\u00E9\u00F1"), ansi);
}

TEST(Conversion, OemConversionRunsInPlace) {
  std::string all;
  // Zero is left out because it would end the string.
  for (int c = 1; c < 256; c++) all += static_cast<char>(c);
  std::string expected = oem_to_ansi_string(all);
  std::vector<char> buffer(all.size() * 3 + 1);
  std::memcpy(buffer.data(), all.c_str(), all.size() + 1);
  // The growing direction is the hard one in place: written straight from the front, longer output
  // would overwrite input not yet read. The expected text comes from separate buffers.
  ASSERT_TRUE(oem_to_ansi(buffer.data(), buffer.data(), static_cast<int>(buffer.size())));
  EXPECT_EQ(std::string(buffer.data()), expected);

  const std::string letters = "\x81\x84\x94\xE1 plain";
  std::string ansi = oem_to_ansi_string(letters);
  // The shrinking direction gets a buffer that just holds the narrow text and its terminator, with
  // no spare room.
  std::vector<char> back(ansi.begin(), ansi.end());
  back.push_back(0);
  ASSERT_TRUE(ansi_to_oem(back.data(), back.data(), static_cast<int>(back.size())));
  EXPECT_EQ(std::string(back.data()), letters);
}

// The returned pointer stays valid, but its text lasts only until the next call: after the second
// one, first reads "two". A caller that needs both must copy. The result may have 1023 bytes; a
// longer one gives an empty string, not a null pointer.
TEST(Conversion, OemToAnsiSharedUsesOneBufferAndRefusesWhatDoesNotFit) {
  const char* first = oem_to_ansi_shared("one");
  EXPECT_STREQ(first, "one");
  const char* second = oem_to_ansi_shared("two");
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "two");
  std::string longest(1023, 'n');
  EXPECT_EQ(std::string(oem_to_ansi_shared(longest.c_str())), longest);
  std::string too_long(1024, 'n');
  EXPECT_STREQ(oem_to_ansi_shared(too_long.c_str()), "");
}

TEST(Conversion, Utf16LittleEndianBytesStopAfterTheZeroUnit) {
  const WideChar wide[] = {0x0041, 0xD83D, 0xDE00, 0x0000, 0x1234};
  unsigned char bytes[10];
  std::memset(bytes, 0xEE, sizeof bytes);
  // Five units are allowed, but the zero in fourth place ends the work after eight bytes, so
  // 0x1234 is not written and the last two bytes keep their 0xEE. The surrogate pair is copied
  // unit by unit, low byte first.
  wide_to_utf16le(wide, bytes, 5);
  const unsigned char expected[] = {0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));

  std::memset(bytes, 0xEE, sizeof bytes);
  wide_to_utf16le(wide, bytes, 2);  // the count ends it: no terminator written
  EXPECT_EQ(bytes[3], 0xD8);
  EXPECT_EQ(bytes[4], 0xEE);

  // The nines mark what must stay untouched: the unit after the terminator here, and below the
  // third unit when the count is two.
  WideChar back[5] = {9, 9, 9, 9, 9};
  utf16le_to_wide(expected, back, 5);
  EXPECT_EQ(back[0], 0x41);
  EXPECT_EQ(back[1], 0xD83D);
  EXPECT_EQ(back[2], 0xDE00);
  EXPECT_EQ(back[3], 0);
  EXPECT_EQ(back[4], 9);
  WideChar two[3] = {9, 9, 9};
  utf16le_to_wide(expected, two, 2);
  EXPECT_EQ(two[2], 9);
}

#ifdef _WIN32

TEST(Conversion, TheSystemsAnsiCodePageIs1252UnderWine) {
  // Byte 0x80 tells the code pages apart: it is the euro sign in 1252 but a control character in
  // Latin-1.
  EXPECT_EQ(to_wide("\x80\xE9"), u"\u20AC\u00E9");
  EXPECT_EQ(to_narrow(u"\u20AC\u00E9"), "\x80\xE9");
}

#else

TEST(Conversion, Utf8AndUtf16WithSurrogatesAndBrokenInput) {
  // The number of U+FFFD depends on whether the bytes so far could begin a valid character. E2 82
  // could, so cut off by 'z' they give one. In E0 80 AF the 80 cannot follow E0, so each of the
  // three bytes gives its own.
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"e\xC3\xA9", u"e\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      // Ill-formed: one U+FFFD per maximal broken part, the next byte kept.
      {"\xFF", u"\uFFFD"},
      {"a\x80z", u"a\uFFFDz"},
      {"\xC3", u"\uFFFD"},
      {"\xE2\x82z", u"\uFFFDz"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xC3\xA9\xC3", u"\u00E9\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_wide(c.utf8), c.utf16) << c.utf8;

  // Lone surrogates are built from numbers because a string literal cannot name them. In D83D D83D
  // DE00 only the first unit is replaced: the converter must not consume the second while
  // rejecting the first, since that one starts a valid pair.
  struct Back {
    std::u16string utf16;
    const char* utf8;
  } back[] = {
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, 0xD800), "\xEF\xBF\xBD"},
      {std::u16string{0xDC00, u'a'}, "\xEF\xBF\xBD" "a"},
      {std::u16string{u'a', 0xD83D}, "a\xEF\xBF\xBD"},
      {std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // wrong order
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Back& b : back) EXPECT_EQ(to_narrow(b.utf16), b.utf8);

  // A surrogate pair needs both units and the terminator.
  WideChar wide[3];
  EXPECT_FALSE(ansi_to_wide("\xF0\x9F\x98\x80", wide, 2));
  EXPECT_TRUE(ansi_to_wide("\xF0\x9F\x98\x80", wide, 3));
  char narrow[4];
  // The euro sign is a single wide unit but three bytes of UTF-8, so with its terminator it needs
  // four.
  EXPECT_FALSE(wide_to_ansi(u"\u20AC", narrow, 3));
  EXPECT_TRUE(wide_to_ansi(u"\u20AC", narrow, 4));
}

namespace {

// Converts with the C library as an independent reference. Input that iconv rejects fails the
// test. The result holds just the converted bytes, and four times the input plus a little covers
// the conversions used here.
std::string iconv_convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
  // The expectation above only records a failure and carries on, so the invalid handle has to be
  // kept away from iconv here.
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(in.size() * 4 + 16, '\0');
  // iconv takes a non-const pointer but only reads the input through it.
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = &out[0];
  size_t dst_left = out.size();
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<size_t>(-1));
  // iconv has lowered dst_left by what it wrote, so the difference is the length of the result.
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace

TEST(Conversion, Utf8AndUtf16AgreeWithIconvOnRandomText) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; round++) {
    std::u16string wide;
    int length = static_cast<int>(rng() % 60);
    for (int i = 0; i < length; i++) {
      uint32_t c;
      // One case for each UTF-8 length from one to four bytes, equally likely. Zero is avoided
      // because it would end the string, and the surrogates from 0xD800 on because a lone one
      // would be replaced and not come back.
      switch (rng() % 4) {
        case 0: c = 1 + rng() % 0x7F; break;
        case 1: c = 0x80 + rng() % 0x780; break;
        case 2: c = 0x800 + rng() % (0xD800 - 0x800); break;
        default: c = 0x10000 + rng() % 0x100000; break;
      }
      if (c >= 0x10000) {
        // For U+1F600 the remainder is 0xF600: its upper bits 0x3D give 0xD83D and its lower ten
        // bits 0x200 give 0xDE00.
        wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        wide += static_cast<char16_t>(c);
      }
    }
    // Hands over the units' bytes as they lie in memory, which is UTF-16LE on a little-endian
    // machine. Naming the byte order also keeps iconv from looking for or adding a byte order
    // mark.
    std::string le(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    std::string utf8 = iconv_convert("UTF-8", "UTF-16LE", le);
    // At most 59 characters are drawn, so 236 bytes or 118 units plus the terminator fit both
    // capacities.
    EXPECT_EQ(to_narrow(wide, 512), utf8);
    EXPECT_EQ(to_wide(utf8.c_str(), 256), wide);
  }
}

// Checks each byte in both directions, so the table must also be one-to-one: two bytes sharing a
// character could not both come back.
TEST(Conversion, CodePage437TableAgreesWithIconv) {
  for (int c = 1; c < 256; c++) {
    std::string oem(1, static_cast<char>(c));
    std::string expected = iconv_convert("UTF-8", "IBM437", oem);
    EXPECT_EQ(oem_to_ansi_string(oem), expected) << "byte " << c;
    EXPECT_EQ(ansi_to_oem_string(expected), oem) << "byte " << c;
  }
}

TEST(Conversion, WhatCodePage437LacksBecomesAQuestionMark) {
  // The literal is split before "b" because a hex escape takes every hex digit that follows, and
  // 'b' is one.
  EXPECT_EQ(ansi_to_oem_string("a\xE2\x82\xAC" "b"), "a?b");   // euro sign
  EXPECT_EQ(ansi_to_oem_string("\xF0\x9F\x98\x80"), "?");      // one character, one '?'
  EXPECT_EQ(ansi_to_oem_string("\xFF\xC3"), "??");             // broken UTF-8
  EXPECT_EQ(ansi_to_oem_string("\xD0\x96"), "?");              // Cyrillic Zhe
  EXPECT_EQ(ansi_to_oem_string("\xCE\xB1\xCE\xA3"), "\xE0\xE4");  // alpha, Sigma are there
}

TEST(Conversion, OemGrowsThreefoldInUtf8AndMustFit) {
  char out[4];
  EXPECT_TRUE(oem_to_ansi("\xB0", out, 4));  // light shade, U+2591
  EXPECT_STREQ(out, "\xE2\x96\x91");
  // One byte less than needed. The buffer still holds the sign from the call before, so the empty
  // string afterwards shows that the failure cleared it.
  EXPECT_FALSE(oem_to_ansi("\xB0", out, 3));
  EXPECT_STREQ(out, "");
}

#endif

// ---- case ---------------------------------------------------------------------------

TEST(Case, UpperCaseOfOemCharacters) {
  for (int c = 'a'; c <= 'z'; c++) EXPECT_EQ(upper_char_oem(c), c - 32);
  const char* unchanged = "AZ09:\\./ \xE1";  // sharp s has no single capital
  // The cast matters where char is signed: 0xE1 would otherwise arrive as a negative number and
  // not as a byte value.
  for (const char* p = unchanged; *p; p++)
    EXPECT_EQ(upper_char_oem(static_cast<unsigned char>(*p)), static_cast<unsigned char>(*p));
  const int pairs[][2] = {{0x81, 0x9A}, {0x84, 0x8E}, {0x82, 0x90}, {0xA4, 0xA5},
                          {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0x86, 0x8F}};
  // Each pair is a small letter and its capital in the OEM set. The second check makes sure that a
  // capital maps to itself and is not shifted again.
  for (const auto& p : pairs) {
    EXPECT_EQ(upper_char_oem(p[0]), p[1]) << p[0];
    EXPECT_EQ(upper_char_oem(p[1]), p[1]) << p[1];
  }
}

TEST(Case, UpperCaseOfAnsiBytes) {
  EXPECT_EQ(upper_char_ansi('a'), 'A');
  EXPECT_EQ(upper_char_ansi('z'), 'Z');
  EXPECT_EQ(upper_char_ansi('Q'), 'Q');
  // '{' and '`' are the direct neighbours of 'z' and 'a', so a range that is off by one would be
  // caught here.
  EXPECT_EQ(upper_char_ansi('{'), '{');
  EXPECT_EQ(upper_char_ansi('`'), '`');
#ifdef _WIN32
  EXPECT_EQ(upper_char_ansi(0xE4), 0xC4);
#else
  EXPECT_EQ(upper_char_ansi(0xE4), 0xE4);  // a lone byte of UTF-8 is no letter
#endif
}

TEST(Case, CompareNoCaseOrdersIgnoringCase) {
  // "a" before "B" separates this order from plain byte order, where 'B' (0x42) precedes 'a'
  // (0x61). The Greek word ends in a final sigma, which shares its capital with the ordinary
  // sigma, so both must compare equal. Broken bytes must not turn into U+FFFD first, or the last
  // pair would come out equal.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0},   {"File.TXT", "file.txt", 0}, {"", "", 0},
      {"abc", "abd", -1},  {"ABD", "abc", 1},           {"a", "ab", -1},
      {"AB", "a", 1},      {"", "a", -1},               {"a", "B", -1},
      {"B", "a", 1},       {"Zeta", "alpha", 1},
#ifdef _WIN32
      {"\xE4pfel", "\xC4PFEL", 0},
#else
      {"\xC3\xA4pfel", "\xC3\x84PFEL", 0},
      {"\xC3\xBF", "\xC5\xB8", 0},                                  // y-diaeresis
      {"\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\x9F\xD0\xA0\xD0\x98", 0},  // Cyrillic
      {"\xCF\x83\xCE\xBF\xCF\x86\xCF\x8C\xCF\x82", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x8C\xCE\xA3", 0},
      {"\xC4\x81", "\xC4\x80", 0},                                  // a-macron
      {"\xD1\x91", "\xD0\x81", 0},                                  // yo
      {"\xC3\xA4", "\xC3\xA5", -1},
      {"a\xFE", "a\xFF", -1},              // broken UTF-8 compares by its bytes
      {"\xE2\x82", "\xE2\x83", -1},
      {"\xEF\xBF\xBD", "\xFF", -1},       // U+FFFD itself is a character
#endif
  };
  for (const Case& c : cases) {
    // Only the sign of the result is relied on, so it is reduced to -1, 0 or 1 before comparing.
    int r = compare_no_case(c.a, c.b);
    int sign = r < 0 ? -1 : r > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
  }
}

TEST(Case, CompareNoCaseNStopsAtNAndAtTheTerminator) {
  struct Case {
    const char* a;
    const char* b;
    int n;
    int sign;
  } cases[] = {
      {"abcX", "ABCy", 3, 0}, {"abcX", "ABCy", 4, -1}, {"ab", "abc", 5, -1},
      {"ab", "AB", 10, 0},    {"xyz", "abc", 0, 0},
  };
  for (const Case& c : cases) {
    // Exact-size blocks: reading past a terminator would be caught.
    auto a = exact(c.a), b = exact(c.b);
    // With n = 3 the comparison ends before X and y differ; with n = 4 it sees them. "ab" against
    // "abc" is decided by the terminator although n allows five, and n = 0 makes any two strings
    // equal.
    int r = compare_no_case_n(a.get(), b.get(), c.n);
    int sign = r < 0 ? -1 : r > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b << " n=" << c.n;
  }
}

TEST(Case, PlainAscii) {
  // Plain means 0x20 to 0x7F, both included: DEL passes, while tab, 0x1F and 0x80 do not. The wide
  // version draws the same borders.
  EXPECT_TRUE(is_plain_ascii(""));
  EXPECT_TRUE(is_plain_ascii(" ~\x7F"));
  EXPECT_FALSE(is_plain_ascii("a\tb"));
  EXPECT_FALSE(is_plain_ascii("a\x80"));
  EXPECT_FALSE(is_plain_ascii("\xFF"));
  EXPECT_TRUE(is_plain_ascii_w(u""));
  EXPECT_TRUE(is_plain_ascii_w(u"name.txt\u007F"));
  EXPECT_FALSE(is_plain_ascii_w(u"\u001F"));
  EXPECT_FALSE(is_plain_ascii_w(u"\u0080"));
  EXPECT_FALSE(is_plain_ascii_w(u"a\u4E2D"));
}

// ---- wide strings -------------------------------------------------------------------

TEST(WideStrings, CopyNWritesNoTerminatorWhenTheSourceIsLonger) {
  WideChar dest[6] = {9, 9, 9, 9, 9, 9};
  // Just the three units are written, so the 9 behind them survives; a caller that needs a string
  // has to add the terminator itself.
  wide_copy_n(dest, u"abcde", 3);
  EXPECT_EQ(dest[0], u'a');
  EXPECT_EQ(dest[2], u'c');
  EXPECT_EQ(dest[3], 9);
  WideChar shorter[6] = {9, 9, 9, 9, 9, 9};
  wide_copy_n(shorter, u"ab", 5);  // stops after the terminator, no padding
  EXPECT_EQ(std::u16string(shorter), u"ab");
  EXPECT_EQ(shorter[3], 9);
}

TEST(WideStrings, FindLengthCopyAppendNumber) {
  const WideChar* s = u"a;b;c";
  EXPECT_EQ(wide_length(s), 5u);
  EXPECT_EQ(wide_length(u""), 0u);
  EXPECT_EQ(wide_find(s, u';'), s + 1);
  EXPECT_EQ(wide_find_last(s, u';'), s + 3);
  EXPECT_EQ(wide_find(s, u'x'), nullptr);
  EXPECT_EQ(wide_find_last(s, u'x'), nullptr);
  // The result is the first place in s that holds any character of the set: 'b' at index 2 wins
  // over 'c' at index 4, whatever their order in the set.
  EXPECT_EQ(wide_find_any(s, u"cb"), s + 2);
  EXPECT_EQ(wide_find_any(s, u"xyz"), nullptr);
  EXPECT_EQ(wide_find_any(s, u""), nullptr);
  WideChar buffer[16];
  EXPECT_EQ(wide_copy(buffer, u"ab"), buffer);
  EXPECT_EQ(wide_append(buffer, u"\U0001F600"), buffer);
  EXPECT_EQ(std::u16string(buffer), u"ab\U0001F600");
  // Reading stops at the first character that is not a digit. A minus sign is none either, so "-5"
  // gives 0, and the largest 32-bit value still comes through whole.
  EXPECT_EQ(wide_to_number(u"1234x5"), 1234u);
  EXPECT_EQ(wide_to_number(u"-5"), 0u);
  EXPECT_EQ(wide_to_number(u""), 0u);
  EXPECT_EQ(wide_to_number(u"4294967295"), 4294967295u);
  // A null pointer becomes an empty string that can be read without a check; any other pointer is
  // handed back as it is, not copied.
  const WideChar* empty = empty_if_missing_w(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(empty_if_missing_w(s), s);
}

TEST(WideStrings, WideFitLengthNeverSplitsASurrogatePair) {
  std::u16string s(1022, u'a');
  s += u"\U0001F600z";
  // The emoji takes units 1022 and 1023, so a limit of 1023 would keep only its first half and the
  // cut moves back by one. A limit of 1024 takes in the whole pair.
  EXPECT_EQ(wide_fit_length(s.c_str(), 1023), 1022u);
  EXPECT_EQ(wide_fit_length(s.c_str(), 1024), 1024u);
  EXPECT_EQ(wide_fit_length(u"abc", 1023), 3u);
  std::u16string lone(1022, u'a');
  lone += static_cast<char16_t>(0xD800);
  lone += u"bc";  // an unpaired high surrogate is cut like any unit
  EXPECT_EQ(wide_fit_length(lone.c_str(), 1023), 1023u);
}

// ---- long names ----------------------------------------------------------------------

TEST(LongNames, EveryOperationHandlesNamesOfThousandsOfCharacters) {
  const size_t n = 5000;
  std::string ascii;
  for (size_t i = 0; i < n; i++) ascii += static_cast<char>('a' + i % 26);
  // The only backslash is the very last character, so a search finds it only by walking the whole
  // name.
  ascii[n - 1] = '\\';
  auto narrow = exact(ascii);

  EXPECT_EQ(find_char_mb(narrow.get(), '\\'), narrow.get() + n - 1);
  // The letters repeat every 26 places and 4999 % 26 is 7, so the last 'a' stands at index 4992.
  EXPECT_EQ(find_last_char_mb(narrow.get(), 'a'), narrow.get() + n - 1 - ((n - 1) % 26));
  EXPECT_TRUE(is_plain_ascii(narrow.get()));
  EXPECT_EQ(compare_no_case(narrow.get(), narrow.get()), 0);
  EXPECT_EQ(compare_no_case_n(narrow.get(), "ABCDEFG", 7), 0);

  // Too long for a name buffer: refused cleanly, the buffer left empty.
  WideChar wide_path[PATH_BUFFER];
  EXPECT_FALSE(ansi_to_wide(narrow.get(), wide_path, PATH_BUFFER));
  EXPECT_EQ(wide_path[0], 0);
  char narrow_path[PATH_BUFFER];
  EXPECT_FALSE(oem_to_ansi(narrow.get(), narrow_path, PATH_BUFFER));
  EXPECT_EQ(narrow_path[0], 0);
  EXPECT_FALSE(ansi_to_oem(narrow.get(), narrow_path, PATH_BUFFER));
  EXPECT_EQ(narrow_path[0], 0);
  EXPECT_STREQ(oem_to_ansi_shared(narrow.get()), "");

  // With room: converted whole, into blocks of exactly the needed size.
  std::unique_ptr<WideChar[]> wide(new WideChar[n + 1]);
  ASSERT_TRUE(ansi_to_wide(narrow.get(), wide.get(), static_cast<int>(n + 1)));
  EXPECT_EQ(wide_length(wide.get()), n);
  EXPECT_TRUE(is_plain_ascii_w(wide.get()));
  std::unique_ptr<char[]> back(new char[n + 1]);
  ASSERT_TRUE(wide_to_ansi(wide.get(), back.get(), static_cast<int>(n + 1)));
  EXPECT_EQ(std::string(back.get()), ascii);
  // One unit short of the terminator is enough to refuse the whole name. The next conversion fills
  // the buffer again, so what this failure leaves in it does not matter.
  EXPECT_FALSE(wide_to_ansi(wide.get(), back.get(), static_cast<int>(n)));
  ASSERT_TRUE(oem_to_ansi(narrow.get(), back.get(), static_cast<int>(n + 1)));
  EXPECT_EQ(std::string(back.get()), ascii);
  // Source and destination are the same block, which works for names of this length too.
  ASSERT_TRUE(ansi_to_oem(back.get(), back.get(), static_cast<int>(n + 1)));
  EXPECT_EQ(std::string(back.get()), ascii);

  // Two bytes for each unit, the terminator included, and not one to spare.
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[2 * (n + 1)]);
  wide_to_utf16le(wide.get(), bytes.get(), static_cast<int>(n + 1));
  std::unique_ptr<WideChar[]> again(new WideChar[n + 1]);
  utf16le_to_wide(bytes.get(), again.get(), static_cast<int>(n + 1));
  EXPECT_EQ(std::u16string(again.get()), std::u16string(wide.get()));

  auto w = exact_w(std::u16string(wide.get()));
  EXPECT_EQ(wide_find_last(w.get(), u'\\'), w.get() + n - 1);
  EXPECT_EQ(wide_find_any(w.get(), u"\\"), w.get() + n - 1);
  // Room for the name twice but for one terminator only, since appending overwrites the first one.
  std::unique_ptr<WideChar[]> copy(new WideChar[2 * n + 1]);
  wide_copy(copy.get(), w.get());
  wide_append(copy.get(), w.get());
  EXPECT_EQ(wide_length(copy.get()), 2 * n);
  // Every unit is a character of its own here, so the cut falls exactly on the limit and does not
  // move back.
  EXPECT_EQ(wide_fit_length(copy.get(), MAX_PATH_CHARS), static_cast<size_t>(MAX_PATH_CHARS));
  EXPECT_EQ(narrow_fit_length(narrow.get(), MAX_PATH_CHARS), static_cast<size_t>(MAX_PATH_CHARS));
}

#ifndef _WIN32
TEST(LongNames, Utf8NamesAreCutBeforeACharacterNeverInsideOne) {
  std::string s;
  for (int i = 0; i < 2000; i++) s += "\xC3\xA9";  // two bytes each
  // The limit counts bytes: 511 whole characters make 1022, and one byte more would be half of the
  // next.
  EXPECT_EQ(narrow_fit_length(s.c_str(), 1023), 1022u);
  std::string three = "a";
  for (int i = 0; i < 2000; i++) three += "\xE2\x82\xAC";
  EXPECT_EQ(narrow_fit_length(three.c_str(), 1023), 1021u);  // 1 + 340 * 3
  std::string four = "ab";
  for (int i = 0; i < 600; i++) four += "\xF0\x9F\x98\x80";
  EXPECT_EQ(narrow_fit_length(four.c_str(), 1023), 1022u);  // 2 + 255 * 4
  // Broken UTF-8 is cut as bytes.
  std::string stray(2000, '\x80');
  // A stray 0x80 belongs to no character, so there is nothing to keep together and the full limit
  // is used.
  EXPECT_EQ(narrow_fit_length(stray.c_str(), 1023), 1023u);
}
#endif
