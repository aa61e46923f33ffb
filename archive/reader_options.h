// What the archive reader is told from outside: the password of encrypted
// headers and sub-data. The extraction options extend it.
#pragma once
#include "platform/runtime.h"

struct ReaderOptions {
  // Zero-terminated; asked for (and stored here) when encrypted headers need
  // one and none is given. The one typed for an encrypted entry is stored
  // here too, for the sub-data blocks behind it.
  char password[128] = {};
  // Set when an archive read with these options ended before its end: a
  // header cut off, or a block said to lie beyond the file. What followed
  // there is lost; a host may count that more gravely than the warning.
  bool ended_early = false;

  ReaderOptions() = default;
  // The password does not outlive the options.
  ~ReaderOptions() { mem_fill(password, 0, sizeof password); }
  ReaderOptions(const ReaderOptions&) = delete;
  ReaderOptions& operator=(const ReaderOptions&) = delete;
};
