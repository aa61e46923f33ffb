// The message block: the keys of the module's texts, the unescaping, the
// lookup with its cuts, the search in front of the archive within its reach,
// and the scale entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/messages.h"
#include "sfx/message_block.h"
#include "unit/platform/fs_test_folder.h"

namespace {

// The key as an entry spells it in front of its '=': eight lower-case hex digits, zero-padded. The
// padding matters for small checksums such as 077e53df; nine characters leave room for the NUL.
std::string key_of(char prefix, const char* context, const char* text) {
  char key[9];
  std::snprintf(key, sizeof key, "%08x", message_key(prefix, context, text));
  return key;
}

// A table over a block given as it is stored (escapes and line ends as written).
struct Block {
  // The table's block points into this string, so a Block must stay where it was built: a copy
  // would still refer to the first one's text.
  std::string text;
  MessageTable table{};
  explicit Block(const std::string& stored) : text(stored) {
    // The NUL becomes a real element of the string, while the size handed to the unescaping leaves
    // it out.
    text.push_back(0);
    table.block = &text[0];
    table.block_size = unescape_message_block(&text[0], int(stored.size()));
  }
  std::string translate(const char* english, const char* context = nullptr, char prefix = 's',
                        int size = 256) const {
    // Four '#' stand behind the size that is announced to the translation. If one of them changes,
    // the translation wrote past its buffer.
    std::string output(size_t(size) + 4, '#');
    translate_with(table, english, &output[0], size, context, prefix);
    EXPECT_EQ(output.substr(size_t(size)), "####") << "written past the buffer";
    return output.c_str();
  }
};

// Prefix, context and text all enter the key, so even an empty text has one under a context.
TEST(MessageBlock, KeysAreTheChecksumsOfPrefixContextAndText) {
  struct Case {
    char prefix;
    const char* context;
    const char* text;
    const char* key;
  } cases[] = {
      {'s', nullptr, "Close", "28968711"},
      {'$', "STARTDLG", "Install", "077e53df"},
      {'$', "STARTDLG", "", "3478d231"},
      {'$', "LTR", "LTR", "50a17ae8"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(c.prefix, c.context, c.text), c.key) << c.text;
}

// The unescaping is a single pass: two backslashes and an 'n' become a backslash and an 'n', not a
// line feed. An escaped \n gives a real line feed while a stored line end gives \f, so a text can
// hold line feeds without ending its entry.
TEST(MessageBlock, UnescapesAndTurnsLineEndsIntoSeparators) {
  struct Case {
    std::string stored, unescaped;
  } cases[] = {
      {"a\\nb\\rc\\td", "a\nb\rc\td"},
      {"say \\\"hi\\\" \\\\ done", "say \"hi\" \\ done"},
      {"\\q and \\", "\\q and \\"},      // a backslash before anything else stays
      {"one\r\ntwo\rthree\nfour", "one\f\ftwo\fthree\ffour"},
      {std::string("cut\0here", 8), "cut"},  // the block ends at its first NUL
      {"\\\\n", "\\n"},
  };
  for (const Case& c : cases) {
    std::string text = c.stored + '\0';
    int length = unescape_message_block(&text[0], int(c.stored.size()));
    EXPECT_EQ(std::string(text.c_str()), c.unescaped);
    EXPECT_EQ(length, int(c.unescaped.size()));
  }
}

TEST(MessageBlock, TranslatesTextsThatHaveAnEntry) {
  Block block(
      "***messages**\r\n"
      "28968711=\"Schliessen\"\n\n\n"
      "# a comment line 077e53df=\"not at a line start\"\n" +
      key_of('s', nullptr, "Error") + "=\"Sag \\\"Fehler\\\"\"\r" +
      key_of('s', nullptr, "Cannot open %s") + "=\"no closing quote");
  EXPECT_EQ(block.translate("Close"), "Schliessen");
  EXPECT_EQ(block.translate("Error"), "Sag \"Fehler\"");  // only the last quote is cut
  EXPECT_EQ(block.translate("Cannot open %s"), "no closing quote");
  EXPECT_EQ(block.translate("Install", "STARTDLG", '$'), "Install");  // no entry: English
  EXPECT_EQ(block.translate("Close", nullptr, '$'), "Close");         // another key
  // In place, as messages are translated.
  char text[256] = "Close";
  // Source and destination are the same buffer, so the key has to be taken from the English text
  // before the longer translation overwrites it.
  translate_with(block.table, text, text, sizeof text, nullptr, 's');
  EXPECT_STREQ(text, "Schliessen");
}

// A zeroed table has a null block, the same state a search without a result leaves behind.
// Translating with it still has to fill the output and keep to its size.
TEST(MessageBlock, NoBlockCopiesTheEnglishText) {
  MessageTable none{};
  char out[8];
  translate_with(none, "Close", out, sizeof out, nullptr, 's');
  EXPECT_STREQ(out, "Close");
  translate_with(none, "Installation progress", out, sizeof out, nullptr, 's');
  EXPECT_STREQ(out, "Install");  // cut to the buffer
}

// A size counts the NUL: 1 gives an empty string, 2 a single 'x', and 1024 gives 1023 of the 3000.
TEST(MessageBlock, LongTranslationsAreCutAtEveryBuffer) {
  std::string long_text(3000, 'x');
  Block block("***messages**\n28968711=\"" + long_text + "\"\n");
  for (int size : {1, 2, 256, 512, 1024}) {
    std::string got = block.translate("Close", nullptr, 's', size);
    EXPECT_EQ(got, long_text.substr(0, size_t(size) - 1)) << size;
  }
}

// Without a '*' both scales fall back to 100; with one, a side that has no leading digits gives 0.
// Digits stop counting once the number exceeds 9999: 9999 still takes one more 9 and becomes
// 99999, and the rest are passed over.
TEST(MessageBlock, ScaleEntries) {
  struct Case {
    const char* text;
    int horizontal, vertical;
  } cases[] = {
      {"150*120", 150, 120}, {"", 100, 100},   {"150", 100, 100},
      {"*", 0, 0},           {"x*80", 0, 80},  {"99999999*1", 9999 * 10 + 9, 1},
  };
  for (const Case& c : cases) {
    int h = -1, v = -1;
    parse_dialog_scale(c.text, &h, &v);
    EXPECT_EQ(h, c.horizontal) << c.text;
    EXPECT_EQ(v, c.vertical) << c.text;
  }
}

class MessageBlockFile : public TempFolderTest {
protected:
  MessageTable load(const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the search opens it. Binary mode keeps the line ends as given. The caller frees the returned
    // table's block.
    std::ofstream("module.exe", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    MessageTable table{};
    load_message_block_from("module.exe", &table);
    return table;
  }
};

TEST_F(MessageBlockFile, FindsTheBlockInFrontOfTheArchiveWithinReach) {
  const std::string block = "***messages**\n28968711=\"Schliessen\"\n";
  const std::string archive("Tuv!\x1a\x07\x00rest", 11);
  struct Case {
    size_t offset;
    bool found;
  } cases[] = {
      {0, true}, {8180, true},  // across the first chunks' overlap
      {size_t(MESSAGE_BLOCK_MAX_OFFSET), true}, {size_t(MESSAGE_BLOCK_MAX_OFFSET) + 1, false},
  };
  for (const Case& c : cases) {
    MessageTable table = load(std::string(c.offset, 'M') + block + archive);
    EXPECT_EQ(table.block != nullptr, c.found) << c.offset;
    if (table.block) {
      // It ends at the NUL of the archive's marker.
      EXPECT_EQ(std::string(table.block), "***messages**\f28968711=\"Schliessen\"\fTuv!\x1a\x07");
      // The block runs on into the archive up to the first NUL: 36 bytes of its own and the 6
      // marker bytes before that NUL make 42.
      EXPECT_EQ(table.block_size, int(block.size()) + 6);
      char out[256];
      translate_with(table, "Close", out, sizeof out, nullptr, 's');
      EXPECT_STREQ(out, "Schliessen");
    }
    free_message_block(&table);
  }
  // A marker behind the archive's start is not the module's.
  MessageTable behind = load(std::string(100, 'M') + archive + block);
  EXPECT_EQ(behind.block, nullptr);
  EXPECT_EQ(load("").block, nullptr);
}

// The cut falls inside the entry, so its closing quote is lost. The entry must still be found, and
// its text is then cut a second time, to 255 characters, by the output buffer.
TEST_F(MessageBlockFile, ABlockWithoutNulEndsAfter65536Bytes) {
  std::string block = "***messages**\n28968711=\"" + std::string(70000, 'y') + "\"\n";
  MessageTable table = load("MZ" + block);
  ASSERT_NE(table.block, nullptr);
  EXPECT_EQ(table.block_size, MESSAGE_BLOCK_MAX_SIZE);
  char out[256];
  translate_with(table, "Close", out, sizeof out, nullptr, 's');
  EXPECT_EQ(std::string(out), std::string(255, 'y'));
  free_message_block(&table);
}

}  // namespace
