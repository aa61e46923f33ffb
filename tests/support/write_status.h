// Checks a writer call and shows its message when it failed:
// EXPECT_TRUE(written(writer.finish())).
#pragma once
#include <gtest/gtest.h>

#include "pack/write_status.h"

inline ::testing::AssertionResult written(const pack::WriteStatus& status) {
  if (status) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.message();
}
