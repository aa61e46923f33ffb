// The English message texts, listed once. The list feeds the module's string
// table resource and the table that the console and test hosts use.
// \n stands for a line feed and \" for a quote character.
#pragma once

#define TUV_MESSAGE_LIST(X)                                                          \
  X(100, SELECT_FOLDER, "Select destination folder")                                                \
  X(101, EXTRACTING, "Extracting %s")                                                            \
  X(102, SKIPPING, "Skipping %s")                                                              \
  X(103, UNEXPECTED_END, "Unexpected end of archive")                                                \
  X(104, FILE_HEADER_CORRUPT, "The file \"%s\" header is corrupt")                                        \
  X(105, COMMENT_HEADER_CORRUPT, "The archive comment header is corrupt")                                    \
  X(106, COMMENT_CORRUPT, "The archive comment is corrupt")                                           \
  X(107, NO_MEMORY, "Not enough memory")                                                        \
  X(108, UNKNOWN_METHOD, "Unknown method in %s")                                                     \
  X(109, CANNOT_OPEN, "Cannot open %s")                                                           \
  X(110, CANNOT_CREATE, "Cannot create %s")                                                         \
  X(111, CANNOT_CREATE_FOLDER, "Cannot create folder %s")                                                  \
  X(112, ENCRYPTED_CRC_FAILED, "CRC failed in the encrypted file %s (wrong password ?)")                  \
  X(113, CRC_FAILED, "CRC failed in %s")                                                         \
  X(114, PACKED_CRC_FAILED, "Packed data CRC failed in %s")                                             \
  X(115, WRONG_PASSWORD, "Wrong password for %s")                                                    \
  X(116, WRITE_ERROR, "Write error in the file %s. Probably the disk is full")                    \
  X(117, READ_ERROR, "Read error in the file %s")                                                \
  X(118, CLOSE_ERROR, "File close error")                                                         \
  X(119, VOLUME_ABSENT, "The required volume is absent")                                            \
  X(120, UNKNOWN_FORMAT, "The archive is either in unknown format or damaged")                       \
  X(121, EXTRACTING_FROM, "Extracting from %s")                                                       \
  X(123, NEXT_VOLUME, "Next volume")                                                              \
  X(124, ARCHIVE_HEADER_CORRUPT, "The archive header is corrupt")                                            \
  X(125, CLOSE, "Close")                                                                    \
  X(126, ERROR, "Error")                                                                    \
  X(127, ERRORS_ENCOUNTERED, "Errors encountered while performing the operation\n"                       \
         "Look at the information window for more details")                          \
  X(128, BYTES, "bytes")                                                                    \
  X(129, MODIFIED_ON, "modified on")                                                              \
  X(130, FOLDER_NOT_ACCESSIBLE, "folder is not accessible")                                                 \
  X(131, FILES_NOT_CREATED, "Some files could not be created.\n"                                        \
         "Please close all applications, reboot Windows and restart this installation") \
  X(132, FILES_CORRUPT, "Some installation files are corrupt.\n"                                    \
         "Please download a fresh copy and retry the installation")                  \
  X(133, ALL_FILES, "All files")                                                                \
  X(134, NO_WINDOW, "The installer window cannot be created")                                    \
  X(135, BLOCK_HEADER_CORRUPT, "The block header at offset %s is corrupt")                          \
  X(140, NAME_RENAMED, "Unsafe name %s extracted as %s")                                           \
  X(141, NAME_TOO_LONG, "The name %s... is too long: the entry is skipped")                         \
  X(150, DEFAULT_TEXT_1, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>")   \
  X(151, DEFAULT_TEXT_2, "<li>Use <b>Browse</b> button to select the destination")                   \
  X(152, DEFAULT_TEXT_3, "folder from the folders tree. It can be also entered")                     \
  X(153, DEFAULT_TEXT_4, "manually.</lI><br><br>")                                                   \
  X(154, DEFAULT_TEXT_5, "<lI>If the destination folder does not exist, it will be")                 \
  X(155, DEFAULT_TEXT_6, "created automatically before extraction.</lI></ul>")              \
  X(516, SEEK_ERROR, "Seek error in the file %s")

// The resource compiler takes the list alone, for the module's string table.
#ifndef RC_INVOKED
enum MessageId : int {
#define TUV_MESSAGE_ENUM(id, name, text) MSG_##name = id,
  TUV_MESSAGE_LIST(TUV_MESSAGE_ENUM)
#undef TUV_MESSAGE_ENUM
};

// Room of each message buffer, terminator included.
constexpr int MESSAGE_BUFFER_SIZE = 256;
// The next of eight rotating message buffers, so that up to eight texts can be
// held at once: what every host's load_message hands out (message_buffers.cpp,
// apart from the English table so that the module links no copy of it).
char* next_message_buffer();

// The English text of an id, or "" for an id without text.
const char* english_message(int id);
// Copies the English text into the next rotating message buffer. The console
// and test hosts build load_message on it.
const char* english_message_rotating(int id);
#endif  // RC_INVOKED
