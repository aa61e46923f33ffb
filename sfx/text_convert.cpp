// Text conversions of the text panels: recognising HTML by a closing tag,
// turning plain text into HTML for the browser, and HTML into plain text for
// the dialog's own control when no browser can show it.
#include "sfx/text_convert.h"

#include "platform/error_state.h"
#include "platform/runtime.h"

namespace {

const char STYLE_HEADER[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether text begins with the lower-case ASCII tag, ignoring case.
bool starts_with_no_case(const char* text, const char* tag) {
  for (; *tag; text++, tag++)
    if (lower_ascii(*text) != *tag) return false;
  return true;
}

// The first place at or after text where tag begins (ignoring case), or none.
const char* find_no_case(const char* text, const char* tag) {
  for (; *text; text++)
    if (starts_with_no_case(text, tag)) return text;
  return nullptr;
}

}  // namespace

bool has_closing_tag(const char* text) {
  for (; *text; text++) {
    if (text[0] != '<' || text[1] != '/') continue;
    // The '>' may stand 2 to 19 characters after the '<'; the terminator
    // ends the look ahead.
    for (int k = 2; k <= 19 && text[k]; k++)
      if (text[k] == '>') return true;
  }
  return false;
}

void plain_to_html(char* text) {
  // The source moves to the end of the buffer (6 * length + 256 bytes) and the
  // output is written from the start: it grows by at most 6 bytes for every
  // source byte behind the style header, so it never reaches the unread source.
  size_t length = text_length(text);
  char* source = text + 5 * length + 255;
  mem_move(source, text, length + 1);
  char* out = text_copy(text, STYLE_HEADER);
  for (size_t i = 0; i < length;) {
    const char* at = source + i;
    if (at[0] == '\r' && at[1] == '\n' && at[2] == '\r' && at[3] == '\n') {
      // n consecutive CR LF pairs give n - 1 line breaks.
      i += 4;
      out = text_copy(out, "<br>");
      while (source[i] == '\r' && source[i + 1] == '\n') {
        i += 2;
        out = text_copy(out, "<br>");
      }
      continue;
    }
    if (at[0] == ' ' && i > 0 && at[-1] == ' ') {
      out = text_copy(out, "&nbsp;");
    } else {
      *out++ = at[0];
    }
    i++;
  }
  *out = 0;
}

char* html_to_plain(const char* text) {
  bool html = has_closing_tag(text);
  char* plain = static_cast<char*>(heap_alloc(text_length(text) + 1));
  if (!plain) memory_error();
  // Every rule writes at most as many bytes as it consumes.
  char* out = plain;
  const char* p = text;
  while (*p) {
    if (*p == '<') {
      if (starts_with_no_case(p, "</p>"))
        out = text_copy(out, "\r\n\r\n");
      else if (starts_with_no_case(p, "<br>"))
        out = text_copy(out, "\r\n");
      const char* end;
      if (starts_with_no_case(p, "<style>")) {
        end = find_no_case(p, "</style>");
        p = end ? end + 8 : p + text_length(p);
      } else {
        end = text_find(p, '>');
        p = end ? end + 1 : p + text_length(p);
      }
      continue;
    }
    char c = *p;
    if (html && (c == '\r' || c == '\n')) {
      if (out > plain && out[-1] != ' ') *out++ = ' ';
      p++;
      continue;
    }
    if (html && c == '&') {
      // An entity reference: the ';' must come within 20 characters of the '&'.
      int k = 1;
      while (k < 20 && p[k] && p[k] != ';') k++;
      if (k < 20 && p[k] == ';') {
        p += k + 1;
        continue;
      }
    }
    if (!(c == ' ' && out > plain && out[-1] == ' ')) *out++ = c;
    p++;
  }
  *out = 0;
  return plain;
}

namespace {
const char DOCUMENT_HEAD[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
// What the document adds to the text at most: "<html>", the head, "</html>".
constexpr size_t DOCUMENT_MARKUP = 6 + sizeof DOCUMENT_HEAD - 1 + 7;
}  // namespace

size_t html_document_size(const char* text) {
  // plain_to_html needs 6 bytes for every byte of what it converts, and 256
  // more: here that is the whole document, markup included.
  return 6 * (text_length(text) + DOCUMENT_MARKUP) + 256;
}

void write_html_document(char* document, const char* text, bool utf8) {
  bool html = has_closing_tag(text);
  text_copy(document, "<html>");
  if (utf8) text_append(document, DOCUMENT_HEAD);
  const char* start = text;
  while (*start == ' ') start++;
  if (starts_with_no_case(start, "<html>")) {
    text_append(document, start + 6);
  } else {
    text_append(document, text);
    text_append(document, "</html>");
  }
  if (!html) plain_to_html(document);
}
