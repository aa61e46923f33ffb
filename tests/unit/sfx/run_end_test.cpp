// What follows the start dialog: the Setup programs run only after an
// extraction that logged no error and was not cancelled, and a run that goes on
// without ever having extracted (the dialog could not be created) ends as a
// fatal error instead of a success.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/error_state.h"
#include "sfx/sfx_settings.h"
#include "support/test_host.h"

namespace {

struct RunEnd {
  const char* name;
  RunState state;
  int error_count;
  bool extracted;
  INT_PTR result;  // what DialogBoxParamA returned
  bool setup_runs;
};

void set_run(const RunEnd& run) {
  reset_test_host();
  reset_error_state();
  g_sfx.state = run.state;
  g_sfx.error_count = run.error_count;
  g_sfx.extracted = run.extracted;
  g_sfx.main_window = nullptr;
}

}  // namespace

TEST(RunEnd, SetupRunsOnlyAfterAnExtractionWithoutErrorsOrCancel) {
  const RunEnd runs[] = {
      {"extracted without errors", STATE_RUNNING, 0, true, 1, true},
      {"license declined", STATE_CANCELLED, 0, false, 1, false},
      {"Cancel before Install", STATE_CLOSED, 0, false, 0, false},
      {"destination not accessible", STATE_RUNNING, 1, false, 0, false},
      {"extracted with errors, then closed", STATE_RUNNING, 2, true, 1, false},
      {"cancelled during extraction", STATE_CANCELLED, 0, true, 1, false},
  };
  for (const RunEnd& run : runs) {
    SCOPED_TRACE(run.name);
    set_run(run);
    EXPECT_EQ(setup_may_run(run.result), run.setup_runs);
    EXPECT_EQ(test_host().fatal_stops, 0);
    EXPECT_TRUE(test_host().lines.empty());
  }
  g_sfx = SfxSettings();
}

// The recording host writes the error lines logged so far to standard error,
// then its own mark, when the fatal exit calls it.
TEST(RunEndDeathTest, ADialogThatCouldNotBeCreatedIsAFatalError) {
  EXPECT_EXIT(
      {
        set_run({"", STATE_RUNNING, 0, false, -1, false});
        setup_may_run(-1);
      },
      ::testing::ExitedWithCode(EXIT_FATAL), "The installer window cannot be created\r?\nfatal stop handling");
  // Ended some other way with nothing extracted, and nobody cancelled: no
  // success either.
  EXPECT_EXIT(
      {
        set_run({"", STATE_RUNNING, 0, false, 1, false});
        setup_may_run(1);
      },
      ::testing::ExitedWithCode(EXIT_FATAL), "fatal stop handling");
}
#endif
