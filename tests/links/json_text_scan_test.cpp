// The scanner must tell a text cut short from one that can never parse,
// because that decides whether the receive side waits for more pieces.
#include "client/links/json_text_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaryn::client {
namespace {

struct Case {
  std::string text;
  JsonScan expected;
};

TEST(JsonTextScan, TellsCompleteCutShortAndInvalidApart) {
  const std::vector<Case> cases = {
      {R"({"type":"chat","v":1})", JsonScan::Complete},
      {R"(  {"a":[1,2.5e-3,true,false,null,{"b":"c"}]}  )", JsonScan::Complete},
      {R"([])", JsonScan::Complete},
      {R"("\u00e9\n\"")", JsonScan::Complete},
      {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", JsonScan::Complete},
      {R"(-0.5E+10)", JsonScan::Complete},
      {R"({"type":"chat","v")", JsonScan::Incomplete},
      {R"({"a":[1,2)", JsonScan::Incomplete},
      {R"({"a":tr)", JsonScan::Incomplete},
      {R"({"a":"\u00)", JsonScan::Incomplete},
      {R"({"a":-)", JsonScan::Incomplete},
      {R"({"a":1.)", JsonScan::Incomplete},
      {"{\"a\":\"caf\xC3", JsonScan::Incomplete},
      {"{\"a\":\"\xF0\x9F\x98", JsonScan::Incomplete},
      {"", JsonScan::Incomplete},
      {"   ", JsonScan::Incomplete},
      {R"({"a":1}})", JsonScan::Invalid},
      {R"({"a":1} {"b":2})", JsonScan::Invalid},
      {R"({a:1})", JsonScan::Invalid},
      {R"({"a":1,})", JsonScan::Invalid},
      {R"([1,])", JsonScan::Invalid},
      {R"({"a":tru})", JsonScan::Invalid},
      {R"({"a":01})", JsonScan::Invalid},
      {R"({"a":"\x"})", JsonScan::Invalid},
      {"{\"a\":\"tab\there\"}", JsonScan::Invalid},
      {"{\"a\":\"\xFF\"}", JsonScan::Invalid},
      {"{\"a\":\"\xC0\xAF\"}", JsonScan::Invalid},      // overlong
      {"{\"a\":\"\xED\xA0\x80\"}", JsonScan::Invalid},  // surrogate
      {"{\"a\":\"\xC3(\"}", JsonScan::Invalid},         // broken continuation
      {"hello", JsonScan::Invalid},
      {"]", JsonScan::Invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_json_text(c.text), c.expected) << c.text;
    // Fed one byte at a time, the verdict is the same; an invalid byte leaves
    // the scanner where it stood, so later bytes are judged as before it.
    JsonTextScanner scanner;
    JsonScan last = JsonScan::Incomplete;
    bool refused = false;
    for (char byte : c.text) {
      last = scanner.feed(std::string_view(&byte, 1));
      if (last == JsonScan::Invalid) {
        refused = true;
        break;
      }
    }
    EXPECT_EQ(refused ? JsonScan::Invalid : last, c.expected) << "byte by byte: " << c.text;
  }
}

TEST(JsonTextScan, RefusedPieceLeavesTheScannerWhereItWas) {
  JsonTextScanner scanner;
  ASSERT_EQ(scanner.feed(R"({"a":[[1,{"b":[)"), JsonScan::Incomplete);
  // Closes three levels it did not open, then breaks: all of it is undone.
  EXPECT_EQ(scanner.feed("]}]x"), JsonScan::Invalid);
  EXPECT_EQ(scanner.feed(R"("caf\u00e9",-x)"), JsonScan::Invalid);
  EXPECT_EQ(scanner.feed(R"(true]},2.5e)"), JsonScan::Incomplete);
  EXPECT_EQ(scanner.feed("}"), JsonScan::Invalid);
  EXPECT_EQ(scanner.feed("-3]]}"), JsonScan::Complete);
}

TEST(JsonTextScan, EveryPrefixOfAnObjectIsCutShort) {
  const std::string text =
      "{\"body\":\"x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\n\\u0041\",\"n\":[-1.5e3,true,null]}";
  for (std::size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_EQ(scan_json_text(text.substr(0, cut)), JsonScan::Incomplete) << "cut at " << cut;
  EXPECT_EQ(scan_json_text(text), JsonScan::Complete);
  // Split anywhere into two pieces, the second one completes it.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    JsonTextScanner scanner;
    EXPECT_EQ(scanner.feed(text.substr(0, cut)), JsonScan::Incomplete);
    EXPECT_EQ(scanner.feed(text.substr(cut)), JsonScan::Complete) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace tessaryn::client
