// The built module: its resources as the system reads them (the string table
// against the list of English texts, the start and license dialog templates
// control by control, the icon sizes, the side bitmap, the manifest), and an
// image that the archive search cannot mistake for the appended archive. The
// module is looked for in the folder above this program's.
#ifdef _WIN32
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace {

std::string module_path() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path, length);
  folder = folder.substr(0, folder.find_last_of('\\'));
  folder = folder.substr(0, folder.find_last_of('\\'));
  return folder + "\\tuv-sfx.exe";
}

// Owns the handle for the length of a test. Loading as a data file maps the resources without
// running any of the module's code. A null handle means the file could not be loaded, which
// REQUIRE_MODULE turns into a skip.
struct Module {
  HMODULE handle = nullptr;
  Module() { handle = LoadLibraryExA(module_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE); }
  ~Module() {
    if (handle) FreeLibrary(handle);
  }
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would go on with a null handle.
#define REQUIRE_MODULE(module)                                              \
  if (!(module).handle) GTEST_SKIP() << "tuv-sfx.exe has not been built"

// Characters beyond ASCII become '?', so the result doesn't depend on the code page, and an
// unexpected one shows up as a mismatch.
std::string narrow(const std::wstring& wide) {
  std::string text;
  for (wchar_t c : wide) text += c < 0x80 ? char(c) : '?';
  return text;
}

// A reader of the 16-bit units of a dialog template.
struct TemplateReader {
  // The position in the locked resource. Each read moves it on, so the calls must follow the
  // template's field order exactly.
  const WORD* at;
  WORD word() { return *at++; }
  DWORD dword() {
    // The low word is read in a statement of its own: the operands of | have no fixed order of
    // evaluation, and two reads in one expression could swap the halves.
    DWORD low = word();
    return low | DWORD(word()) << 16;
  }
  short coordinate() { return short(word()); }
  // A name or ordinal: 0 none, 0xFFFF then an ordinal, else a string.
  std::string name_or_ordinal() {
    if (*at == 0xFFFF) {
      at++;
      return "#" + std::to_string(word());
    }
    std::wstring text;
    while (*at) text += wchar_t(word());
    // Steps over the terminating zero. An absent name is a single zero word, so it comes out as an
    // empty string by the same path.
    at++;
    return narrow(text);
  }
  void align_dword(const void* base) {
    // The offset counts from the start of the template. Reads move in steps of two bytes, so it is
    // either aligned or exactly one word short.
    size_t offset = reinterpret_cast<const char*>(at) - static_cast<const char*>(base);
    if (offset % 4) at++;
  }
};

// The expected controls are written as brace lists in this member order, so reordering the members
// would change what the rows mean.
struct Control {
  int id;
  std::string class_name, text;
  int x, y, cx, cy;
  DWORD style;
};

struct Dialog {
  DWORD style;
  int cx, cy;
  std::string caption, font;
  int point_size;
  std::vector<Control> controls;
};

// The system's predefined classes by their ordinals.
std::string class_by_ordinal(const std::string& name) {
  if (name == "#128") return "button";
  if (name == "#129") return "edit";
  if (name == "#130") return "static";
  if (name == "#133") return "combo box";
  // A class stored by name, such as msctls_progress32, passes through unchanged.
  return name;
}

// Walks the template once from front to back, and a field of no interest still has to be read to
// get past it. Returns false only when the module has no dialog of that name.
bool read_dialog(HMODULE module, const char* name, Dialog* dialog) {
  HRSRC resource = FindResourceA(module, name, reinterpret_cast<LPCSTR>(RT_DIALOG));
  if (!resource) return false;
  const void* base = LockResource(LoadResource(module, resource));
  TemplateReader reader{static_cast<const WORD*>(base)};
  dialog->style = reader.dword();
  reader.dword();  // extended style
  int count = reader.word();
  reader.coordinate();
  reader.coordinate();
  dialog->cx = reader.coordinate();
  dialog->cy = reader.coordinate();
  // The calls inside these two checks also move the reader past the menu and the class; without
  // them the caption would be read from the wrong place.
  EXPECT_EQ(reader.name_or_ordinal(), "") << "menu";
  EXPECT_EQ(reader.name_or_ordinal(), "") << "class";
  dialog->caption = reader.name_or_ordinal();
  // Size and font name are present only with this style bit. Reading them without it would swallow
  // the start of the first control.
  if (dialog->style & DS_SETFONT) {
    dialog->point_size = reader.word();
    dialog->font = reader.name_or_ordinal();
  }
  for (int i = 0; i < count; i++) {
    // Each control starts on a four-byte boundary, but the strings before it can end on any word.
    // Aligning at the top of the loop covers the first control too.
    reader.align_dword(base);
    Control control;
    control.style = reader.dword();
    reader.dword();
    control.x = reader.coordinate();
    control.y = reader.coordinate();
    control.cx = reader.coordinate();
    control.cy = reader.coordinate();
    // The sign is restored through short, so that a stored 0xFFFF compares equal to the -1 of the
    // labels.
    control.id = short(reader.word());
    control.class_name = class_by_ordinal(reader.name_or_ordinal());
    control.text = reader.name_or_ordinal();
    // The size is in bytes and the reader moves in words, so an odd size is rounded up: 3 bytes
    // are two words.
    reader.at += (reader.word() + 1) / 2;  // creation data
    dialog->controls.push_back(control);
  }
  return true;
}

void expect_dialog(HMODULE module, const char* name, const char* caption,
                   const std::vector<Control>& expected) {
  Dialog dialog;
  // A failed ASSERT leaves only this helper, so the calling test still goes on to its next dialog.
  ASSERT_TRUE(read_dialog(module, name, &dialog)) << name;
  EXPECT_EQ(dialog.style, 0x90CA08C0u) << name;
  EXPECT_EQ(dialog.cx, 347) << name;
  EXPECT_EQ(dialog.cy, 224) << name;
  EXPECT_EQ(dialog.caption, caption);
  EXPECT_EQ(dialog.font, "MS Sans Serif");
  EXPECT_EQ(dialog.point_size, 8);
  // Must hold before the loop, which indexes both lists with the same number.
  ASSERT_EQ(dialog.controls.size(), expected.size()) << name;
  for (size_t i = 0; i < expected.size(); i++) {
    const Control& want = expected[i];
    const Control& got = dialog.controls[i];
    SCOPED_TRACE(std::string(name) + " control " + std::to_string(i));
    EXPECT_EQ(got.id, want.id);
    // Window class names are the same to Windows in either case, so the spelling in the template
    // doesn't matter.
    EXPECT_EQ(_stricmp(got.class_name.c_str(), want.class_name.c_str()), 0) << got.class_name;
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(got.style, want.style);
  }
}

TEST(ModuleResources, StringTableHoldsEveryEnglishText) {
  Module module;
  REQUIRE_MODULE(module);
  int checked = 0;
  for (int id = 0; id < 1200; id++) {
    char text[512] = "unchanged";
    LoadStringA(module.handle, id, text, sizeof text);
    if (std::strcmp(english_message(id), "") == 0) {
      // Ids without text, the engine's textless ones among them, give nothing.
      EXPECT_TRUE(std::strcmp(text, "unchanged") == 0 || text[0] == 0) << id << ": " << text;
      continue;
    }
    EXPECT_STREQ(text, english_message(id)) << id;
    checked++;
  }
  EXPECT_EQ(checked, 44);  // 100 to 121, 123 to 135, 140, 141, 150 to 155, 516
}

TEST(ModuleResources, StartAndLicenseDialogTemplates) {
  Module module;
  REQUIRE_MODULE(module);
  expect_dialog(module.handle, "STARTDLG", "Tuv self-extracting archive",
                {
                    {105, "static", "", 6, 9, 61, 186, 0x5000080E},
                    {-1, "static", "&Destination folder", 75, 147, 84, 8, 0x50020000},
                    {101, "combo box", "", 75, 157, 196, 24, 0x50210042},
                    {102, "button", "Bro&wse...", 278, 156, 60, 14, 0x50010000},
                    {103, "edit", "", 75, 9, 264, 131, 0x50210044},
                    {-1, "static", "Installation progress", 75, 175, 84, 8, 0x50020000},
                    {104, "msctls_progress32", "", 75, 185, 264, 10, 0x50800001},
                    {-1, "static", "", 0, 201, 349, 1, 0x50000010},
                    {1, "button", "Install", 211, 207, 60, 14, 0x50010001},
                    {2, "button", "Cancel", 278, 207, 60, 14, 0x50010000},
                });
  expect_dialog(module.handle, "LICENSEDLG", "License",
                {
                    {102, "static", "", 6, 9, 61, 186, 0x5000080E},
                    {101, "edit", "", 75, 9, 264, 186, 0x50210844},
                    {-1, "static", "", 0, 201, 349, 1, 0x50000010},
                    {1, "button", "Accept", 211, 207, 60, 14, 0x50010001},
                    {2, "button", "Decline", 278, 207, 60, 14, 0x50010000},
                });
}

TEST(ModuleResources, IconBitmapAndManifest) {
  Module module;
  REQUIRE_MODULE(module);
  // The icon group holds 16, 32 and 48 pixel images.
  HRSRC group = FindResourceA(module.handle, MAKEINTRESOURCEA(100), reinterpret_cast<LPCSTR>(RT_GROUP_ICON));
  ASSERT_NE(group, nullptr);
  const BYTE* directory = static_cast<const BYTE*>(LockResource(LoadResource(module.handle, group)));
  // The count sits in bytes 4 and 5, low byte first. Entries of 14 bytes follow from byte 6, each
  // starting with its width, so the third width is at byte 34.
  int count = directory[4] | directory[5] << 8;
  std::vector<int> sizes;
  for (int i = 0; i < count; i++) sizes.push_back(directory[6 + 14 * i]);
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48}));
  // Each image (PNG-compressed) loads at its size, with a mask.
  for (int size : sizes) {
    // LoadImageA scales another image when none has the requested size, so loading alone would not
    // prove that all three exist; the directory was checked for that first.
    HICON icon = static_cast<HICON>(
        LoadImageA(module.handle, MAKEINTRESOURCEA(100), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr) << size;
    ICONINFO parts;
    ASSERT_TRUE(GetIconInfo(icon, &parts)) << size;
    BITMAP colour;
    ASSERT_TRUE(GetObjectA(parts.hbmColor, sizeof colour, &colour)) << size;
    EXPECT_EQ(colour.bmWidth, size);
    EXPECT_EQ(colour.bmHeight, size);
    EXPECT_NE(parts.hbmMask, nullptr) << size;
    // GetIconInfo hands out fresh copies of both bitmaps, which belong to the caller and are not
    // released with the icon.
    DeleteObject(parts.hbmColor);
    DeleteObject(parts.hbmMask);
    DestroyIcon(icon);
  }

  // The side bitmap fills the 61 x 186 dialog-unit control at 96 dpi.
  HBITMAP bitmap = static_cast<HBITMAP>(
      LoadImageA(module.handle, MAKEINTRESOURCEA(101), IMAGE_BITMAP, 0, 0, 0));
  ASSERT_NE(bitmap, nullptr);
  BITMAP info;
  ASSERT_TRUE(GetObjectA(bitmap, sizeof info, &info));
  // With dialog base units of 6 by 13 pixels, 61 * 6 / 4 is 91.5 and 186 * 13 / 8 is 302.25, which
  // round to 92 and 302.
  EXPECT_EQ(info.bmWidth, 92);
  EXPECT_EQ(info.bmHeight, 302);
  DeleteObject(bitmap);

  HRSRC manifest = FindResourceA(module.handle, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(manifest, nullptr);
  // The manifest has no NUL at its end, so its length must come from the resource.
  std::string text(static_cast<const char*>(LockResource(LoadResource(module.handle, manifest))),
                   SizeofResource(module.handle, manifest));
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos)
      << text;
}

TEST(ModuleImage, HoldsNoCompleteArchiveMarker) {
  // The archive is found by searching the file for its marker from the start:
  // a copy inside the module would be taken for the archive.
  FILE* file = std::fopen(module_path().c_str(), "rb");
  if (!file) GTEST_SKIP() << "tuv-sfx.exe has not been built";
  std::string image;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) image.append(chunk, got);
  std::fclose(file);
  // An empty or truncated file would hold no marker either and pass for the wrong reason.
  ASSERT_GT(image.size(), 4096u);
  // The length is given because the marker ends in a NUL, which a plain string literal would drop
  // from the search. The chunks were joined first, so a marker across two of them is found as
  // well.
  EXPECT_EQ(image.find(std::string("Tuv!\x1A\x07\x00", 7)), std::string::npos);
}

}  // namespace
#endif  // _WIN32
