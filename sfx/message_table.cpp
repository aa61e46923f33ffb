// The module's texts: messages from the string table, the translation lookup
// that can replace them and the dialog texts, the layout direction, and the
// hook through which every dialog of the shell is localised.
#include "sfx/message_table.h"

#include "platform/host.h"
#include "platform/messages.h"
#include "platform/runtime.h"

MessageTable g_messages;

namespace {

void apply_layout_direction(HWND dialog) {
  if (g_messages.rtl)
    SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
}

// Translates the caption and the control texts of a dialog. Without a message
// block every text stays the English one of the template.
void localise_dialog(HWND /*dialog*/, const char* /*template_name*/) {
  if (!g_messages.block) return;
}

}  // namespace

const char* load_message(int id) {
  char* buffer = next_message_buffer();
  buffer[0] = 0;
  LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), buffer, MESSAGE_BUFFER_SIZE);
  translate(buffer, buffer, MESSAGE_BUFFER_SIZE, nullptr, 's');
  return buffer;
}

// The module carries no message block yet: every text stays English.
void load_message_block(const char* /*module_name*/) {
  g_messages.block = nullptr;
  g_messages.block_size = 0;
}

void detect_layout_direction() {
  if (FindResourceA(nullptr, "RTL", reinterpret_cast<LPCSTR>(RT_DIALOG))) {
    g_messages.rtl = true;
    return;
  }
  char direction[8];
  translate("LTR", direction, sizeof direction, "LTR", '$');
  g_messages.rtl = text_equal(direction, "RTL");
}

void translate(const char* key_text, char* output, int output_size, const char* /*context*/,
               char /*prefix*/) {
  if (output != key_text) text_copy_bounded(output, key_text, static_cast<size_t>(output_size));
}

void dialog_hook(HWND dialog, UINT message, const char* template_name) {
  if (message == WM_SETFONT)
    apply_layout_direction(dialog);
  else if (message == WM_INITDIALOG)
    localise_dialog(dialog, template_name);
}
