// Runs a test once on the hardware code paths (where the CPU has them) and once
// on the portable ones, so both are checked on one machine.
#pragma once
#include <gtest/gtest.h>

#include "crypt/cpu_features.h"

class CodePathTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override { crypt_force_portable(GetParam()); }
  void TearDown() override { crypt_force_portable(false); }
};

inline std::string code_path_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Portable" : "Hardware";
}

#define INSTANTIATE_CODE_PATHS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Paths, Suite, ::testing::Values(false, true), code_path_name)
