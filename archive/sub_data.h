// Comments and embedded sub-data: the data of a sub-data block ("CMT" archive
// comment, "ACL" security data, "STM" alternate data streams) is packed and
// possibly encrypted like file data, so it is decoded through the reader's own
// pipeline and decoder, every block as a stream of its own.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/file.h"
#include "platform/runtime.h"

class ArchiveReader;

// Decodes the data of the current sub-data block (the last block read_header
// read was one) into the array, or, when the array is none, into the file (or
// nowhere when both are none). On success the array holds exactly the bytes
// decoded: unp_size at most, fewer when the data ends early; a block without
// data leaves the array as it was. False after a wrong header checksum (exit
// code 3), an unknown method or version, an encrypted block with no password
// in the options (silently), or a wrong data CRC (exit code 3, array emptied).
// Leaves the file behind the block's packed data.
bool read_sub_data(ArchiveReader& reader, GrowArray<uint8_t>* array, FileHandle* file);

// The data of the current "CMT" block as text in the ANSI code page: UTF-16
// comments (attr bit 0x0001) are converted, others taken as they are. The
// array's count is the text's length; a zero byte follows it in the array's
// memory (count < capacity) for converted comments only. Returns the length,
// 0 on failure.
size_t read_comment_data(ArchiveReader& reader, GrowArray<uint8_t>& array);

// Finds the archive comment ("CMT" block in front of the first file) and
// returns it as text in the array (count = its length). True when a non-empty
// comment was found. Old-form comments are not decoded (false). The file
// position is restored afterwards.
bool get_comment(ArchiveReader& reader, GrowArray<uint8_t>& array);

// For a listing: at most the first limit bytes of the archive comment, found
// as get_comment finds it, as text like read_comment_data's. A comment no
// longer than limit is read whole and checked; of a longer one only its first
// limit bytes are decoded (no further than needed, and never held beyond
// them), whose CRC cannot be checked. *stated: the comment block's stated
// size in bytes. True when a non-empty text results.
bool get_comment_head(ArchiveReader& reader, GrowArray<uint8_t>& array, size_t limit, uint64_t* stated);
