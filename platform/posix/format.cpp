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

}  // namespace

int format_text_v(char* dest, const char* format, va_list args) {
  Output out{dest, 0};
  for (const char* f = format; *f; f++) {
    if (*f != '%') {
      out.put(*f);
      continue;
    }
    f++;
    bool left = false;
    char pad = ' ';
    for (; *f == '-' || *f == '0'; f++) {
      if (*f == '-') left = true;
      else pad = '0';
    }
    int width = 0;
    for (; *f >= '0' && *f <= '9'; f++) width = width * 10 + (*f - '0');
    while (*f == 'l' || *f == 'h') f++;
    char digits[24];
    int n = 0;
    switch (*f) {
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        put_padded(out, s, static_cast<int>(text_length(s)), width, left, ' ');
        break;
      }
      case 'c':
        digits[0] = static_cast<char>(va_arg(args, int));
        put_padded(out, digits, 1, width, left, ' ');
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        bool is_signed = *f == 'd' || *f == 'i';
        unsigned base = (*f == 'x' || *f == 'X') ? 16 : 10;
        const char* symbols = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        uint32_t value;
        bool negative = false;
        if (is_signed) {
          int32_t v = va_arg(args, int32_t);
          negative = v < 0;
          // Negating as unsigned avoids overflow at the lowest value: -2147483648 becomes
          // 2147483648, which int32_t cannot hold.
          value = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        } else {
          value = va_arg(args, uint32_t);
        }
        char reversed[16];
        int r = 0;
        do {
          reversed[r++] = symbols[value % base];
          value /= base;
        } while (value);
        // The sign must precede the zeros and takes one column: "%05d" with -42 writes '-', then
        // pads "42" to width 4, giving "-0042".
        if (negative && pad == '0') {
          out.put('-');
          if (width) width--;
        } else if (negative) {
          digits[n++] = '-';
        }
        while (r) digits[n++] = reversed[--r];
        put_padded(out, digits, n, width, left, left ? ' ' : pad);
        break;
      }
      case '%':
        out.put('%');
        break;
      case 0:
        // The format ended right after '%' or its flags; stepping back lets the loop's increment
        // land on the terminator instead of beyond it.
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
