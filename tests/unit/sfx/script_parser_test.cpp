// Script text: lines, names and values, environment expansion of values,
// comma-separated fields with quotes, text blocks, the question escapes and
// the command table. Over-long input is cut, never written past a buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/charset.h"
#include "platform/runtime.h"
#include "sfx/script_parser.h"

namespace {

// The change lasts for the whole process, beyond the test that makes it, so a test that needs a
// value sets it itself.
void set_variable(const char* name, const std::string& value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// One line as the parser splits it. The flag tells "Path" from "Path=", which both have an empty
// value.
struct Line {
  std::string name;
  bool has_value;
  std::string value;
  bool operator==(const Line& o) const {
    return name == o.name && has_value == o.has_value && value == o.value;
  }
};

// Lets a failed comparison print the line's parts. It stands in the namespace of Line because
// gtest finds it there through the argument's type.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << "{" << line.name << "|" << line.has_value << "|" << line.value << "}";
}

// ScriptCommand is large: keep it off the test's stack.
std::unique_ptr<ScriptCommand> new_command() { return std::make_unique<ScriptCommand>(); }

// Goes through a script as a caller does, continuing from the next pointer of each command until
// the parser reports the end. That pointer leads back into the script text, which therefore has to
// outlive the loop.
std::vector<Line> read_all(const std::string& script) {
  auto command = new_command();
  std::vector<Line> lines;
  const char* pos = script.c_str();
  while (read_script_command(pos, command.get())) {
    lines.push_back({command->name, command->has_value, command->value});
    pos = command->next;
  }
  return lines;
}

// The six fields the interpreter cuts from a value.
std::vector<std::string> fields_of(const std::string& value) {
  // The value goes through the whole line parser behind a dummy name, so the fields are cut from
  // the value as the parser stored it, after any expansion.
  auto command = new_command();
  std::string script = "C=" + value;
  EXPECT_TRUE(read_script_command(script.c_str(), command.get()));
  std::vector<std::string> fields;
  for (const auto& field : command->params) fields.push_back(field);
  return fields;
}

std::string block_of(const std::string& text) {
  // The block is allocated for the caller, who returns it with heap_free; the text is copied out
  // before that.
  char* block = read_text_block(text.c_str());
  std::string result = block;
  heap_free(block);
  return result;
}

// The first '=' splits the line, and any later one belongs to the value. A line end closes a line
// and doesn't open another: "b\n" at the end of a text gives no empty line after b, while "\n"
// alone is one empty line.
TEST(ScriptLines, NamesValuesAndLineEnds) {
  struct Case {
    std::string script;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"A=b=c", {{"A", true, "b=c"}}},
      {"Path", {{"Path", false, ""}}},
      {"Path=", {{"Path", true, ""}}},
      {"Path = x", {{"Path ", true, " x"}}},  // nothing is trimmed
      {"=x", {{"", true, "x"}}},
      {"; note\nTitle=T", {{"; note", false, ""}, {"Title", true, "T"}}},
      {"a=1\r\nb=2\nc=3", {{"a", true, "1"}, {"b", true, "2"}, {"c", true, "3"}}},
      {"a\n\nb\n", {{"a", false, ""}, {"", false, ""}, {"b", false, ""}}},
      {"a\r", {{"a", false, ""}}},              // a lone CR at the end ends the text
      {"a\rxb\r\nc", {{"a", false, ""}, {"b", false, ""}, {"c", false, ""}}},  // CR takes one more
      {"\n", {{"", false, ""}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.script), c.lines) << c.script;
}

// A null value buffer turns off both the split and the expansion, and the whole line lands in the
// name. The flag starts as true to show that it is written even then; a null flag pointer is
// allowed.
TEST(ScriptLines, WithoutValueBufferTheEqualsSignIsText) {
  set_variable("TUV_SCRIPT_TEST", "abc");
  const char script[] = "A=%TUV_SCRIPT_TEST%\nB";
  char name[SCRIPT_LINE_BUFFER];
  bool has_value = true;
  const char* next = read_script_line(script, name, nullptr, &has_value);
  EXPECT_STREQ(name, "A=%TUV_SCRIPT_TEST%");
  EXPECT_FALSE(has_value);
  ASSERT_EQ(next, std::strchr(script, '\n') + 1);
  const char* end = read_script_line(next, name, nullptr, nullptr);
  EXPECT_STREQ(name, "B");
  // After the last line the result points at the text's NUL, not null. Only the following call
  // returns null, so a caller can still tell the last line from the end.
  ASSERT_EQ(end, next + 1);
  EXPECT_EQ(read_script_line(end, name, nullptr, nullptr), nullptr);
  EXPECT_EQ(read_script_line(nullptr, name, nullptr, &has_value), nullptr);
}

// An unknown variable and a '%' without a partner stay as written, so a value such as 100% needs
// no escaping.
TEST(ScriptLines, ValuesAreExpandedNamesAreNot) {
  set_variable("TUV_SCRIPT_TEST", "abc");
  const std::vector<Line> expected = {
      {"Path", true, "abc\\x"},
      {"%TUV_SCRIPT_TEST%", true, "abc"},
      {"U", true, "%TUV_NO_SUCH_VARIABLE%"},
      {"P", true, "100%"},
      {"Q", true, "a%TUV_SCRIPT_TEST"},
  };
  EXPECT_EQ(read_all("Path=%TUV_SCRIPT_TEST%\\x\n"
                     "%TUV_SCRIPT_TEST%=%TUV_SCRIPT_TEST%\n"
                     "U=%TUV_NO_SUCH_VARIABLE%\n"
                     "P=100%\n"
                     "Q=a%TUV_SCRIPT_TEST"),
            expected);
}

TEST(ScriptLines, OverlongLinesAndExpansionsAreCut) {
  // The '=' lies beyond the first 4095 characters: it is cut away with the rest.
  std::string script = std::string(5000, 'n') + "=v\nN=" + std::string(5000, 'v') + "\nTitle=t";
  std::vector<Line> lines = read_all(script);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (Line{std::string(4095, 'n'), false, ""}));
  EXPECT_EQ(lines[1], (Line{"N", true, std::string(4093, 'v')}));
  EXPECT_EQ(lines[2], (Line{"Title", true, "t"}));

  set_variable("TUV_SCRIPT_LONG", std::string(3000, 'e'));
  // This raw line is far below the limit. It is the expanded value, 6001 characters, that has to
  // be cut a second time.
  lines = read_all("N=%TUV_SCRIPT_LONG%%TUV_SCRIPT_LONG%x");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value, std::string(4095, 'e'));
}

TEST(ScriptFields, QuotesCommasAndBlanks) {
  struct Case {
    std::string value;
    std::vector<std::string> fields;  // the rest are empty
  };
  const Case cases[] = {
      {"a, \"b,c\",  d", {"a", "b,c", "d"}},
      {"\"word\"", {"word"}},
      {"\"\"", {""}},
      {"\"\",x", {"", "x"}},
      {"a\"\"b", {"a\"b"}},         // a doubled quote inside a field
      {"\"a\"\"b\",c", {"a\"b", "c"}},  // and inside quotes
      {"\"\"a", {"\"a"}},           // at the start but not alone
      {"\"a", {"\"a"}},             // a lone quote is text
      {"x,\"y", {"x", "\"y"}},
      {" a , b", {" a ", "b"}},     // blanks go only after a comma
      {"a,\t \tb", {"a", "b"}},
      {"a,", {"a", ""}},
      {"1,2,3,4,5,6,7", {"1", "2", "3", "4", "5", "6"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = c.fields;
    // Fields that the value doesn't supply must come out empty, and a seventh is dropped, so the
    // result has SCRIPT_PARAMS entries in each case.
    expected.resize(SCRIPT_PARAMS);
    EXPECT_EQ(fields_of(c.value), expected) << c.value;
  }
}

// As with lines, the last field returns a pointer to the NUL and the next call returns null. That
// call also empties the field, so no text of the previous one remains in it.
TEST(ScriptFields, EndOfFieldsAndOverlongField) {
  char field[SCRIPT_LINE_BUFFER];
  const char value[] = "a";
  const char* next = next_parameter(value, field);
  EXPECT_STREQ(field, "a");
  ASSERT_EQ(next, value + 1);
  EXPECT_EQ(next_parameter(next, field), nullptr);
  EXPECT_STREQ(field, "");
  EXPECT_EQ(next_parameter(nullptr, field), nullptr);

  std::string long_value = std::string(9000, 'f') + ",g";
  // Only the copy is cut: the scan still runs to the comma behind all 9000 characters, so the next
  // field starts in the right place.
  next = next_parameter(long_value.c_str(), field);
  EXPECT_EQ(std::string(field), std::string(4095, 'f'));
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next, "g");
}

// Lines starting with '{' are dropped only until the first other line, so "{\n{\na" gives just a,
// while a later "{y" is text. Each kept line ends in CR LF, whatever ended it in the script.
TEST(ScriptBlocks, CollectedLines) {
  struct Case {
    std::string text;
    std::string block;
  };
  const Case cases[] = {
      {"{\na  \nb\n}\nTitle=x", "a\r\nb\r\n"},  // trailing blanks go
      {"a\nb", "a\r\nb\r\n"},                    // no brace: up to the end
      {"a\n}x\nb", "a\r\n"},                     // any line starting with '}'
      {"a } b\n}", "a } b\r\n"},
      {"{x\nb\n{y\n}", "b\r\n{y\r\n"},           // only a leading '{' line is skipped
      {"{\n{\na", "a\r\n"},
      {"a\n\nb\n}", "a\r\n\r\nb\r\n"},
      {"   \nb", "\r\nb\r\n"},
      {"v=%TUV_SCRIPT_TEST%\n}", "v=%TUV_SCRIPT_TEST%\r\n"},  // no splitting, no expansion
      {"a\r\n\tb \t \r\n}", "a\r\n\tb \t\r\n"},  // only blanks are removed
      {"}", ""},
      {"", ""},
  };
  // The variable has to exist, or the row that expects its name unexpanded would prove nothing.
  set_variable("TUV_SCRIPT_TEST", "abc");
  for (const Case& c : cases) EXPECT_EQ(block_of(c.text), c.block) << c.text;
}

TEST(ScriptBlocks, OverlongBlockIsCutAtItsLimit) {
  // Each line has its own letter, so the check can tell which one was cut: the seventeenth, made
  // of 'q'.
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(4000, 'a' + i) + "\n";
  std::string block = block_of(text);
  // 16 whole lines of 4002 characters, then the part of the next that fits.
  ASSERT_EQ(block.size(), 65535u);
  // 16 * 4002 is 64032, which leaves 1503 of the 65535 characters. Two go to the line end, so even
  // the cut line is closed with CR LF and 1501 letters remain.
  EXPECT_EQ(block.substr(16 * 4002), std::string(1501, 'a' + 16) + "\r\n");
}

// Escapes are read from left to right, and a doubled backslash is used up as a pair: the 'n'
// behind it stays a letter. A single backslash before any other character or at the end is kept,
// so plain paths survive.
TEST(ScriptQuestion, Escapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Go on?\\nNow", "Go on?\nNow"},
      {"a\\\\nb", "a\\nb"},
      {"C:\\x\\", "C:\\x\\"},
      {"\\\\\\\\", "\\\\"},
      {"\\n\\n", "\n\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.first;
    unescape_question(text.data());
    // The text shrinks in place but the string keeps its old size, so it is compared only up to
    // the NUL.
    EXPECT_EQ(text.c_str(), c.second) << c.first;
  }
}

// Installs a double-byte table with lead byte 0x81 and puts the process's
// own back afterwards.
class DoubleByteCodePage {
public:
  DoubleByteCodePage() : saved_multi_(multi_byte_code_page) {
    // The table must be copied before set_lead_bytes replaces it; the multi-byte flag was already
    // saved in the initialiser.
    std::memcpy(saved_, lead_byte_table, sizeof(saved_));
    bool table[256] = {};
    table[0x81] = true;
    set_lead_bytes(table, true);
  }
  // Runs on every way out of the test, so a failed check can't leave the double-byte table to
  // later tests.
  ~DoubleByteCodePage() { set_lead_bytes(saved_, saved_multi_); }

private:
  bool saved_[256];
  bool saved_multi_;
};

// The first backslash is the second half of the character that 0x81 begins, so the 'n' after it is
// plain text. Only the second backslash starts an escape: 81 5C 6E 5C 6E becomes 81 5C 6E 0A.
TEST(ScriptQuestion, TrailByteBackslashEscapesNothing) {
  DoubleByteCodePage code_page;
  std::string text = "\x81\\n\\n";
  unescape_question(text.data());
  EXPECT_EQ(std::string(text.c_str()), "\x81\\n\n");
}

// A command's number is also its place in the table, and the names are looked up in both
// directions. A new command therefore needs a row here at its own position.
TEST(ScriptCommands, TableOrderAndNames) {
  const std::pair<const char*, ScriptCommandIndex> cases[] = {
      {"Delete", COMMAND_DELETE},     {"Text", COMMAND_TEXT},         {"Title", COMMAND_TITLE},
      {"Path", COMMAND_PATH},         {"Silent", COMMAND_SILENT},     {"Overwrite", COMMAND_OVERWRITE},
      {"Setup", COMMAND_SETUP},       {"TempMode", COMMAND_TEMPMODE}, {"License", COMMAND_LICENSE},
      {"Presetup", COMMAND_PRESETUP}, {"ExtSign", COMMAND_EXTSIGN},   {"Shortcut", COMMAND_SHORTCUT},
      {"SavePath", COMMAND_SAVEPATH},
  };
  static_assert(sizeof(cases) / sizeof(cases[0]) == COMMAND_COUNT, "every command");
  for (const auto& c : cases) {
    // Taking the row's index from its address works only because the loop variable is a reference
    // into the array.
    EXPECT_EQ(c.second, static_cast<int>(&c - cases));
    EXPECT_EQ(find_script_command(c.first), c.second) << c.first;
    EXPECT_STREQ(script_command_name(c.second), c.first);
  }
  const std::pair<const char*, ScriptCommandIndex> spellings[] = {
      {"delete", COMMAND_DELETE}, {"SAVEPATH", COMMAND_SAVEPATH}, {"tEMPmODE", COMMAND_TEMPMODE},
      {"Path ", COMMAND_NONE},    {" Path", COMMAND_NONE},        {"Paths", COMMAND_NONE},
      {"Pat", COMMAND_NONE},      {"", COMMAND_NONE},             {"; Text", COMMAND_NONE},
  };
  // Upper and lower case are equal, but the whole name has to match and blanks count. Since the
  // line parser trims nothing, "Path = x" yields the name "Path " and is no command.
  for (const auto& c : spellings) EXPECT_EQ(find_script_command(c.first), c.second) << c.first;
  // Both ends outside the table give an empty string, not null, so the result can be used as text
  // without a check.
  EXPECT_STREQ(script_command_name(COMMAND_NONE), "");
  EXPECT_STREQ(script_command_name(COMMAND_COUNT), "");
}

}  // namespace

namespace {

// A Delete mask acts inside the destination only: each case, whether it is
// accepted there.
TEST(DeleteMasks, StayInsideTheDestination) {
  const std::pair<const char*, bool> cases[] = {
      {"*.old", true},
      {"cache", true},
      {"sub\\*.txt", true},
      {"sub/deeper/*", true},
      {"sub\\..\\other.txt", true},  // climbs back into the destination only
      {".\\*.tmp", true},
      {"sub\\\\x", true},
      {"...name", true},  // dots with a name are a name
      {"", false},
      {"..", false},
      {"..\\outside\\*.txt", false},
      {"../outside/*.txt", false},
      {"sub\\..\\..\\outside\\*.txt", false},
      {"sub/../../x", false},
      {"sub\\..", false},  // the destination itself
      {".", false},
      {"...\\x", false},  // read as the parent by some systems
      {".. \\x", false},  // trailing blanks are dropped
      {". .\\x", false},
      {"\\Windows\\*.dll", false},
      {"/etc", false},
      {"\\\\server\\share\\x", false},
      {"\\\\?\\C:\\x", false},
      {"C:\\Windows\\*.*", false},
      {"C:x", false},
      {"Z:/tmp/x", false},
      {"file.txt:stream", false},
  };
  for (const auto& c : cases) EXPECT_EQ(delete_mask_stays_inside(c.first), c.second) << c.first;
}

// A '\' that is the second byte of a double-byte character separates nothing:
// "\x81\\.." is one name, not a name and "..", so the ".." after it comes
// back to the destination.
TEST(DeleteMasks, TrailByteIsNoSeparator) {
  EXPECT_FALSE(delete_mask_stays_inside("\x81\\..\\..\\x"));
  DoubleByteCodePage code_page;
  EXPECT_TRUE(delete_mask_stays_inside("\x81\\..\\..\\x"));
  EXPECT_FALSE(delete_mask_stays_inside("\x81\\..\\..\\..\\x"));
}

}  // namespace
