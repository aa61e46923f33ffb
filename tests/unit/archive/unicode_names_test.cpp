// Unicode file names in both stored forms: the UTF-8 decoder (surrogate pairs,
// invalid and cut sequences, room limits), the packed-form decoder (each of
// its four operations, runs with and without correction, a full output, data
// cut short), and how read_header chooses between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/unicode_names.h"
#include "support/archive_builder.h"

using namespace archive_test;

namespace {

std::u16string utf8(const std::string& in, size_t room = 1023) {
  std::vector<WideChar> out(room + 8, 0x7777);
  decode_utf8_name(in.c_str(), out.data(), room);
  return std::u16string(out.data());
}

std::u16string packed(const std::string& narrow, const std::vector<uint8_t>& bytes,
                      size_t capacity = 1024) {
  std::vector<WideChar> out(capacity, 0x7777);
  decode_packed_name(reinterpret_cast<const uint8_t*>(narrow.data()), narrow.size(), bytes.data(),
                     bytes.size(), out.data(), capacity);
  return std::u16string(out.data());
}

}  // namespace

TEST(Utf8Names, Sequences) {
  struct Case {
    const char* label;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"ascii", "abc.txt", u"abc.txt"},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"four bytes: surrogate pair", "a\xF0\x9F\x98\x80z", u"a\xD83D\xDE00z"},
      {"largest value", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"overlong form accepted", "\xC1\x81", u"A"},
      {"invalid lead byte stops", "ab\xFF" "cd", u"ab"},
      {"continuation byte as lead stops", "ab\x80" "cd", u"ab"},
      {"missing continuation stops", "ab\xE2\x82" "c", u"ab"},
      {"cut at the terminator", "ab\xE2\x82", u"ab"},
      {"above 0x10FFFF stops", "a\xF4\x90\x80\x80" "b", u"a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(utf8(c.in), c.out);
  }
}

TEST(Utf8Names, RoomLimit) {
  EXPECT_EQ(utf8("abcdef", 4), u"abc");
  // A pair needs two units: with one left it is not stored half.
  EXPECT_EQ(utf8("ab\xF0\x9F\x98\x80", 4), u"ab");
  EXPECT_EQ(utf8("a\xF0\x9F\x98\x80", 4), u"a\xD83D\xDE00");
  EXPECT_EQ(utf8(std::string(3000, 'x')).size(), 1022u);
}

TEST(PackedNames, Operations) {
  struct Case {
    const char* label;
    std::string narrow;
    std::vector<uint8_t> bytes;
    std::u16string out;
  } cases[] = {
      {"op 1: high byte 0x04 and 0x30", "?", {0x04, 0x40, 0x30}, u"\u0430"},
      {"op 0: high byte 0", "x", {0x04, 0x00, 0x78}, u"x"},
      {"op 2: a whole unit", "?", {0x04, 0x80, 0xAC, 0x20}, u"\u20AC"},
      {"op 3: run copied from the narrow name", "abcdef", {0x00, 0xC0, 0x02}, u"abcd"},
      {"op 3 with correction", "\x10\x11\x12", {0x04, 0xC0, 0x81, 0x20}, u"\u0430\u0431\u0432"},
      // "Мир.txt" over the narrow fallback "Mir.txt": three op-1 units, then a
      // run of four copying ".txt" from narrow positions 3 to 6.
      {"mixed", "Mir.txt", {0x04, 0x57, 0x1C, 0x38, 0x40, 0x02}, u"\u041C\u0438\u0440.txt"},
      // Flag bytes are taken again after four operations.
      {"second flag byte", "", {0x00, 0x00, 'a', 'b', 'c', 'd', 0x40, 'e'}, u"abcd\u0065"},
      {"only the high byte", "abc", {0x04}, u""},
      {"op 2 cut short", "", {0x00, 0x80, 0x41}, u""},
      {"op 3 cut short", "abc", {0x00, 0x30, 'z'}, u"z"},
      {"correction missing", "abc", {0x00, 0xC0, 0x81}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(packed(c.narrow, c.bytes), c.out);
  }
}

TEST(PackedNames, FullOutputIsCutAtUnit1023) {
  std::vector<uint8_t> bytes = {0x00};
  for (int i = 0; i < 2000; i++) {
    if (i % 4 == 0) bytes.push_back(0x00);
    bytes.push_back('a' + i % 26);
  }
  std::u16string out = packed("", bytes);
  EXPECT_EQ(out.size(), 1023u);
  // A run stops at the end of the output too; narrow bytes beyond the name read as 0.
  std::vector<uint8_t> run = {0x00, 0xC0, 0x7F};
  EXPECT_EQ(packed("abcdefghij", run, 8), u"abcdefg");
  EXPECT_EQ(packed("ab", {0x00, 0xC0, 0x01}).size(), 2u);
}

class UnicodeHeaderTest : public ArchiveTest {};

TEST_F(UnicodeHeaderTest, ReadHeaderDecodesBothForms) {
  ArchiveBuilder b;
  b.main_header();
  Entry u8("dir/\xC3\xA9t\xC3\xA9.txt", "x");  // no zero byte: all UTF-8
  u8.flags = 0x0200;
  b.entry(u8);
  Entry pk(std::string("Mir.txt\0", 8) + std::string("\x04\x57\x1C\x38\x40\x02", 6), "x");
  pk.flags = 0x0200;
  b.entry(pk);
  Entry empty("\xFF", "x");  // decodes to nothing: the flag goes
  empty.flags = 0x0200;
  b.entry(empty);
  Entry sub = Entry::sub(std::string("STM\0\x04\x40\x30", 7), "x");
  sub.flags = 0x0200;
  b.entry(sub);
  write_bytes("u.tuv", b.bytes);

  ArchiveReader r;
  ASSERT_TRUE(r.open_archive("u.tuv"));
  ASSERT_GT(r.read_header(), 0);
  EXPECT_EQ(std::u16string(r.file_entry.name_w), u"dir\\\u00E9t\u00E9.txt");
  EXPECT_STREQ(r.file_entry.name, "dir\\\x82t\x82.txt");  // OEM code page, like narrow names
  EXPECT_TRUE(r.file_entry.flags & 0x0200);
  r.seek_to_next();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_EQ(std::u16string(r.file_entry.name_w), u"\u041C\u0438\u0440.txt");
  EXPECT_STREQ(r.file_entry.name, "Mir.txt");
  r.seek_to_next();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_EQ(r.file_entry.name_w[0], 0);
  EXPECT_FALSE(r.file_entry.flags & 0x0200);
  r.seek_to_next();
  ASSERT_GT(r.read_header(), 0);
  EXPECT_STREQ(r.subdata_entry.name, "STM");  // sub-data names are never decoded
  EXPECT_EQ(r.subdata_entry.name_w[0], 0);
  EXPECT_TRUE(errors().empty());
}
