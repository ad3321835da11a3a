// UTF-16 lengths and prefixes of UTF-8 text agree with each other, on valid
// and on broken input.
#include "core/app/utf16.hpp"

#include <gtest/gtest.h>

using namespace tessaryn;

// Feeds valid and broken byte strings to utf16_length and utf16_prefix, then measures the returned
// prefix with utf16_length again, so both functions are held to one way of counting.
TEST(Utf16, LengthsAndPrefixesCountCodeUnitsAndNeverSplitACharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t length;
    std::size_t max_units;
    std::string prefix;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // 😀, a surrogate pair
  const Case cases[] = {
      {"empty", "", 0, 3, ""},
      {"one unit per BMP character", "a\xC3\xA9\xE2\x82\xAC", 3, 2, "a\xC3\xA9"},  // a é €
      {"a pair fits whole", "ab" + emoji, 4, 4, "ab" + emoji},
      {"a pair is not split", "ab" + emoji, 4, 3, "ab"},
      {"zero units", "abc", 3, 0, ""},
      {"stray continuation byte counts once",
       "a\x80"
       "b",
       3, 2, "a\x80"},
      {"cut 4-byte sequence counts a unit per byte", "a\xF0\x9F", 3, 2, "a\xF0"},
      {"lead without continuations",
       "\xE2"
       "ab",
       3, 1, "\xE2"},
      {"invalid lead byte", "\xFF\xFE", 2, 1, "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_length(c.text), c.length);
    const std::string prefix = utf16_prefix(c.text, c.max_units);
    EXPECT_EQ(prefix, c.prefix);
    // A prefix may end short of the limit: for "ab" plus the emoji with a limit of 3, one unit is
    // left after "ab" but the pair needs two, so the result measures 2.
    EXPECT_LE(utf16_length(prefix), c.max_units);
  }
}
