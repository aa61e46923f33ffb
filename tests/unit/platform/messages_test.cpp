// The English message texts and the rotating buffers they are handed out in.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host.h"
#include "platform/messages.h"
#include "support/test_host.h"

TEST(Messages, TextsById) {
  EXPECT_STREQ(english_message(MSG_CANNOT_OPEN), "Cannot open %s");
  EXPECT_STREQ(english_message(104), "The file \"%s\" header is corrupt");
  EXPECT_STREQ(english_message(127),
               "Errors encountered while performing the operation\n"
               "Look at the information window for more details");
  EXPECT_STREQ(english_message(133), "All files");
  EXPECT_STREQ(english_message(122), "");  // a gap in the table
  for (int id : {835, 996, 1030, 1110, 1135, 1136, 1137}) EXPECT_STREQ(english_message(id), "") << id;
}

TEST(Messages, EightTextsCanBeHeldAtOnce) {
  const char* held[8];
  for (int i = 0; i < 8; i++) held[i] = load_message(100 + i);
  for (int i = 0; i < 8; i++) EXPECT_STREQ(held[i], english_message(100 + i));
  const char* ninth = load_message(MSG_CLOSE);
  EXPECT_EQ(ninth, held[0]);  // the ninth call reuses the first buffer
  EXPECT_STREQ(held[0], "Close");
}

TEST(Messages, AnIdWithoutTextIsNeitherShownNorCounted) {
  reset_test_host();
  log_message(load_message(835), "name");
  EXPECT_TRUE(test_host().lines.empty());
  EXPECT_EQ(test_host().error_count, 0);
  log_error(nullptr);  // counted only
  EXPECT_TRUE(test_host().lines.empty());
  EXPECT_EQ(test_host().error_count, 1);
}
