/*
 * Checks how errno values become error texts and how errors are told apart. errnoText gives the
 * wording, which osError and fileError store together with the number, fileError putting the
 * operation and path in front. isNotExist then judges by that number and not by the wording.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using platform::Error;

TEST(Error, OsTextsAreLowerCaseStandardTexts) {
  EXPECT_EQ(platform::errnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(platform::errnoText(EPERM), "operation not permitted");
  EXPECT_EQ(platform::errnoText(E2BIG), "argument list too long");
  EXPECT_EQ(platform::errnoText(ENOSYS), "function not implemented");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(platform::osError(EACCES), (Error{"permission denied", EACCES}));
  // Linux defines no error 4000, so the number itself becomes the text.
  EXPECT_EQ(platform::errnoText(4000), "errno 4000");
}

TEST(Error, ErrnoTextIntoStaysInsideItsBuffer) {
  char buf[8] = {};
  // The limit is one less than the buffer, so buf[7] shows a write past it.
  ASSERT_EQ(platform::errnoTextInto(ENOENT, buf, 7), 7u);
  EXPECT_EQ(std::string_view(buf, 7), "no such");
  EXPECT_EQ(buf[7], '\0');
}

TEST(Error, FileErrorNamesOperationAndPath) {
  Error err = platform::fileError("open", "/etc/vorn/vorn.conf", EACCES);
  EXPECT_EQ(err.text, "open /etc/vorn/vorn.conf: permission denied");
  EXPECT_EQ(err.errnum, EACCES);
}

TEST(Error, NotExistHoldsOnlyForTheNoSuchFileNumber) {
  EXPECT_TRUE(platform::isNotExist(platform::fileError("stat", "/x", ENOENT)));
  EXPECT_TRUE(platform::isNotExist(platform::osError(ENOENT)));
  EXPECT_FALSE(platform::isNotExist(platform::fileError("stat", "/x", ENOTDIR)));
  // A worded error never counts, even when its text says the same.
  EXPECT_FALSE(platform::isNotExist(platform::makeError("stat /x: no such file or directory")));
}

}  // namespace
