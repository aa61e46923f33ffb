// Checks a self-extractor script before it is packed: lines that are no
// command, commands that lack a value they need, and Setup, Presetup or
// Shortcut targets that are not among the archived names.
#pragma once
#include <string>
#include <vector>

struct ScriptProblem {
  int line;  // 1-based
  std::string message;
};

// archived: the stored names ('/' or '\' separators); nullptr skips the target check.
std::vector<ScriptProblem> check_script(const std::string& script, const std::vector<std::string>* archived);
