// tessaryn-cmd as a process: a request nested too deeply to read safely is
// answered with one error line (id null), and the next line is answered.
#include <gtest/gtest.h>

#include "tests/support/process.hpp"

using namespace tessaryn;
using namespace tessaryn::test;

TEST(StdioBridge, TooDeepRequestsAreAnsweredWithAnErrorAndTheBridgeGoesOn) {
  const std::size_t depth = 100000;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(depth, '}');
  const std::string lines[] = {
      R"({"id":1,"cmd":"db_get_migration_version","args":)" + arrays + "}",
      R"({"id":)" + arrays + R"(,"cmd":"db_get_migration_version"})",
      R"({"id":2,"cmd":"db_get_migration_version","args":)" + objects + "}",
  };
  const Json too_deep{{"id", nullptr}, {"ok", false}, {"error", "request nests deeper than 64 levels"}};

  TempDir tmp;
  CmdProcess cmd(tmp / "data");
  ASSERT_EQ(cmd.ok("db_get_migration_version"), 23);  // past the start-up lines
  for (const auto& line : lines) {
    SCOPED_TRACE(line.substr(0, 60));
    cmd.child.writeLine(line);
    auto answer = cmd.child.readLine();
    ASSERT_TRUE(answer) << cmd.child.stderrText();
    EXPECT_EQ(Json::parse(*answer), too_deep);
  }
  EXPECT_EQ(cmd.ok("db_get_migration_version"), 23);
  EXPECT_EQ(cmd.finish(), 0);
}
