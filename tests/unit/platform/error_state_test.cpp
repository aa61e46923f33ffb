// Exit codes, the error functions and the orderly fatal exit.
#include <gtest/gtest.h>

#include "platform/error_state.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "support/test_host.h"

namespace {

int combined(std::initializer_list<int> codes) {
  reset_error_state();
  for (int code : codes) set_exit_code(code);
  return g_error_state.exit_code;
}

}  // namespace

TEST(ErrorState, CombinationRule) {
  struct {
    std::initializer_list<int> codes;
    int expected;
  } cases[] = {
      {{}, 0},
      {{EXIT_FATAL, EXIT_WARNING}, 2},      // warning after fatal
      {{EXIT_WARNING, EXIT_FATAL}, 2},      // fatal after warning
      {{EXIT_CRC, EXIT_WARNING}, 3},        // warning after CRC
      {{EXIT_CRC, EXIT_FATAL}, 3},          // fatal after CRC
      {{EXIT_WARNING, EXIT_USER_BREAK}, 1}, // break after warning
      {{EXIT_USER_BREAK, EXIT_FATAL}, 255}, // fatal does not replace a break
      {{EXIT_USER_BREAK, EXIT_WRITE}, 5},
      {{EXIT_CRC, EXIT_CREATE}, 9},         // create after CRC
      {{EXIT_CREATE, EXIT_CRC}, 3},         // CRC after create
      {{EXIT_MEMORY, 42}, 42},              // unknown codes replace as well
  };
  for (auto& c : cases) EXPECT_EQ(combined(c.codes), c.expected);
}

TEST(ErrorState, ResetStartsANewRunAtSuccess) {
  reset_error_state();
  set_exit_code(EXIT_CRC);
  set_exit_code(EXIT_WARNING);
  EXPECT_EQ(g_error_state.exit_code, 3);
  reset_error_state();
  set_exit_code(EXIT_WARNING);
  EXPECT_EQ(g_error_state.exit_code, 1);  // a warning again takes the empty slot
}

TEST(ErrorFunctions, OpenErrorLogsAndLeavesTheCode) {
  reset_test_host();
  reset_error_state();
  open_error("a.txt");
  EXPECT_EQ(g_error_state.exit_code, 0);
  ASSERT_EQ(test_host().errors().size(), 1u);
  EXPECT_EQ(test_host().errors()[0], "Cannot open a.txt");
}

TEST(ErrorFunctions, CreateErrorRecordsNineAndLogs) {
  reset_test_host();
  reset_error_state();
  set_exit_code(EXIT_CRC);
  create_error("dir\\b.txt");
  EXPECT_EQ(g_error_state.exit_code, 9);
  EXPECT_EQ(test_host().errors(), std::vector<std::string>{"Cannot create dir\\b.txt"});
}

TEST(ErrorFunctions, NothingIsLoggedAfterACancelButTheCodeCounts) {
  reset_test_host();
  reset_error_state();
  test_host().cancelled = true;
  create_error("x");
  EXPECT_TRUE(test_host().lines.empty());
  EXPECT_EQ(g_error_state.exit_code, 9);
}

TEST(ErrorFunctions, WritePromptShowsTheFormattedTextAndTakesTheAnswer) {
  reset_test_host();
  test_host().retry_answers = {true, false};
  EXPECT_TRUE(write_error_prompt("out.bin"));
  EXPECT_FALSE(write_error_prompt("out.bin"));
  EXPECT_FALSE(write_error_prompt("out.bin"));  // no answer: Cancel
  EXPECT_EQ(test_host().retry_prompts, 3);
  EXPECT_EQ(test_host().lines[0].text,
            "prompt: Write error in the file out.bin. Probably the disk is full");
}

// The fatal functions end the process with their own code, after the host's
// fatal-stop handling, whatever the combined code.
using FatalDeathTest = ::testing::Test;

TEST(FatalDeathTest, FatalExitEndsWithTheGivenCodeNotTheCombinedOne) {
  EXPECT_EXIT(
      {
        reset_error_state();
        set_exit_code(EXIT_CRC);
        fatal_exit(EXIT_FATAL);
      },
      ::testing::ExitedWithCode(2), "");
}

TEST(FatalDeathTest, EachFatalErrorEndsWithItsCode) {
  EXPECT_EXIT(read_error("r"), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(write_error("w"), ::testing::ExitedWithCode(5), "");
  // Every fatal error says what failed, and on which file.
  EXPECT_EXIT(seek_error("s.bin"), ::testing::ExitedWithCode(2), "Seek error in the file s.bin");
  EXPECT_EXIT(close_error("c"), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(memory_error(), ::testing::ExitedWithCode(8), "");
  EXPECT_EXIT(
      {
        reset_error_state();
        set_exit_code(EXIT_WARNING);
        user_break();
      },
      ::testing::ExitedWithCode(255), "");
}

TEST(FatalDeathTest, FatalStopHandlingRunsBeforeTheEnd) {
  // The recording host announces its fatal-stop handling on standard error.
  EXPECT_EXIT(fatal_exit(EXIT_FATAL), ::testing::ExitedWithCode(2), "fatal stop handling");
  EXPECT_EXIT(memory_error(), ::testing::ExitedWithCode(8), "Not enough memory");
}
