// The file-system operations that need no system call of their own: the walk
// that creates a chain of folders, and the small tests built on attributes.
#include "platform/fs.h"
#include "platform/charset.h"
#include "platform/path.h"

bool use_wide_name(const WideChar* wide) { return wide && wide[0] && nt_major_version() != 0; }

bool file_exists(const char* name, const WideChar* wide) {
  return get_attributes(name, wide) != INVALID_ATTRIBUTES;
}

bool is_directory_attribute(uint32_t attributes) {
  return attributes != INVALID_ATTRIBUTES && (attributes & ATTR_DIRECTORY) != 0;
}

bool clear_attributes(const char* name, const WideChar* wide) {
  return set_attributes_by_name(name, wide, 0);
}

bool path_has_link(const char* name, const WideChar* wide) {
  // Every prefix that ends before a separator is one folder of the way.
  if (use_wide_name(wide)) {
    WideChar prefix[PATH_BUFFER];
    for (size_t i = 0; wide[i] && i < size_t(MAX_PATH_CHARS); i++) {
      if ((wide[i] == '\\' || wide[i] == '/') && i > 0) {
        prefix[i] = 0;
        if (is_link("", prefix)) return true;
      }
      prefix[i] = wide[i];
    }
    return false;
  }
  char prefix[PATH_BUFFER];
  for (const char* p = name; *p && p - name < MAX_PATH_CHARS; p = step_char(p)) {
    size_t length = size_t(p - name);
    if ((*p == '\\' || *p == '/') && length > 0) {
      mem_copy(prefix, name, length);
      prefix[length] = 0;
      if (is_link(prefix, nullptr)) return true;
    }
  }
  return false;
}

void create_all_folders(const char* path, const WideChar* wide, bool skip_last) {
  const bool on_wide = wide && wide[0];
  // The narrow side walks along with the wide one, one character per step, so
  // that both prefixes name the same folder. It ends at its terminator or
  // once it has moved a whole buffer's length.
  const char* narrow = path;
  auto narrow_ended = [&]() {
    return !narrow || narrow - path >= PATH_BUFFER || *narrow == 0;
  };
  char narrow_prefix[PATH_BUFFER];
  WideChar wide_prefix[PATH_BUFFER];

  for (int index = 0;; index++) {
    int c;
    if (on_wide) {
      if (index >= PATH_BUFFER || wide[index] == 0) break;
      c = wide[index];
    } else {
      if (narrow_ended()) break;
      c = static_cast<unsigned char>(*narrow);
    }
    // Only '\' separates here: a '/' stays part of the component.
    if (c == '\\') {
      if (on_wide) {
        wide_copy_n(wide_prefix, wide, static_cast<size_t>(index));
        wide_prefix[index] = 0;
      }
      if (!narrow_ended()) {
        size_t length = static_cast<size_t>(narrow - path);
        mem_copy(narrow_prefix, path, length);
        narrow_prefix[length] = 0;
      } else if (!on_wide || !wide_to_ansi(wide_prefix, narrow_prefix, PATH_BUFFER)) {
        narrow_prefix[0] = 0;
      }
      // An existing folder, a drive ("C:") or an empty prefix (a path that
      // starts with '\') fails here, which is fine.
      create_directory(narrow_prefix, on_wide ? wide_prefix : nullptr, 0);
    }
    if (!narrow_ended()) narrow = step_char(narrow);
  }

  if (skip_last) return;
  int last;
  if (path && path[0]) {
    last = static_cast<unsigned char>(*last_character(path));
  } else if (on_wide) {
    last = wide[wide_length(wide) - 1];
  } else {
    return;  // no path at all
  }
  if (last != '\\' && last != '/') create_directory(path ? path : "", wide, 0);
}
