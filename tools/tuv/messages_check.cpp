// Translation files: the template and the check that builds the message block.
#include "tools/tuv/messages_check.h"

#include <cstdio>
#include <map>

#include "platform/messages.h"
#include "sfx/dialog_texts.h"
#include "sfx/message_block.h"

namespace {

// What a key names, for the template and the checks.
struct KeyUse {
  // The kind decides which extra check a translation gets in check_messages: MESSAGE compares %
  // conversions, DIRECTION and DIALOG_SCALE accept only their own forms, and DIALOG_TEXT has just
  // the length limit that applies to every kind.
  enum Kind { MESSAGE, DIALOG_TEXT, DIALOG_SCALE, DIRECTION } kind;
  std::string english;
  std::string where;
  int limit;  // room the module gives the text, terminator excluded
};

struct DialogText {
  const char* dialog;
  const char* text;
  const char* where;
};
const DialogText DIALOG_TEXTS[] = {
#define TUV_DIALOG_TEXT_ENTRY(dialog, text, where) {dialog, text, where},
    TUV_DIALOG_TEXT_LIST(TUV_DIALOG_TEXT_ENTRY)
#undef TUV_DIALOG_TEXT_ENTRY
};
const char* const DIALOGS[] = {
#define TUV_DIALOG_ENTRY(dialog) dialog,
    TUV_DIALOG_LIST(TUV_DIALOG_ENTRY)
#undef TUV_DIALOG_ENTRY
};
struct MessageText {
  int id;
  const char* name;
};
// The macro's text argument is dropped here; all_keys fetches the English text by id through
// english_message instead.
const MessageText MESSAGES[] = {
#define TUV_MESSAGE_ENTRY(id, name, text) {id, #name},
    TUV_MESSAGE_LIST(TUV_MESSAGE_ENTRY)
#undef TUV_MESSAGE_ENTRY
};

std::string key_text(uint32_t key) {
  // Eight hexadecimal digits and the terminator. Zero padding and lower case matter, because
  // is_key accepts only that form and the lookup in check_messages compares keys as strings.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", key);
  return text;
}

// The keys in the order the template lists them.
std::vector<std::pair<std::string, KeyUse>> all_keys() {
  std::vector<std::pair<std::string, KeyUse>> keys;
  keys.push_back({key_text(message_key('$', "LTR", "LTR")),
                  {KeyUse::DIRECTION, "LTR", "layout direction of every dialog: \"LTR\" or \"RTL\"", 7}});
  for (const char* dialog : DIALOGS)
    keys.push_back({key_text(message_key('$', dialog, "")),
                    {KeyUse::DIALOG_SCALE, "100*100", std::string(dialog) +
                     ": size in percent, width*height (\"100*100\" keeps it as it is)",
                     DIALOG_SCALE_TEXT_SIZE - 1}});
  for (const MessageText& message : MESSAGES) {
    std::string where = "message " + std::to_string(message.id) + " (" + message.name + ")";
    const char* english = english_message(message.id);
    // Every %s is a name, except the offset of a damaged block.
    if (std::string(english).find('%') != std::string::npos)
      where += message.id == MSG_BLOCK_HEADER_CORRUPT ? "; %s stands for a number: keep it"
                                                       : "; %s stands for a name: keep it";
    keys.push_back({key_text(message_key('s', nullptr, english)),
                    {KeyUse::MESSAGE, english, where, MESSAGE_BUFFER_SIZE - 1}});
  }
  for (const DialogText& text : DIALOG_TEXTS)
    keys.push_back({key_text(message_key('$', text.dialog, text.text)),
                    {KeyUse::DIALOG_TEXT, text.text, std::string(text.dialog) + ", " + text.where +
                     (std::string(text.text).find('&') != std::string::npos
                          ? "; & marks the key letter"
                          : ""),
                     DIALOG_TEXT_SIZE - 1}});
  return keys;
}

// Keeps every text on one line of the template. The backslash is escaped too, so a literal
// backslash followed by n comes out as \\n and is not taken for a line break when read back.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// The text as the module reads it, escapes applied.
std::string unescape(const std::string& text) {
  std::string copy = text;
  // The call rewrites the copy in place and returns the new length, which then trims the leftover
  // tail. The caller's text keeps its escapes.
  copy.resize(size_t(unescape_message_block(&copy[0], int(copy.size()))));
  return copy;
}

// The printf conversions of a text in order: a translation must keep them,
// since the module formats it with the English text's arguments.
std::string conversions(const std::string& text) {
  std::string found;
  // Takes only the character right after each %, so "%s: %d" gives "sd". The bound is written as i
  // + 1 < size because size() - 1 would wrap around for an empty text.
  for (size_t i = 0; i + 1 < text.size(); i++)
    if (text[i] == '%') {
      found += text[i + 1];
      // Steps over the character just taken, so that the second % of "%%" does not start a
      // conversion: "%%s" gives "%", not "%s".
      i++;
    }
  return found;
}

bool is_key(const std::string& line) {
  // The length test comes first because line[8] and line[9] are read right after it.
  if (line.size() < 10 || line[8] != '=' || line[9] != '"') return false;
  for (int i = 0; i < 8; i++) {
    char c = line[size_t(i)];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_scale(const std::string& text) {
  size_t star = text.find('*');
  // Lets through one star with digits on both sides; "150*", "*120", "1*2*3" and anything with a
  // sign or blank stop here.
  if (star == std::string::npos || star == 0 || star + 1 == text.size() ||
      text.find_first_not_of("0123456789*") != std::string::npos || text.find('*', star + 1) != std::string::npos)
    return false;
  int horizontal = std::stoi(text.substr(0, star)), vertical = std::stoi(text.substr(star + 1));
  return horizontal >= 50 && horizontal <= 400 && vertical >= 50 && vertical <= 400;
}

bool looks_like_utf8(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]), next = static_cast<unsigned char>(text[i + 1]);
    // A UTF-8 lead byte followed by a continuation byte, such as C3 A9 for an e with an acute
    // accent. Two Windows-1252 characters can form the same pair, so a match is only a hint and
    // leads to a warning, not a problem.
    if (c >= 0xC2 && c <= 0xF4 && (next & 0xC0) == 0x80) return true;
  }
  return false;
}

// What is wrong with a translation as the module would show it: too long for
// its place, or not of the kind the key takes.
std::vector<std::string> text_problems(const std::string& shown, const KeyUse& use) {
  std::vector<std::string> problems;
  if (int(shown.size()) > use.limit)
    problems.push_back("the text is " + std::to_string(shown.size()) + " bytes long; the module shows at most " +
                       std::to_string(use.limit));
  if (use.kind == KeyUse::MESSAGE && conversions(shown) != conversions(use.english))
    problems.push_back("the text must keep the English text's % signs (" +
                       (conversions(use.english).empty() ? std::string("none") : "%" + conversions(use.english)) +
                       ")");
  if (use.kind == KeyUse::DIRECTION && shown != "LTR" && shown != "RTL")
    problems.push_back("the direction is \"LTR\" or \"RTL\"");
  if (use.kind == KeyUse::DIALOG_SCALE && !is_scale(shown))
    problems.push_back("a size is width*height in percent, each from 50 to 400, like \"150*120\"");
  return problems;
}

}  // namespace

std::string messages_template() {
  std::string out =
      "# A translation of the Tuv SFX module's texts, for tuv sfx --messages FILE.\n"
      "# Each text is one line: its key, '=', and the text between quote characters.\n"
      "# In a text, \\n is a line break, \\\" a quote character and \\\\ a backslash.\n"
      "# Lines that start with # or ; are comments; a text left out stays English.\n"
      "# The module shows the texts in the ANSI code page of the user's Windows: save\n"
      "# this file in it (Windows-1252 for Western European languages), not UTF-8.\n"
      "# tuv sfx --check-messages FILE checks a translation.\n";
  for (const auto& [key, use] : all_keys())
    out += "\n# " + use.where + "\n" + key + "=\"" + escape(use.english) + "\"\n";
  return out;
}

MessagesCheck check_messages(const std::string& file) {
  MessagesCheck check;
  std::map<std::string, KeyUse> keys;
  for (auto& entry : all_keys()) keys.emplace(entry.first, entry.second);
  std::map<std::string, int> seen;
  char marker[MESSAGE_MARKER_SIZE];
  copy_message_marker(marker);
  check.block.assign(marker, MESSAGE_MARKER_SIZE);
  check.block += '\n';
  bool warned_utf8 = false;
  size_t start = 0;
  if (file.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  for (int number = 1; start < file.size(); number++) {
    size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    auto problem = [&](const std::string& message) { check.problems.push_back({number, message}); };
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (!is_key(line) || line.size() < 11 || line.back() != '"') {
      problem("not a translation: 8 hexadecimal digits, '=', and the text between quote characters");
      continue;
    }
    if (line.find('\0') != std::string::npos) {
      problem("the text holds a NUL byte, which would end the message block");
      continue;
    }
    std::string key = line.substr(0, 8), text = line.substr(10, line.size() - 11);
    auto use = keys.find(key);
    if (use == keys.end()) {
      problem("key " + key + " matches no English text of the module (tuv sfx --messages-template lists them)");
      continue;
    }
    auto [earlier, fresh] = seen.emplace(key, number);
    if (!fresh) {
      problem("key " + key + " was already given on line " + std::to_string(earlier->second));
      continue;
    }
    for (const std::string& message : text_problems(unescape(text), use->second)) problem(message);
    if (!warned_utf8 && looks_like_utf8(text)) {
      warned_utf8 = true;
      check.warnings.push_back({number, "the text looks like UTF-8; the module shows texts in the ANSI "
                                        "code page of the user's Windows (save the file in it)"});
    }
    check.block += line + "\n";
    check.translations++;
  }
  if (check.block.size() > size_t(MESSAGE_BLOCK_MAX_SIZE))
    check.problems.push_back({0, "the translations take " + std::to_string(check.block.size()) +
                                     " bytes; the module reads at most " +
                                     std::to_string(MESSAGE_BLOCK_MAX_SIZE)});
  return check;
}
