// The volume sequence of a split archive: the name of the next volume under
// both naming schemes, and the switch that closes the current volume, finds
// and opens the next (asking the user when it is missing) and positions the
// reader and the pipeline on the continuation.
#pragma once
#include <stddef.h>

class ArchiveReader;
class DataPipeline;

// Turns the name in the buffer (PATH_BUFFER bytes, terminated) into the name
// of the next volume, in place. The extension "exe", "sfx" or an empty one
// becomes "tuv" (a name without one gets ".tuv"). New scheme: the volume number
// (volume_number_position) is incremented with carry, growing by a digit when
// needed: "a.part9.tuv" -> "a.part10.tuv". Old scheme: ".tuv" -> ".t00" ->
// ".t01" ... ".t99" -> ".u00". A name that would outgrow the buffer becomes
// empty (false).
bool next_volume_name(char* name, bool old_scheme);

// The position of the last digit of the volume number in the name: the last
// digit of the name, or an earlier run of digits behind the first '.' of the
// final component when no '.' lies between ("a.part3of5.tuv" -> the '3'); the
// first character when the name holds no digit.
size_t volume_number_position(const char* name);

// Moves to the next volume. With a pipeline, the packed CRC of the finished
// split part is checked first (message 114 on a mismatch, the switch goes on).
// True when the next volume is open and positioned: on the continuation's
// packed data for a split file, behind the header just read otherwise. False
// when the volume is missing (message 119); the previous volume is then open
// again at its old position. A file that is not an archive stops the run
// (message 120; the reader's failure is STATUS_FATAL, exit code 2).
bool switch_volume(ArchiveReader& reader, DataPipeline* pipeline);
