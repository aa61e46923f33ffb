// The commands of the tuv tool and the small argument reader they share.
#pragma once
#include <string>
#include <vector>

// Arguments after the command word: switches (with their values) and the
// remaining words in order.
struct Arguments {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> switches;  // name, value ("" for flags)

  bool has(const std::string& name) const;
  std::string value(const std::string& name, const std::string& fallback = "") const;
};

// Splits argv into words and switches. value_switches lists the switches that
// take a value (given as "-x VALUE", "--long VALUE" or "--long=VALUE"). False
// with a message in *error on an unknown switch or a missing value.
bool parse_arguments(int argc, char** argv, const std::vector<std::string>& flag_switches,
                     const std::vector<std::string>& value_switches, Arguments* out, std::string* error);

int command_add(int argc, char** argv);
int command_list(int argc, char** argv);
int command_extract(int argc, char** argv, bool test_only);

// Exit code for wrong usage of the tool itself.
constexpr int EXIT_USAGE = 7;
