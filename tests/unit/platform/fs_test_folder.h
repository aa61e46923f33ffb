// A fresh folder for each file-system test, made the current folder while the
// test runs, with the test host, the error state and the open-file registry
// clean at the start.
//
// Death-test children on Windows run the test again from the start in a new
// process. They find the parent's folder in the environment and work there, so
// that the parent can look at what the child left behind before it died.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform/error_state.h"
#include "platform/file.h"
#include "support/test_host.h"

class TempFolderTest : public ::testing::Test {
protected:
  static constexpr const char* FOLDER_VARIABLE = "TUV_PLATFORM_TEST_FOLDER";

  void SetUp() override {
    reset_test_host();
    reset_error_state();
    for (FileHandle*& slot : open_file_registry) {
      EXPECT_EQ(slot, nullptr) << "an earlier test left a file registered";
      slot = nullptr;
    }
    previous_ = std::filesystem::current_path();
    if (const char* inherited = std::getenv(FOLDER_VARIABLE); inherited && *inherited) {
      folder_ = std::filesystem::u8path(inherited);
    } else {
      const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
      auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      std::string leaf = std::string("tuv-") + info->test_suite_name() + "-" + info->name() + "-" +
                         std::to_string(process_id()) + "-" + std::to_string(stamp);
      for (char& c : leaf)
        if (c == '/') c = '_';  // parameterised names
      folder_ = std::filesystem::temp_directory_path() / leaf;
      std::filesystem::create_directories(folder_);
      owned_ = true;
      set_variable(folder_.u8string());
    }
    std::filesystem::current_path(folder_);
  }

  void TearDown() override {
    for (FileHandle*& slot : open_file_registry) {
      EXPECT_EQ(slot, nullptr) << "the test left a file registered";
      slot = nullptr;
    }
    std::filesystem::current_path(previous_);
    if (owned_) {
      set_variable("");
      remove_tree(folder_);
    }
  }

  // Files and folders left read-only must not keep the folder from going.
  static void remove_tree(const std::filesystem::path& root) {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(root, ignored);
  }

  static void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The engine's form of a relative path: '\' separators.
  static std::string engine_path(std::string path) {
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }

  std::filesystem::path folder_;

private:
  static long process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
  }

  static void set_variable(const std::string& value) {
#ifdef _WIN32
    _putenv_s(FOLDER_VARIABLE, value.c_str());
#else
    if (value.empty())
      unsetenv(FOLDER_VARIABLE);
    else
      setenv(FOLDER_VARIABLE, value.c_str(), 1);
#endif
  }

  std::filesystem::path previous_;
  bool owned_ = false;
};
