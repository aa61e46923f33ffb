// The argument reader of the tuv commands.
#include <algorithm>
#include <filesystem>

#include "platform/charset.h"
#include "platform/runtime.h"
#include "tools/tuv/commands.h"

EngineName engine_name(const std::string& utf8) {
  EngineName name;
#ifdef _WIN32
  name.wide = std::filesystem::u8path(utf8).u16string();
  std::string narrow(name.wide.size() * 2 + 2, '\0');
  // Assigning from c_str() cuts the buffer at its first NUL, dropping the unused tail. When the
  // conversion fails, narrow stays empty.
  if (wide_to_ansi(name.wide.c_str(), &narrow[0], int(narrow.size()))) name.narrow = narrow.c_str();
  std::u16string back(name.narrow.size() + 1, u'\0');
  // Converting back and comparing shows whether the narrow form lost characters. Callers rely on
  // this before using narrow as a mask or a folder.
  name.narrow_exact =
      ansi_to_wide(name.narrow.c_str(), &back[0], int(back.size())) && std::u16string(back.c_str()) == name.wide;
#else
  name.narrow = utf8;
#endif
  return name;
}

bool Arguments::has(const std::string& name) const {
  return std::any_of(switches.begin(), switches.end(), [&](const auto& s) { return s.first == name; });
}

// Searches from the back, so the last use wins: "-m1 -m5" gives "5". The fallback is for an absent
// switch only; one given with an empty value returns "", which has() tells apart.
std::string Arguments::value(const std::string& name, const std::string& fallback) const {
  for (auto it = switches.rbegin(); it != switches.rend(); ++it)
    if (it->first == name) return it->second;
  return fallback;
}

std::vector<std::string> Arguments::values(const std::string& name) const {
  std::vector<std::string> all;
  for (const auto& s : switches)
    if (s.first == name) all.push_back(s.second);
  return all;
}

// Masks and entry names must both pass through here before they are compared: "a/b.txt" becomes
// "a\b.txt".
std::string stored_form(const std::string& name) {
  std::string stored = name;
  std::replace(stored.begin(), stored.end(), '/', '\\');
  return stored;
}

// Reading starts at argv[0], so the caller passes neither program nor command name. On failure,
// out keeps what was read before the bad word.
bool parse_arguments(int argc, char** argv, const std::vector<std::string>& flag_switches,
                     const std::vector<std::string>& value_switches, Arguments* out, std::string* error) {
  auto contains = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  bool only_words = false;
  for (int i = 0; i < argc; i++) {
    std::string word = argv[i];
    // An empty word and a lone "-" count as plain words.
    if (only_words || word.size() < 2 || word[0] != '-') {
      out->words.push_back(word);
      continue;
    }
    if (word == "--") {
      only_words = true;
      continue;
    }
    std::string name = word, value;
    bool inline_value = false;
    size_t equals = word.find('=');
    if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
      // Set even for "--seed=", so the empty value stands and the next word is not consumed.
      inline_value = true;
    } else if (word[1] != '-' && word.size() > 2 && contains(value_switches, word.substr(0, 2))) {
      name = word.substr(0, 2);  // "-m5": a short switch with its value attached
      value = word.substr(2);
      inline_value = true;
    }
    // Short flags cannot be joined, and a flag takes no value: "-sq" and "--solid=1" both end as
    // unknown options.
    if (contains(flag_switches, name) && !inline_value) {
      out->switches.emplace_back(name, "");
    } else if (contains(value_switches, name)) {
      if (!inline_value) {
        if (i + 1 >= argc) {
          *error = "option " + name + " needs a value";
          return false;
        }
        // The next word is taken whatever it looks like: "-p -q" makes "-q" the value.
        value = argv[++i];
      }
      out->switches.emplace_back(name, value);
    } else {
      *error = "unknown option " + word;
      return false;
    }
  }
  return true;
}
