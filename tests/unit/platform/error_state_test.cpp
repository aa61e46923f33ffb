// Exit codes, the error functions, the end of a stopped run and the fatal exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/error_state.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/status.h"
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

// The error functions of the file layer and of memory log their message and
// return their status; the process goes on, and nothing is recorded until the
// host ends the stopped run.
TEST(ErrorFunctions, EachLogsItsMessageAndReturnsItsStatus) {
  struct {
    Status (*report)(const char*);
    Status status;
    const char* line;
    int recorded;  // the run's code: a failure that stops the run is recorded at its end
  } cases[] = {
      {read_error, STATUS_FATAL, "Read error in the file r.bin", 0},
      {write_error, STATUS_WRITE, "Write error in the file w.bin. Probably the disk is full", 0},
      // Every failure says what failed, and on which file.
      {seek_error, STATUS_FATAL, "Seek error in the file s.bin", 0},
      // A file that was only read may fail to close without stopping the run,
      // which must not end with 0 after it.
      {close_error, STATUS_FATAL, "File close error", EXIT_FATAL},
      {[](const char*) { return out_of_memory(); }, STATUS_MEMORY, "Not enough memory", 0},
  };
  const char* names[] = {"r.bin", "w.bin", "s.bin", "c.bin", ""};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    reset_test_host();
    reset_error_state();
    EXPECT_EQ(cases[i].report(names[i]), cases[i].status) << cases[i].line;
    EXPECT_EQ(test_host().errors(), std::vector<std::string>{cases[i].line});
    EXPECT_EQ(g_error_state.exit_code, cases[i].recorded) << cases[i].line;
  }
  // Memory is said even after a cancel; the others are not.
  reset_test_host();
  test_host().cancelled = true;
  EXPECT_EQ(read_error("r.bin"), STATUS_FATAL);
  EXPECT_EQ(out_of_memory(), STATUS_MEMORY);
  EXPECT_EQ(test_host().errors(), std::vector<std::string>{"Not enough memory"});
}

// The host's end of a stopped run: the failure's own code (not the combined
// one) is what the process ends with, the combined one is recorded, and the
// unfinished files this process created are gone while opened ones stay.
TEST(ErrorFunctions, StoppedRunEndsWithItsOwnCodeAndDropsUnfinishedFiles) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "tuv_stopped_run_test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string kept = (folder / "kept.bin").string(), unfinished = (folder / "half.bin").string();
  std::FILE* existing = std::fopen(kept.c_str(), "wb");
  ASSERT_NE(existing, nullptr);
  std::fclose(existing);
  reset_test_host();
  reset_error_state();
  set_exit_code(EXIT_CRC);
  {
    FileHandle input, output;
    ASSERT_TRUE(input.open(kept.c_str(), nullptr));
    ASSERT_TRUE(output.create(unfinished.c_str(), nullptr));
    EXPECT_EQ(close_stopped_run(STATUS_FATAL), EXIT_FATAL);
    EXPECT_EQ(g_error_state.exit_code, EXIT_CRC);  // a CRC error outranks a fatal one
    EXPECT_EQ(input.handle, INVALID_FILE_HANDLE);
    EXPECT_EQ(output.handle, INVALID_FILE_HANDLE);
  }
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(unfinished));
  EXPECT_EQ(close_stopped_run(STATUS_WRITE), EXIT_WRITE);
  EXPECT_EQ(g_error_state.exit_code, EXIT_WRITE);
  fs::remove_all(folder);
}

TEST(FatalDeathTest, TheTwoPathsWithoutACallerEndWithTheirCode) {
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
