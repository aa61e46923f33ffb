// The English captions and control texts of the module's dialogs, listed
// once: the dialog templates take them from here, and tuv's translation
// template lists them. They are the keys of their translations: a changed
// text loses every translation made for it.
#pragma once

#define TXT_START_CAPTION "Tuv self-extracting archive"
// The '&' makes the next letter the access key, here Alt+D. It is part of the hashed text, and a
// translation has to bring its own.
#define TXT_START_DESTINATION "&Destination folder"
// The access key is W here but B in TXT_VOLUME_BROWSE, so the two are separate texts.
#define TXT_START_BROWSE "Bro&wse..."
#define TXT_START_PROGRESS "Installation progress"
#define TXT_START_INSTALL "Install"
// Shared by the start, password, next volume and rename dialogs. The template name goes into the
// key, so this one text has four keys and needs a translation for each dialog.
#define TXT_CANCEL "Cancel"
#define TXT_OK "OK"
#define TXT_LICENSE_CAPTION "License"
#define TXT_LICENSE_ACCEPT "Accept"
#define TXT_LICENSE_DECLINE "Decline"
#define TXT_PASSWORD_CAPTION "Enter password"
#define TXT_PASSWORD_PROMPT "&Enter password for the encrypted file:"
#define TXT_VOLUME_CAPTION "Next volume is required"
#define TXT_VOLUME_PROMPT "You need to have the following volume to continue extraction:"
#define TXT_VOLUME_BROWSE "&Browse..."
// The hint quotes the button captions, so it has to change together with TXT_OK and TXT_CANCEL.
// Its key is computed over plain quote characters, without the backslashes of this literal. A
// translation may hold quotes too, because find_translation cuts the line only at its last one.
#define TXT_VOLUME_HINT \
  "Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break extraction"
#define TXT_REPLACE_CAPTION "Confirm file replace"
// This label, the question and TXT_REPLACE_WITH read as one sentence around the file details that
// replace_proc fills in. Each is translated on its own, so words cannot move from one to another.
#define TXT_REPLACE_EXISTS "The following file already exists"
#define TXT_REPLACE_QUESTION "Would you like to replace the existing file"
#define TXT_REPLACE_WITH "with this one ?"
// The six buttons use the letters Y, A, R, N, L and C, each once, so that a key picks exactly one
// answer. A changed caption has to keep them distinct.
#define TXT_REPLACE_YES "&Yes"
#define TXT_REPLACE_YES_ALL "Yes to &All"
#define TXT_REPLACE_RENAME "&Rename"
#define TXT_REPLACE_NO "&No"
#define TXT_REPLACE_NO_ALL "No to A&ll"
// The '&' makes this a different text from TXT_CANCEL, with a key of its own.
#define TXT_REPLACE_CANCEL "&Cancel"
#define TXT_RENAME_CAPTION "Rename"
#define TXT_RENAME_FILE "Rename file"
// The template name in the key ties the translation of so short a word to the rename dialog.
#define TXT_RENAME_TO "to"

// Template name, text, and where the text appears.
#define TUV_DIALOG_TEXT_LIST(X)                                                 \
  X("STARTDLG", TXT_START_CAPTION, "start dialog: title")                       \
  X("STARTDLG", TXT_START_DESTINATION, "start dialog: label of the folder box") \
  X("STARTDLG", TXT_START_BROWSE, "start dialog: button")                       \
  X("STARTDLG", TXT_START_PROGRESS, "start dialog: label of the progress bar")  \
  X("STARTDLG", TXT_START_INSTALL, "start dialog: button")                      \
  X("STARTDLG", TXT_CANCEL, "start dialog: button")                             \
  X("LICENSEDLG", TXT_LICENSE_CAPTION, "license dialog: title")                 \
  X("LICENSEDLG", TXT_LICENSE_ACCEPT, "license dialog: button")                 \
  X("LICENSEDLG", TXT_LICENSE_DECLINE, "license dialog: button")                \
  X("GETPASSWORD1", TXT_PASSWORD_CAPTION, "password dialog: title")             \
  X("GETPASSWORD1", TXT_PASSWORD_PROMPT, "password dialog: label")              \
  X("GETPASSWORD1", TXT_OK, "password dialog: button")                          \
  X("GETPASSWORD1", TXT_CANCEL, "password dialog: button")                      \
  X("ASKNEXTVOL", TXT_VOLUME_CAPTION, "next volume dialog: title")              \
  X("ASKNEXTVOL", TXT_VOLUME_PROMPT, "next volume dialog: label")               \
  X("ASKNEXTVOL", TXT_VOLUME_BROWSE, "next volume dialog: button")              \
  X("ASKNEXTVOL", TXT_VOLUME_HINT, "next volume dialog: label")                 \
  X("ASKNEXTVOL", TXT_OK, "next volume dialog: button")                         \
  X("ASKNEXTVOL", TXT_CANCEL, "next volume dialog: button")                     \
  X("REPLACEFILEDLG", TXT_REPLACE_CAPTION, "replace dialog: title")             \
  X("REPLACEFILEDLG", TXT_REPLACE_EXISTS, "replace dialog: label")              \
  X("REPLACEFILEDLG", TXT_REPLACE_QUESTION, "replace dialog: label")            \
  X("REPLACEFILEDLG", TXT_REPLACE_WITH, "replace dialog: label")                \
  X("REPLACEFILEDLG", TXT_REPLACE_YES, "replace dialog: button")                \
  X("REPLACEFILEDLG", TXT_REPLACE_YES_ALL, "replace dialog: button")            \
  X("REPLACEFILEDLG", TXT_REPLACE_RENAME, "replace dialog: button")             \
  X("REPLACEFILEDLG", TXT_REPLACE_NO, "replace dialog: button")                 \
  X("REPLACEFILEDLG", TXT_REPLACE_NO_ALL, "replace dialog: button")             \
  X("REPLACEFILEDLG", TXT_REPLACE_CANCEL, "replace dialog: button")             \
  X("RENAMEDLG", TXT_RENAME_CAPTION, "rename dialog: title")                    \
  X("RENAMEDLG", TXT_RENAME_FILE, "rename dialog: label")                       \
  X("RENAMEDLG", TXT_RENAME_TO, "rename dialog: label")                         \
  X("RENAMEDLG", TXT_OK, "rename dialog: button")                               \
  X("RENAMEDLG", TXT_CANCEL, "rename dialog: button")

// Dialogs whose size a translation may scale.
#define TUV_DIALOG_LIST(X) \
  X("STARTDLG") X("LICENSEDLG") X("GETPASSWORD1") X("ASKNEXTVOL") X("REPLACEFILEDLG") X("RENAMEDLG")
