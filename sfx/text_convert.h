// Text conversions of the text panels: recognising HTML, turning plain text
// into HTML for the browser and HTML into plain text for the fallback control.
#pragma once
#include <stddef.h>

// True when the text holds a closing tag: '<' '/' with a '>' 2 to 19
// characters after the '<'.
bool has_closing_tag(const char* text);
// Rewrites text in place; the buffer must hold 6 * length + 256 bytes.
void plain_to_html(char* text);
// A new heap text of length + 1 bytes; the caller frees it.
char* html_to_plain(const char* text);
// The bytes a document for the text needs, conversions included.
size_t html_document_size(const char* text);
// The document the browser is given for the text, in a buffer of
// html_document_size bytes: the text inside "<html>" (after its own "<html>"
// tag when it starts with one, blanks before it skipped), with a head that
// declares UTF-8 when utf8 is set, and converted when it is plain text.
void write_html_document(char* document, const char* text, bool utf8);
