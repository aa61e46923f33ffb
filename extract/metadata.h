// File metadata carried by sub-data blocks behind an extracted entry: the
// security descriptor ("ACL") and alternate data streams ("STM"). Times and
// attributes come with the entry's own header and are set by the extractor.
#pragma once
#include "platform/runtime.h"
#include "platform/status.h"

class ArchiveReader;
struct ExtractOptions;

// Applies the current sub-data block of the reader to the file or folder just
// created under name (and wide, when given and non-empty): "ACL" when the
// options ask for security data, "STM" always; other names are passed over.
// Both kinds take effect only where the system keeps them (the NT family).
// A failure that stops the run (a stream that cannot be written) is returned.
Status apply_sub_data(ExtractOptions& options, ArchiveReader& reader, const char* name,
                      const WideChar* wide);

// Sets the decoded self-relative security descriptor on the file: owner,
// group and DACL, and the SACL too when the security privilege is held. A
// refusal sets exit code 1 (it has no message).
void apply_security(ArchiveReader& reader, const char* name, const WideChar* wide);

// Writes the decoded data into the stream named by the block's sub-data area
// (UTF-16, with its leading ':'). A read-only host is made writable meanwhile
// and keeps its attributes and its three times. A stream name that would make
// the path too long, or that is no plain stream name (one with a separator or
// a zero unit in it), sets exit code 3 and creates nothing.
Status apply_stream(ArchiveReader& reader, const char* name, const WideChar* wide);

// The whole path of a stream: the host name (".\" in front of a one-character
// name, so that the colon is not read as a drive separator) followed by the
// stream name of count units. False when the stream name is not a plain stream
// name or the result would not fit a PATH_BUFFER-unit buffer.
bool make_stream_path(const WideChar* host, const WideChar* stream, size_t count,
                      WideChar* path);
