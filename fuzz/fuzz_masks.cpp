// The mask matcher and the making of archived names safe: a mask and a name
// (cut at the input's first zero byte) matched both ways; the name made safe
// must then stay inside any folder it is joined to and name no device or
// stream.
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>

#include "extract/extractor.h"
#include "extract/options.h"
#include "fuzz/fuzz_host.h"
#include "platform/path.h"

namespace {

template <typename Char>
bool is_separator(Char c) {
  return c == '\\' || c == '/';
}

// No root, no drive, no component that is empty or only dots and blanks
// (a trailing separator aside).
template <typename Char>
bool stays_inside(const Char* name) {
  if (is_separator(name[0])) return false;
  const auto first = static_cast<std::make_unsigned_t<Char>>(name[0]);
  if (first < 128 && std::isalpha(int(first)) && name[1] == ':') return false;
  const Char* p = name;
  while (*p) {
    bool only_dots = true;
    while (*p && !is_separator(*p)) {
      if (*p != '.' && *p != ' ') only_dots = false;
      p++;
    }
    if (only_dots) return false;
    if (*p) p++;
  }
  return true;
}

// No ':' (a stream on NTFS) and no component Windows opens as a device: its
// name up to the first dot, blanks at its end left out, is none of CON, PRN,
// AUX, NUL, COM1 to COM9 and LPT1 to LPT9 in any case.
template <typename Char>
bool names_no_device_or_stream(const Char* name) {
  std::string stem;
  bool in_stem = true;
  for (const Char* p = name;; p++) {
    if (*p == ':') return false;
    if (*p && !is_separator(*p)) {
      if (*p == '.') in_stem = false;
      if (in_stem) stem += (*p >= 'a' && *p <= 'z') ? char(*p - 32) : (*p > 0 && *p < 128 ? char(*p) : '?');
      continue;
    }
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    bool numbered = stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9' &&
                    (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0);
    if (numbered || stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return false;
    if (!*p) return true;
    stem.clear();
    in_stem = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* zero = static_cast<const char*>(std::memchr(text, 0, size));
  const std::string mask(text, zero ? zero : text + size);
  const std::string name = zero ? std::string(zero + 1, text + size).c_str() : std::string();
  name_matches(mask.c_str(), name.c_str());
  name_matches(name.c_str(), mask.c_str());

  std::unique_ptr<char[]> safe(new char[PATH_BUFFER]);
  for (const std::string* candidate : {&mask, &name}) {
    if (candidate->size() >= PATH_BUFFER) continue;
    std::memcpy(safe.get(), candidate->c_str(), candidate->size() + 1);
    const int renamed = make_archived_name_safe(safe.get());
    FUZZ_CHECK(stays_inside(safe.get()));
    FUZZ_CHECK(renamed == NAME_NO_ROOM || names_no_device_or_stream(safe.get()));
    // The wide form, each byte a character.
    std::unique_ptr<WideChar[]> wide(new WideChar[PATH_BUFFER]);
    for (size_t i = 0; i <= candidate->size(); i++) wide[i] = WideChar(uint8_t((*candidate)[i]));
    const int renamed_w = make_archived_name_safe_w(wide.get());
    FUZZ_CHECK(stays_inside(wide.get()));
    FUZZ_CHECK(renamed_w == NAME_NO_ROOM || names_no_device_or_stream(wide.get()));
  }
  return 0;
}
