// A fresh area for each extraction test: the archive lies at the top, the
// destination three folders below it (made the current folder, as the shell
// does), so that a name that climbs out of the destination lands inside the
// area where the test can see it. Snapshots of the whole area tell what an
// extraction created or changed.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "extract/extractor.h"
#include "extract/options.h"
#include "platform/error_state.h"
#include "platform/fs.h"
#include "support/test_host.h"
#include "unit/platform/fs_test_folder.h"

class ExtractFixture : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    dest_ = folder_ / "outer" / "middle" / "dest";
    std::filesystem::create_directories(dest_);
    std::filesystem::current_path(dest_);
  }

  // An empty destination again (made current anew: the old folder is gone),
  // with the host and the error state clean.
  void fresh_dest() {
    reset_test_host();
    overwrite_ = OVERWRITE_ASK;
    reset_error_state();
    std::filesystem::current_path(folder_);
    remove_tree(dest_);
    std::filesystem::create_directories(dest_);
    std::filesystem::current_path(dest_);
  }

  // The archive at the top of the area, in the engine's form of a name.
  std::string write_archive(const std::string& bytes, const std::string& leaf = "a.tuv") {
    write_file(folder_ / leaf, bytes);
    return native(folder_ / leaf);
  }

  static std::string native(const std::filesystem::path& path) {
    std::string s = path.u8string();
#ifdef _WIN32
    for (char& c : s)
      if (c == '/') c = '\\';
#endif
    return s;
  }

  // One run as the shell makes it: every entry selected, security restored,
  // existing files treated as overwrite_ says.
  int extract(const std::string& archive, const char* password = nullptr,
              bool restore_security = true) {
    ExtractOptions options;
    options.archive_names.add(archive.c_str());
    options.file_masks.add("*");
    options.restore_security = restore_security;
    options.overwrite = overwrite_;
    if (password) text_copy_bounded(options.password, password, sizeof options.password);
    Extractor extractor;
    Status status = extractor.extract_all(options);
    if (status_is_error(status)) return test_host_end_stopped_run(status);
    return g_error_state.exit_code;
  }

  std::string dest_file(const std::string& relative) { return read_file(dest_ / relative); }
  bool in_dest(const std::string& relative) {
    std::error_code ignored;
    return std::filesystem::exists(dest_ / std::filesystem::u8path(relative), ignored);
  }

  // Every entry of the area with what can change about it: kind, size, write
  // time and permissions.
  struct EntryState {
    bool directory;
    uintmax_t size;
    std::filesystem::file_time_type time;
    std::filesystem::perms perms;
    bool operator==(const EntryState& o) const {
      return directory == o.directory && size == o.size && time == o.time && perms == o.perms;
    }
  };
  using Snapshot = std::map<std::string, EntryState>;

  Snapshot snapshot() const {
    Snapshot result;
    std::error_code ec;
    auto add = [&](const std::filesystem::path& p) {
      std::filesystem::file_status status = std::filesystem::symlink_status(p, ec);
      EntryState state{};
      state.directory = std::filesystem::is_directory(status);
      state.size = state.directory ? 0 : std::filesystem::file_size(p, ec);
      state.time = std::filesystem::last_write_time(p, ec);
      state.perms = status.permissions();
      result[std::filesystem::relative(p, folder_).generic_u8string()] = state;
    };
    add(folder_);
    for (auto it = std::filesystem::recursive_directory_iterator(folder_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      add(it->path());
    return result;
  }

  // What appeared or changed between two snapshots outside the destination.
  // The destination's own write time changes with every entry made in it;
  // its permissions are compared.
  static std::vector<std::string> changes_outside_dest(const Snapshot& before,
                                                        const Snapshot& after) {
    std::vector<std::string> changed;
    const std::string inside = "outer/middle/dest/";
    for (const auto& [name, state] : after) {
      if (name.rfind(inside, 0) == 0) continue;
      auto old = before.find(name);
      if (name + "/" == inside) {
        if (old == before.end() || old->second.perms != state.perms)
          changed.push_back("changed: " + name);
        continue;
      }
      if (old == before.end())
        changed.push_back("new: " + name);
      else if (!(old->second == state))
        changed.push_back("changed: " + name);
    }
    for (const auto& [name, state] : before)
      if (!after.count(name)) changed.push_back("gone: " + name);
    return changed;
  }

  // Entries created inside the destination, relative to it.
  std::vector<std::string> dest_listing() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dest_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      names.push_back(std::filesystem::relative(it->path(), dest_).generic_u8string());
    return names;
  }

  std::vector<std::string> sorted_listing() const {
    std::vector<std::string> names = dest_listing();
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> log_texts() const {
    std::vector<std::string> texts;
    for (const TestHost::Line& line : test_host().lines) texts.push_back(line.text);
    return texts;
  }

  std::filesystem::path dest_;
  OverwritePolicy overwrite_ = OVERWRITE_ASK;  // of the runs of extract
};
