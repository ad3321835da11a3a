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
      {"{\"a\":\"\xC0\xAF\"}", JsonScan::Invalid},        // overlong
      {"{\"a\":\"\xED\xA0\x80\"}", JsonScan::Invalid},    // surrogate
      {"{\"a\":\"\xC3(\"}", JsonScan::Invalid},           // broken continuation
      {"hello", JsonScan::Invalid},
      {"]", JsonScan::Invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_json_text(c.text), c.expected) << c.text;
}

TEST(JsonTextScan, EveryPrefixOfAnObjectIsCutShort) {
  const std::string text = "{\"body\":\"x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\n\\u0041\",\"n\":[-1.5e3,true,null]}";
  for (std::size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_EQ(scan_json_text(text.substr(0, cut)), JsonScan::Incomplete) << "cut at " << cut;
  EXPECT_EQ(scan_json_text(text), JsonScan::Complete);
}

}  // namespace
}  // namespace tessaryn::client
