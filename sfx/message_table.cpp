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

void dialog_scale(const char* template_name, int* horizontal, int* vertical) {
  char text[DIALOG_SCALE_TEXT_SIZE];
  translate("", text, sizeof text, template_name, '$');
  parse_dialog_scale(text, horizontal, vertical);
}

void translate_window_text(HWND window, const char* template_name) {
  char text[DIALOG_TEXT_SIZE];
  if (!GetWindowTextA(window, text, sizeof text)) return;
  translate(text, text, sizeof text, template_name, '$');
  SetWindowTextA(window, text);
}

// Translates the caption and the control texts of a dialog and scales it and
// its controls when the block asks for it. Without a message block every text
// stays the English one of the template.
void localise_dialog(HWND dialog, const char* template_name) {
  if (!g_messages.block) return;
  int horizontal, vertical;
  dialog_scale(template_name, &horizontal, &vertical);
  bool scaled = horizontal != 100 || vertical != 100;
  RECT window, client;
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  int border_width = window.right - window.left + 1 - client.right;
  int border_height = window.bottom - window.top + 1 - client.bottom;
  if (scaled)
    SetWindowPos(dialog, nullptr, 0, 0, client.right * horizontal / 100 + border_width,
                 client.bottom * vertical / 100 + border_height,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_NOOWNERZORDER);
  translate_window_text(dialog, template_name);
  border_height -= GetSystemMetrics(SM_CYDLGFRAME);
  // A mirrored dialog places its controls from its right edge, which has
  // moved with the new size: their places are measured from there, or the
  // scaling would mirror them back.
  bool mirrored = (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  RECT resized;
  GetWindowRect(dialog, &resized);
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int n = 0; child && n < 512; n++) {
    translate_window_text(child, template_name);
    if (scaled) {
      RECT r;
      GetWindowRect(child, &r);
      int from_edge = mirrored ? resized.right - r.right : r.left - window.left;
      SetWindowPos(child, nullptr, (from_edge - border_width / 2) * horizontal / 100,
                   (r.top - window.top - border_height) * vertical / 100,
                   (r.right - r.left + 1) * horizontal / 100, (r.bottom - r.top + 1) * vertical / 100,
                   SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

}  // namespace

const char* load_message(int id) {
  char* buffer = next_message_buffer();
  buffer[0] = 0;
  LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), buffer, MESSAGE_BUFFER_SIZE);
  translate(buffer, buffer, MESSAGE_BUFFER_SIZE, nullptr, 's');
  return buffer;
}

void load_message_block(const char* module_name) {
  char path[1024];
  const char* name = module_name;
  bool has_folder = false;
  for (const char* p = module_name; *p; p++) has_folder |= *p == '\\';
  if (!has_folder) {
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return;
    char* slash = path + length;
    while (slash > path && slash[-1] != '\\') slash--;
    if (static_cast<size_t>(slash - path) + text_length(module_name) >= sizeof path) return;
    text_copy_bounded(slash, module_name, sizeof path - static_cast<size_t>(slash - path));
    name = path;
  }
  load_message_block_from(name, &g_messages);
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

void translate(const char* key_text, char* output, int output_size, const char* context, char prefix) {
  translate_with(g_messages, key_text, output, output_size, context, prefix);
}

void dialog_hook(HWND dialog, UINT message, const char* template_name) {
  if (message == WM_SETFONT)
    apply_layout_direction(dialog);
  else if (message == WM_INITDIALOG)
    localise_dialog(dialog, template_name);
}
