// The commands of the tuv tool and the small argument reader they share.
#pragma once
#include <stdint.h>
#include <optional>
#include <string>
#include <vector>

#include "tools/tuv/console_host.h"
#include "tools/tuv/tree_walk.h"

// Arguments after the command word: switches (with their values) and the
// remaining words in order.
struct Arguments {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> switches;  // name, value ("" for flags)

  bool has(const std::string& name) const;
  std::string value(const std::string& name, const std::string& fallback = "") const;
  // Every value of a switch that may be given more than once, in order.
  std::vector<std::string> values(const std::string& name) const;
};

// A name or mask as the user typed it ('/' or '\\' between folders) in the
// form archives store names in ('\\').
std::string stored_form(const std::string& name);

// A name the tool holds in UTF-8 (as the command line gave it) in the forms
// the engine takes: on Windows the ANSI form and the UTF-16 form, which the
// engine prefers, so that names outside the ANSI code page arrive whole;
// elsewhere the UTF-8 form alone.
struct EngineName {
  std::string narrow;
  std::u16string wide;
  // False when the narrow form lost characters (they became '?').
  bool narrow_exact = true;
  const char16_t* wide_or_null() const { return wide.empty() ? nullptr : wide.c_str(); }
};
EngineName engine_name(const std::string& utf8);

// Splits argv into words and switches. value_switches lists the switches that
// take a value (given as "-x VALUE", "--long VALUE" or "--long=VALUE"). False
// with a message in *error on an unknown switch or a missing value.
bool parse_arguments(int argc, char** argv, const std::vector<std::string>& flag_switches,
                     const std::vector<std::string>& value_switches, Arguments* out, std::string* error);

// What tuv a and tuv sfx write: an archive of the paths, with an optional
// comment, behind optional bytes (the module of a self-extractor).
struct ArchiveJob {
  std::string archive;
  std::vector<std::string> paths;
  std::vector<uint8_t> prefix;
  bool has_comment = false;
  std::string comment;
  // The paths walked already (tuv sfx checks its script against them), so
  // that the tree is not read twice; none: write_archive walks them.
  std::optional<WalkResult> walk;
};
// The switches of the archive options (level, solid, password, volumes...).
const std::vector<std::string>& archive_flag_switches();
const std::vector<std::string>& archive_value_switches();
// Writes the archive with the options in args; the result is the exit code.
int write_archive(const char* command, const Arguments& args, const ArchiveJob& job);
// The paths walked as the archive options in args say (recursion, links).
WalkResult walk_archive_paths(const std::vector<std::string>& paths, const Arguments& args);
// The names the walk's items are stored under, with '/' separators.
std::vector<std::string> stored_names(const WalkResult& walk);
bool read_whole_file(const std::string& name, std::string* text);
// The line for a named file that holds no archive (an empty one says so);
// path finds the file from the current folder.
void report_not_archive(const char* command, const std::string& name, const std::string& path);

int command_add(int argc, char** argv);
int command_sfx(int argc, char** argv);
// tuv --version: the tool's version and the module's path, version and size.
int command_version(int argc, char** argv);
int command_list(int argc, char** argv);
int command_extract(int argc, char** argv, bool test_only);

