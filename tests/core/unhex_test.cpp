// Our unhex() on SQLite builds that lack it behaves like the built-in.
#include "core/db/unhex.hpp"

#include <gtest/gtest.h>

#include "core/db/connection.hpp"

using namespace tessaryn;

TEST(Unhex, DecodesLikeTheBuiltIn) {
  auto conn = db::Connection::open(":memory:");
  ASSERT_TRUE(conn);
  // Registers only where the function is missing, so on other builds the same cases run against
  // the built-in.
  ASSERT_EQ(db::register_unhex_if_missing(conn->handle()), SQLITE_OK);
  struct Case {
    std::string expr;
    std::string expected;  // hex() of the result, or "NULL"
  };
  // The second argument lists characters allowed between digit pairs: 'ab-cd' decodes, while 'a-b'
  // splits a pair and gives NULL.
  const Case cases[] = {
      {"unhex('0aFf')", "0AFF"},     {"unhex('')", ""},          {"unhex('abc')", "NULL"},
      {"unhex('zz')", "NULL"},       {"unhex(NULL)", "NULL"},    {"unhex('ab-cd', '-')", "ABCD"},
      {"unhex('a-b', '-')", "NULL"}, {"unhex('ab cd')", "NULL"}, {"unhex('ab', NULL)", "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    // hex(NULL) is an empty text too, so NULL needs its own branch to differ from an empty blob.
    auto stmt =
        conn->prepare("SELECT CASE WHEN " + c.expr + " IS NULL THEN 'NULL' ELSE hex(" + c.expr + ") END");
    ASSERT_TRUE(stmt) << stmt.error();
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->column_text(0), c.expected);
  }
}
