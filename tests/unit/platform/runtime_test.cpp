// The runtime's growable array, byte blocks, narrow strings and formatting,
// where they differ from their everyday counterparts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/runtime.h"

// The argument of add is the number of elements to add and not a value, so add(1000) takes the
// count from 33 to 1033.
TEST(GrowArray, GrowsByAQuarterPlus32OrToTheCount) {
  GrowArray<uint8_t> a;
  EXPECT_EQ(a.count(), 0u);
  EXPECT_EQ(a.capacity(), 0u);
  a.add(1);  // 0 + 0 + 32
  EXPECT_EQ(a.capacity(), 32u);
  a.add(31);  // fits exactly
  EXPECT_EQ(a.capacity(), 32u);
  a.add(1);  // 32 + 8 + 32
  EXPECT_EQ(a.capacity(), 72u);
  a.add(1000);  // 72 + 18 + 32 = 122 is short of 1033: the count wins
  EXPECT_EQ(a.count(), 1033u);
  EXPECT_EQ(a.capacity(), 1033u);
}

TEST(GrowArray, SetSizeShrinksWithoutReallocatingAndKeepsContents) {
  GrowArray<uint32_t> a;
  for (uint32_t i = 0; i < 100; i++) a.push(i * 7);
  size_t capacity = a.capacity();
  const uint32_t* block = a.data();
  a.set_size(10);
  EXPECT_EQ(a.count(), 10u);
  EXPECT_EQ(a.capacity(), capacity);
  EXPECT_EQ(a.data(), block);
  a.set_size(100);  // within capacity: the old elements are still there
  EXPECT_EQ(a[99], 99u * 7);
  // By the growth rule, 100 pushes take the capacity through 32 and 72 to 122. One element more
  // than that forces a new block, to which the old elements must be carried over.
  a.set_size(capacity + 1);
  EXPECT_EQ(a.count(), capacity + 1);
  for (uint32_t i = 0; i < 100; i++) ASSERT_EQ(a[i], i * 7);
}

TEST(GrowArray, ConstructAssignAndReset) {
  GrowArray<uint16_t> sized(5);
  EXPECT_EQ(sized.count(), 5u);
  EXPECT_EQ(sized.capacity(), 5u);
  GrowArray<uint16_t> a;
  for (uint16_t i = 0; i < 40; i++) a.push(i);
  GrowArray<uint16_t> b;
  b.push(999);
  b = a;
  ASSERT_EQ(b.count(), 40u);
  // The array held one element in a block of 32 before. Growing that block would give 32 + 8 + 32
  // = 72; from an empty array the rule offers 32, so the count of 40 wins.
  EXPECT_EQ(b.capacity(), 40u);  // reset, then set_size to the other's count
  EXPECT_NE(b.data(), a.data());
  for (uint16_t i = 0; i < 40; i++) EXPECT_EQ(b[i], i);
  b.reset();
  EXPECT_EQ(b.count(), 0u);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.data(), nullptr);
}

TEST(Heap, NothingToFreeAndReallocOfNothing) {
  heap_free(nullptr);
  void* block = heap_realloc(nullptr, 16);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 16);
  heap_free(block);
}

// Copying upwards from the lowest byte would read bytes already overwritten and give "abababah" in
// the first case. The second case needs the opposite order.
TEST(ByteBlocks, MoveHandlesOverlapBothWays) {
  char up[] = "abcdefgh";
  mem_move(up + 2, up, 5);
  EXPECT_STREQ(up, "ababcdeh");
  char down[] = "abcdefgh";
  mem_move(down, down + 2, 5);
  EXPECT_STREQ(down, "cdefgfgh");
}

TEST(Text, CopyReturnsTheTerminatorPosition) {
  char dest[16];
  char* end = text_copy(dest, "hello");
  EXPECT_EQ(end, dest + 5);
  EXPECT_EQ(*end, 0);
}

TEST(Text, CopyNNeverPadsAndMayLeaveNoTerminator) {
  char dest[32];
  std::memset(dest, 'x', sizeof dest);
  text_copy_n(dest, "0123456789", 4);
  // The length is given because the copy has no terminator: the four characters used up the whole
  // count.
  EXPECT_EQ(std::string(dest, 6), "0123xx");
  std::memset(dest, 'x', sizeof dest);
  text_copy_n(dest, "0123456789", 20);
  EXPECT_STREQ(dest, "0123456789");
  // strncpy would have filled bytes 11 to 19 with zeros.
  EXPECT_EQ(dest[11], 'x');  // 11 bytes copied, nothing more
}

TEST(Text, BoundedCopyAndAppendAlwaysTerminate) {
  char dest[6];
  // The size is that of the whole buffer with the terminator, so 6 leaves room for 5 characters.
  // For the append it is also the full size and not the space left.
  text_copy_bounded(dest, "0123456789", sizeof dest);
  EXPECT_STREQ(dest, "01234");
  text_copy_bounded(dest, "ab", sizeof dest);
  text_append_bounded(dest, "cdefgh", sizeof dest);
  EXPECT_STREQ(dest, "abcde");
  text_append_bounded(dest, "z", sizeof dest);
  EXPECT_STREQ(dest, "abcde");
}

TEST(Text, SameIsAnEqualityTestNotAnOrdering) {
  EXPECT_TRUE(text_equal("abc", "abc"));
  EXPECT_FALSE(text_equal("abc", "abd"));
  EXPECT_FALSE(text_equal("abd", "abc"));
  EXPECT_FALSE(text_equal("ab", "abc"));
  EXPECT_FALSE(text_equal("abc", "ab"));
  EXPECT_TRUE(text_equal("", ""));
}

TEST(Text, FindAndNumber) {
  const char* s = "a\\b\\c";
  EXPECT_EQ(text_find(s, '\\'), s + 1);
  EXPECT_EQ(text_find_last(s, '\\'), s + 3);
  EXPECT_EQ(text_find(s, 'z'), nullptr);
  EXPECT_EQ(text_find(s, 0), s + 5);
  // The order of the wanted characters does not matter: 'b' comes first in the text, although 'c'
  // is listed first.
  EXPECT_EQ(text_find_any(s, "cb"), s + 2);
  EXPECT_EQ(text_find_any(s, "xyz"), nullptr);
  struct {
    const char* text;
    uint32_t value;
  } numbers[] = {{"12ab", 12}, {"-5", 0}, {" 7", 0}, {"", 0}, {"007", 7}, {"4294967295", 4294967295u}};
  // Reading stops at the first character that is no digit, so a sign or a leading space gives 0.
  // The largest value tried is the highest that 32 bits hold.
  for (auto& n : numbers) EXPECT_EQ(text_to_number(n.text), n.value) << n.text;
}

TEST(Format, DirectivesTheTextsUse) {
  char out[PATH_BUFFER];
  struct {
    std::string result;
    std::string expected;
  } cases[] = {
      {(format_text(out, "Extracting %s", "a\\b.txt"), out), "Extracting a\\b.txt"},
      {(format_text(out, "%c:\\", 'D'), out), "D:\\"},
      {(format_text(out, "%s.%d.tmp", "x", 12), out), "x.12.tmp"},
      {(format_text(out, "%d", -42), out), "-42"},
      {(format_text(out, "%08x", 0x1234abcdu), out), "1234abcd"},
      {(format_text(out, "%08x", 0xbeefu), out), "0000beef"},
      {(format_text(out, "%u%%", 4000000000u), out), "4000000000%"},
      {(format_text(out, "%3d|%-3d|", 5, 6), out), "  5|6  |"},
      {(format_text(out, "%05d|%-4s|%3c|%X", -42, "ab", 'q', 0xbeefu), out), "-0042|ab  |  q|BEEF"},
  };
  for (auto& c : cases) EXPECT_EQ(c.result, c.expected);
  EXPECT_EQ(format_text(out, "%s=%d", "n", 10), 4);
}

TEST(Format, WritesAtMost1024Bytes) {
  std::string long_name(5000, 'n');
  // The 64 extra bytes belong to the test, so a write past the limit lands on '#' and can be seen.
  char out[PATH_BUFFER + 64];
  std::memset(out, '#', sizeof out);
  int n = format_text(out, "Cannot open %s", long_name.c_str());
  EXPECT_LE(n, 1024);
  // The return value is the length of the text as written and not, as with snprintf, the length it
  // would have had without the limit.
  EXPECT_EQ(std::strlen(out), static_cast<size_t>(n));
  EXPECT_EQ(out[1024 + 1], '#');  // nothing written past the 1024-byte limit
}
