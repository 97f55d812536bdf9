/*
 * Pins the texts of AppError: display() puts a prefix before database, network and io errors and
 * none before plain messages, while debug() names the variant and escapes the text.
 */
#include "lib/error.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

TEST(AppError, DisplayTextCarriesTheVariantPrefixOnly) {
  EXPECT_EQ(AppError::db("Query returned no rows").display(),
            "database error: Query returned no rows");
  EXPECT_EQ(AppError::http("timed out").display(), "network error: timed out");
  EXPECT_EQ(AppError::msg("cannot use folder /x: denied").display(),
            "cannot use folder /x: denied");
  EXPECT_EQ(AppError::io_text("short write").display(), "io error: short write");
}

TEST(AppError, IoErrorShowsTheSystemMessageAndCode) {
  // A raw errno value and a std::error_code must end in the same form, message first and number
  // last.
  EXPECT_EQ(AppError::io_errno(2).display(), "io error: No such file or directory (os error 2)");
  EXPECT_EQ(AppError::io(std::make_error_code(std::errc::permission_denied)).display(),
            "io error: Permission denied (os error 13)");
}

TEST(AppError, TextsAreValidUtf8AndKeepQuotesAndLineBreaks) {
  auto error = AppError::msg("bad \"name\"\\ here\nnext \xFF");
  // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD.
  EXPECT_EQ(error.display(), "bad \"name\"\\ here\nnext \xEF\xBF\xBD");
  EXPECT_EQ(AppError::msg("say \"hi\"").debug(), "Msg(\"say \\\"hi\\\"\")");
}

}  // namespace
}  // namespace vantiro
