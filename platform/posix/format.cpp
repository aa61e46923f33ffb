// Formatting on POSIX: a small formatter for the directives the system's texts
// use ("%s", "%c", "%d", "%u", "%x", "%X", "%%", with flags '-' and '0', a width
// and an ignored 'l'), writing at most 1024 bytes like the Win32 one.
#include "platform/runtime.h"

namespace {

// Expands a printf-style format in one pass: literal characters go straight to the output, while a
// directive is parsed for flags, width and type, turned into text and padded. All output passes
// through one bounded sink, so an overlong result is cut short and the returned length counts only
// what was stored. Arguments are consumed in directive order, so their types must match the
// format.
constexpr int FORMAT_LIMIT = 1024;

struct Output {
  char* dest;
  int length;
  void put(char c) {
    // The last byte stays free for the terminator: at most 1023 characters are kept, the rest
    // dropped.
    if (length < FORMAT_LIMIT - 1) dest[length++] = c;
  }
};

void put_padded(Output& out, const char* text, int text_length, int width, bool left, char pad) {
  int fill = width > text_length ? width - text_length : 0;
  if (!left)
    for (int i = 0; i < fill; i++) out.put(pad);
  for (int i = 0; i < text_length; i++) out.put(text[i]);
  if (left)
    for (int i = 0; i < fill; i++) out.put(' ');
}

// What a directive asks for besides its conversion: flags and width.
struct Directive {
  bool left;
  char pad;
  int width;
};

// Reads the flags, width and length modifiers after a '%'; returns the
// position of the conversion character.
const char* read_directive(const char* f, Directive* directive) {
  directive->left = false;
  directive->pad = ' ';
  for (; *f == '-' || *f == '0'; f++) {
    if (*f == '-') directive->left = true;
    else directive->pad = '0';
  }
  directive->width = 0;
  for (; *f >= '0' && *f <= '9'; f++) directive->width = directive->width * 10 + (*f - '0');
  while (*f == 'l' || *f == 'h') f++;
  return f;
}

// Writes a 32-bit argument as "%d"/"%i" (signed) or "%u"/"%x"/"%X".
void put_integer(Output& out, uint32_t bits, char conversion, Directive directive) {
  bool is_signed = conversion == 'd' || conversion == 'i';
  unsigned base = (conversion == 'x' || conversion == 'X') ? 16 : 10;
  const char* symbols = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  bool negative = is_signed && static_cast<int32_t>(bits) < 0;
  uint32_t value = negative ? 0u - bits : bits;
  char reversed[16];
  int r = 0;
  do {
    reversed[r++] = symbols[value % base];
    value /= base;
  } while (value);
  char digits[24];
  int n = 0;
  int width = directive.width;
  if (negative && directive.pad == '0') {
    out.put('-');
    if (width) width--;
  } else if (negative) {
    digits[n++] = '-';
  }
  while (r) digits[n++] = reversed[--r];
  put_padded(out, digits, n, width, directive.left, directive.left ? ' ' : directive.pad);
}

}  // namespace

int format_text_v(char* dest, const char* format, va_list args) {
  Output out{dest, 0};
  for (const char* f = format; *f; f++) {
    if (*f != '%') {
      out.put(*f);
      continue;
    }
    Directive directive;
    f = read_directive(f + 1, &directive);
    switch (*f) {
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        put_padded(out, s, static_cast<int>(text_length(s)), directive.width, directive.left, ' ');
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        put_padded(out, &c, 1, directive.width, directive.left, ' ');
        break;
      }
      case 'd':
      case 'i':
        put_integer(out, static_cast<uint32_t>(va_arg(args, int32_t)), *f, directive);
        break;
      case 'u':
      case 'x':
      case 'X':
        put_integer(out, va_arg(args, uint32_t), *f, directive);
        break;
      case '%':
        out.put('%');
        break;
      case 0:
        f--;
        break;
      default:
        out.put('%');
        out.put(*f);
        break;
    }
  }
  dest[out.length] = 0;
  return out.length;
}
