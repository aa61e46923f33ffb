// Expansion of %NAME% references: known names, references left as written,
// and results cut to the destination's capacity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/environment.h"

namespace {

// Checks expand_environment against real variables in the process environment, comparing both the
// text it writes and the length it returns with expected results. The setter hides the platform
// difference and replaces a value left by an earlier test. Both tests share that environment, so
// each sets the variables it uses, while TUV_ENV_NOT_SET must be absent from it.
void set_variable(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
#else
  setenv(name, value, 1);
#endif
}

TEST(Environment, ReferencesAreReplacedOrKept) {
  set_variable("TUV_ENV_A", "alpha");
  // Set but empty is not the same as unset: this reference vanishes, while an unset name stays as
  // written.
  set_variable("TUV_ENV_EMPTY", "");
  const std::pair<const char*, const char*> cases[] = {
      {"%TUV_ENV_A%", "alpha"},
      {"x%TUV_ENV_A%y%TUV_ENV_A%", "xalphayalpha"},
      {"[%TUV_ENV_EMPTY%]", "[]"},
      {"%TUV_ENV_NOT_SET%", "%TUV_ENV_NOT_SET%"},
      {"%TUV_ENV_NOT_SET%-%TUV_ENV_A%", "%TUV_ENV_NOT_SET%-alpha"},
      {"100%", "100%"},
      {"%TUV_ENV_A", "%TUV_ENV_A"},
      {"a%%b", "a%%b"},
      {"no references", "no references"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char dest[256];
    int length = expand_environment(c.first, dest, sizeof(dest));
    EXPECT_STREQ(dest, c.second) << c.first;
    EXPECT_EQ(length, static_cast<int>(std::string(c.second).size())) << c.first;
  }
}

TEST(Environment, ResultsAreCutToTheCapacity) {
  set_variable("TUV_ENV_A", "alpha");
  const struct {
    const char* source;
    // Counts the terminator: 8 leaves room for seven characters, "alpha" and then "al".
    int capacity;
    const char* expected;
  } cases[] = {
      {"%TUV_ENV_A%%TUV_ENV_A%", 8, "alphaal"},
      {"%TUV_ENV_A%", 6, "alpha"},
      {"%TUV_ENV_A%", 5, "alph"},
      {"abc%TUV_ENV_NOT_SET%", 6, "abc%T"},
      {"abc", 1, ""},
  };
  for (const auto& c : cases) {
    // Eight guard bytes follow the capacity, so a write past it changes a '#'.
    std::string dest(c.capacity + 8, '#');
    int length = expand_environment(c.source, dest.data(), c.capacity);
    EXPECT_STREQ(dest.c_str(), c.expected) << c.source << " into " << c.capacity;
    EXPECT_EQ(length, static_cast<int>(std::string(c.expected).size()));
    EXPECT_EQ(dest.substr(c.capacity), std::string(8, '#')) << "written past the capacity";
  }

  // One value longer than the whole destination: 4095 characters and the terminator fill it.
  std::string huge(20000, 'h');
  set_variable("TUV_ENV_HUGE", huge.c_str());
  std::string dest(4096 + 8, '#');
  EXPECT_EQ(expand_environment("%TUV_ENV_HUGE%", dest.data(), 4096), 4095);
  EXPECT_EQ(std::string(dest.c_str()), huge.substr(0, 4095));
  EXPECT_EQ(dest.substr(4096), std::string(8, '#'));
}

}  // namespace
