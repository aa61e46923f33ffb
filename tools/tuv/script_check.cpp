// The script checker of tuv sfx. It cuts lines exactly as the module does and
// reports what the module would silently ignore or fail to start.
#include "tools/tuv/script_check.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

#include "sfx/script_parser.h"

namespace {

std::string lower_name(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

bool is_blank_line(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Targets that do not name a file below the destination are not checked:
// absolute paths, drive letters and environment references.
bool checkable_target(const std::string& target) {
  if (target.empty()) return false;
  if (target[0] == '\\' || target[0] == '/') return false;
  if (target.size() > 1 && target[1] == ':') return false;
  return target.find('%') == std::string::npos;
}

// The file part of a Setup or Presetup command, cut as the module cuts it: a
// quoted name up to its closing quote, else up to the first blank or '/'.
std::string setup_file(const std::string& command) {
  if (!command.empty() && command[0] == '"') {
    size_t end = command.find('"', 1);
    return command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  size_t end = command.find_first_of(" /");
  return command.substr(0, end);
}

// The module reads only the first character of an Overwrite value, and leaves
// the mode as it was when that is not 0, 1 or 2. Empty when the value is one
// of those the manual lists.
std::string overwrite_problem(const std::string& value) {
  if (value.empty() || value == "0" || value == "1" || value == "2") return "";
  static const char* const MEANING[] = {"0 (ask)", "1 (replace)", "2 (keep)"};
  if (value[0] >= '0' && value[0] <= '2')
    return "Overwrite='" + value + "' is read by its first character only: " + MEANING[value[0] - '0'];
  return "Overwrite='" + value + "' is not 0, 1 or 2: it is ignored, and existing files are handled as before";
}

// The module takes the first letter of a Shortcut's kind and puts the
// shortcut on the desktop for any letter but P, S and T. A word is read by
// its first letter too: "Startup" is the Start menu. Empty when the kind
// says what it gives.
std::string shortcut_kind_problem(const std::string& kind) {
  struct Place {
    char letter;
    const char* word;  // what the letter rightly abbreviates, in lower case
    const char* shown;
  };
  static const Place PLACES[] = {{'D', "desktop", "the desktop"},
                                 {'P', "programs", "the Start menu's Programs"},
                                 {'S', "start menu", "the Start menu (T is Startup)"},
                                 {'T', "startup", "the Startup folder"}};
  if (kind.empty()) return "";
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
  for (const Place& place : PLACES) {
    if (place.letter != letter) continue;
    std::string word = kind;
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word.size() == 1 || std::string(place.word).compare(0, word.size(), word) == 0) return "";
    return "Shortcut kind '" + kind + "' is read by its first letter: " + letter + ", " + place.shown;
  }
  return "Shortcut kind '" + kind + "' is not D, P, S or T: the shortcut goes on the desktop";
}

class Checker {
 public:
  explicit Checker(const std::vector<std::string>* archived) : archived_(archived) {
    if (archived_)
      for (const std::string& name : *archived_) names_.insert(lower_name(name));
  }

  bool in_archive(const std::string& name) const {
    std::string key = lower_name(name);
    if (key.rfind("./", 0) == 0) key = key.substr(2);
    return names_.count(key) != 0;
  }

  // The Shortcut target: the whole text when it is archived, else the longest
  // archived text before a blank or '/'.
  bool shortcut_target_archived(const std::string& text) const {
    std::string target = text;
    if (!target.empty() && target[0] == '"') {
      size_t end = target.find('"', 1);
      return in_archive(target.substr(1, end == std::string::npos ? std::string::npos : end - 1));
    }
    if (in_archive(target)) return true;
    for (size_t i = 0; i < target.size(); i++)
      if ((target[i] == ' ' || target[i] == '/') && in_archive(target.substr(0, i))) return true;
    return false;
  }

  // Lines collected by a Text or License block are text, though the module
  // also reads each of them as a command line.
  void check_block_line(int line, const std::string& whole, const ScriptCommand& command) {
    if (!block_started_ && !whole.empty() && whole[0] == '{') {
      block_started_ = true;
      return;
    }
    block_started_ = true;
    if (!whole.empty() && whole[0] == '}') {
      in_block_ = false;
      return;
    }
    if (find_script_command(command.name) != COMMAND_NONE)
      add(line, "'" + std::string(command.name) + "' inside a text block is shown as text and also carried out");
  }

  void check_command(int line, const ScriptCommand& command) {
    std::string name = command.name;
    ScriptCommandIndex index = find_script_command(command.name);
    if (index == COMMAND_NONE) {
      std::string message = "'" + name + "' is not a command";
      ScriptCommandIndex near = find_script_command(trimmed(name).c_str());
      if (near != COMMAND_NONE)
        message += " (blanks around the name count; write '" + std::string(script_command_name(near)) + "')";
      add(line, message);
      return;
    }
    std::string value = command.value;
    switch (index) {
      case COMMAND_TEXT:
        if (!command.has_value) start_block();
        break;
      case COMMAND_LICENSE:
        start_block();
        break;
      case COMMAND_PATH:
        if (value.empty()) add(line, name + " needs a value");
        break;
      case COMMAND_DELETE:
        if (value.empty())
          add(line, name + " needs a value");
        else if (!delete_mask_stays_inside(value.c_str()))
          add(line, name + "='" + value + "' leads out of the destination: the installer refuses it");
        break;
      case COMMAND_SETUP:
      case COMMAND_PRESETUP:
        check_program(line, index, name, value);
        break;
      case COMMAND_OVERWRITE: {
        std::string problem = overwrite_problem(value);
        if (!problem.empty()) add(line, problem);
        break;
      }
      case COMMAND_SHORTCUT:
        check_shortcut(line, command);
        break;
      default:
        break;
    }
  }

  bool in_block() const { return in_block_; }
  std::vector<ScriptProblem> problems;

 private:
  void add(int line, const std::string& message) { problems.push_back({line, message}); }

  void start_block() {
    in_block_ = true;
    block_started_ = false;
  }

  void check_program(int line, ScriptCommandIndex index, const std::string& name, const std::string& value) {
    if (value.empty()) {
      add(line, name + " needs a program to run");
      return;
    }
    std::string file = setup_file(value);
    if (archived_ && checkable_target(file) && !in_archive(file) &&
        !(index == COMMAND_PRESETUP && in_archive(file + ".exe")))
      add(line, name + " runs '" + file + "', which is not in the archive");
  }

  void check_shortcut(int line, const ScriptCommand& command) {
    std::string kind_problem = shortcut_kind_problem(command.params[0]);
    if (!kind_problem.empty()) add(line, kind_problem);
    std::string target = command.params[1];
    if (target.empty()) {
      add(line, "Shortcut needs a target as its second field (kind,target,...)");
      return;
    }
    if (archived_ && checkable_target(target) && !shortcut_target_archived(target))
      add(line, "Shortcut points to '" + target + "', which is not in the archive");
  }

  const std::vector<std::string>* archived_;
  std::set<std::string> names_;
  bool in_block_ = false, block_started_ = false;
};

}  // namespace

std::vector<ScriptProblem> check_script(const std::string& script, const std::vector<std::string>* archived) {
  Checker checker(archived);
  auto command = std::make_unique<ScriptCommand>();
  const char* pos = script.c_str();
  int line = 0;
  while (pos && *pos) {
    line++;
    if (!read_script_command(pos, command.get())) break;
    const char* next = command->next;
    std::string whole = next ? std::string(pos, next - pos) : std::string(pos);
    while (!whole.empty() && (whole.back() == '\n' || whole.back() == '\r')) whole.pop_back();
    pos = next;

    if (checker.in_block())
      checker.check_block_line(line, whole, *command);
    else if (!is_blank_line(whole) && whole[0] != ';')
      checker.check_command(line, *command);
  }
  return checker.problems;
}
