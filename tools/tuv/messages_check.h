// Translation files of the module's texts: the template a translator fills
// in, and the check that turns a filled-in file into the message block that
// tuv sfx places in front of the archive.
#pragma once
#include <string>
#include <vector>

#include "tools/tuv/script_check.h"

// Every English text of the module, each as a line with its key, preceded by
// a comment that says where it appears; the direction and scale entries too.
std::string messages_template();

// Checks a translation file and, when it holds no error, builds the block
// (marker line, then one line per translation; comments left out). Problems
// carry their line numbers.
struct MessagesCheck {
  std::vector<ScriptProblem> problems;  // the block is not made
  std::vector<ScriptProblem> warnings;  // it is made all the same
  std::string block;
  int translations = 0;
};
MessagesCheck check_messages(const std::string& file);
