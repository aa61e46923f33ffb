// Text conversions of the text panels: closing-tag detection, plain text to
// HTML for the browser, HTML to plain text for the fallback control, and the
// two together as the fallback shows a text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/messages.h"
#include "platform/runtime.h"
#include "sfx/text_convert.h"

namespace {

const std::string STYLE = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

// The text in a heap block of exactly its size, so that a look past the end is
// caught by the address sanitizer.
std::unique_ptr<char[]> exact_copy(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

std::string to_html(const std::string& text) {
  std::unique_ptr<char[]> buffer(new char[6 * text.size() + 256]);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  plain_to_html(buffer.get());
  return buffer.get();
}

std::string to_plain(const std::string& text) {
  std::unique_ptr<char[]> source = exact_copy(text);
  char* plain = html_to_plain(source.get());
  std::string result = plain;
  heap_free(plain);
  return result;
}

// What the fallback control receives for a text.
std::string fallback_text(const std::string& text) {
  std::unique_ptr<char[]> buffer(new char[6 * text.size() + 256]);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  if (!has_closing_tag(buffer.get())) plain_to_html(buffer.get());
  return to_plain(buffer.get());
}

struct TagCase {
  const char* text;
  bool closing;
};

TEST(HasClosingTag, NeedsSlashAndNearbyBracket) {
  const TagCase cases[] = {
      {"", false},
      {"plain text", false},
      {"<b>bold, never closed", false},
      {"a < /p> b", false},  // the '/' must follow the '<' directly
      {"a</p>", true},
      {"</>", true},  // the '>' two characters after the '<'
      {"</abcdefghijklmnopq>", true},    // a 17-character name: '>' 19 after '<'
      {"</abcdefghijklmnopqr>", false},  // 18 characters: '>' 20 after '<'
      {"x </p", false},
      {"x </", false},
      {"<ul><li>Press</lI>", true},
  };
  for (const TagCase& c : cases) {
    std::unique_ptr<char[]> text = exact_copy(c.text);
    EXPECT_EQ(has_closing_tag(text.get()), c.closing) << '"' << c.text << '"';
  }
}

struct ConvertCase {
  const char* text;
  const char* expected;
};

TEST(PlainToHtml, StyleHeaderBlankLinesAndDoubleBlanks) {
  const ConvertCase cases[] = {
      {"", ""},
      {"a\r\nb", "a\r\nb"},  // a single line break stays
      {"a\r\n\r\nb", "a<br>b"},
      {"a\r\n\r\n\r\nb", "a<br><br>b"},
      {"a\r\n\r\n\r\n", "a<br><br>"},
      {"a\r\n\r\r\nb", "a\r\n\r\r\nb"},  // the pairs must follow each other
      {"a  b", "a &nbsp;b"},
      {"a   b", "a &nbsp;&nbsp;b"},
      {" x", " x"},  // a blank at the first position has no blank before it
      {"  x", " &nbsp;x"},
      {"a\r\n\r\n  b", "a<br> &nbsp;b"},
      {"<b>x</b>", "<b>x</b>"},
  };
  for (const ConvertCase& c : cases)
    EXPECT_EQ(to_html(c.text), STYLE + c.expected) << '"' << c.text << '"';
}

TEST(PlainToHtml, WorstCaseFillsNoMoreThanTheBuffer) {
  // Every blank but the first becomes six bytes: the largest growth there is.
  const size_t length = 1000;
  std::string blanks(length, ' ');
  std::unique_ptr<char[]> buffer(new char[6 * length + 256]);
  std::memcpy(buffer.get(), blanks.c_str(), length + 1);
  plain_to_html(buffer.get());
  std::string expected = STYLE + " ";
  for (size_t i = 1; i < length; i++) expected += "&nbsp;";
  EXPECT_EQ(std::string(buffer.get()), expected);
}

// The document the browser is given, written into a block of exactly the size
// asked for, so that the address sanitizer sees a write past it: a plain text
// is converted together with the markup around it.
TEST(HtmlDocument, MarkupAndConversionFitTheSizeAskedFor) {
  const std::string head = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
  std::string nbsp;
  for (int i = 1; i < 400; i++) nbsp += "&nbsp;";
  struct Case {
    std::string text;
    bool utf8;
    std::string expected;
  } cases[] = {
      {"You must accept these terms.", true, STYLE + "<html>" + head + "You must accept these terms.</html>"},
      {"", true, STYLE + "<html>" + head + "</html>"},
      {"a  b\r\n\r\nc", false, STYLE + "<html>a &nbsp;b<br>c</html>"},
      {std::string(400, ' '), true, STYLE + "<html>" + head + " " + nbsp + "</html>"},
      // HTML of its own: after its tag, without another end tag or style.
      {"  <HTML><b>x</b></HTML>", true, "<html>" + head + "<b>x</b></HTML>"},
      {"<p>no tag of its own</p>", false, "<html><p>no tag of its own</p></html>"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<char[]> text = exact_copy(c.text);
    std::unique_ptr<char[]> document(new char[html_document_size(text.get())]);
    write_html_document(document.get(), text.get(), c.utf8);
    EXPECT_EQ(std::string(document.get()), c.expected) << c.text;
  }
}

TEST(HtmlToPlain, TagsEntitiesLineBreaksAndBlanks) {
  const ConvertCase cases[] = {
      {"a &amp; b</p>", "a b\r\n\r\n"},
      {"<P>one</P>two", "one\r\n\r\ntwo"},
      {"x<BR>y</b>", "x\r\ny"},
      {"a\r\nb</b>", "a b"},       // a line break in HTML is a blank
      {"a \r\nb</b>", "a b"},      // ... unless a blank is already there
      {"\r\nx</b>", "x"},          // ... or nothing has been written yet
      {"<style>p{color:red}</style>text</b>", "text"},
      {"<STYLE>x</Style>y</i>", "y"},
      {"<style>never closed</b>", ""},
      {"a<b", "a"},  // a tag cut short takes the rest of the text
      {"&abcdefghijklmnopqr;x</b>", "x"},   // ';' 19 characters after the '&'
      {"&abcdefghijklmnopqrs;x</b>", "&abcdefghijklmnopqrs;x"},  // 20: kept
      {"AT&T</b>", "AT&T"},   // no ';' at all
      {"AT&T;</b>", "AT"},
      // Without a closing tag line breaks and '&' stay; double blanks still go.
      {"a\r\nb", "a\r\nb"},
      {"a&amp;b", "a&amp;b"},
      {"a  b   c", "a b c"},
      {"<br>", "\r\n"},
  };
  for (const ConvertCase& c : cases)
    EXPECT_EQ(to_plain(c.text), c.expected) << '"' << c.text << '"';
}

TEST(FallbackText, PlainParagraphsAndHtmlLists) {
  // Single line breaks become blanks, a blank line becomes one line break.
  EXPECT_EQ(fallback_text("First paragraph\r\nsecond line\r\n\r\nSecond paragraph"),
            "First paragraph second line\r\nSecond paragraph");
  EXPECT_EQ(fallback_text("two  blanks"), "two blanks");
  EXPECT_EQ(fallback_text("  <HTML><b>x</b>"), " x");

  // The default text of the start dialog: each message preceded by a blank.
  std::string text;
  for (int id = 150; id <= 155; id++) text += std::string(" ") + english_message(id);
  EXPECT_EQ(fallback_text(text),
            " Press Install button to start extraction.\r\n\r\n"
            " Use Browse button to select the destination folder from the folders tree."
            " It can be also entered manually.\r\n\r\n"
            " If the destination folder does not exist, it will be created automatically"
            " before extraction.");
}

}  // namespace
