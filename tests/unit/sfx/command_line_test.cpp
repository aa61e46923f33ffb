// The module's command line: which tail is handed on to Setup programs and
// when the silent switch counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sfx/command_line.h"

namespace {

struct CommandLineCase {
  const char* line;
  bool silent;
  const char* switches;
};

TEST(CommandLine, TailAndSilentSwitch) {
  const CommandLineCase cases[] = {
      {"\"C:\\A B\\sfx.exe\" -s", true, " -s"},
      {"sfx.exe -S", true, " -S"},
      {"sfx.exe /s", true, " /s"},
      {"sfx.exe -s -x", true, " -s -x"},
      {"sfx.exe -x -s", true, " -x -s"},
      {"sfx.exe -silent", false, " -silent"},  // the s must end the switch
      {"sfx.exe /sx", false, " /sx"},
      {"sfx.exe x-s", false, " x-s"},           // '-' only after a blank
      {"sfx.exe a/s", true, " a/s"},            // '/' anywhere
      {"sfx.exe/s", true, "/s"},                // the tail starts at the '/'
      {"\"C:\\A B\\sfx.exe\"/s", true, "/s"},
      {"sfx.exe \"-s\"", false, " \"-s\""},     // inside quotes
      {"sfx.exe \"a /s b\"", false, " \"a /s b\""},
      {"sfx.exe \"a b\" -s", true, " \"a b\" -s"},  // quotes closed again
      {"sfx.exe \"x -s", false, " \"x -s"},     // an unclosed quote hides the rest
      {"sfx.exe -s\"", false, " -s\""},
      {"sfx.exe", false, ""},
      {"sfx.exe    ", false, ""},  // only blanks
      {"\"C:\\A B\\sfx.exe\"", false, ""},
      {"\"C:\\A B\\sfx.exe\"   ", false, ""},
      {"\"C:\\A B\\sfx.exe -s", false, ""},  // no closing quote: no switches at all
      {"", false, ""},
  };
  for (const CommandLineCase& c : cases) {
    char switches[1024];
    std::memset(switches, 'z', sizeof(switches));
    EXPECT_EQ(parse_command_line(c.line, switches), c.silent) << c.line;
    EXPECT_STREQ(switches, c.switches) << c.line;
  }
}

TEST(CommandLine, OverlongTailIsCutButItsSwitchStillCounts) {
  std::string line = "sfx.exe " + std::string(3000, 'a') + " -s";
  char switches[1024];
  EXPECT_TRUE(parse_command_line(line.c_str(), switches));
  EXPECT_EQ(std::strlen(switches), 1023u);
  EXPECT_EQ(std::string(switches), line.substr(7, 1023));
}

#ifndef _WIN32
TEST(CommandLine, OverlongTailIsNotCutInsideACharacter) {
  // Narrow text is UTF-8 here: " x" and 1200 two-byte characters.
  std::string line = "sfx.exe x";
  for (int i = 0; i < 1200; ++i) line += "\xC3\xA9";
  char switches[1024];
  EXPECT_FALSE(parse_command_line(line.c_str(), switches));
  EXPECT_EQ(std::strlen(switches), 1022u);
  EXPECT_EQ(std::string(switches), line.substr(7, 1022));
}
#endif

}  // namespace
