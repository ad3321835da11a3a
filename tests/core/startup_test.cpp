// Start-up of the native core through the real tessaryn-cmd process.
#include <gtest/gtest.h>

#include "tests/support/process.hpp"

using namespace tessaryn::test;

TEST(Startup, FreshDataDirIsCreatedAndFullyMigrated) {
  TempDir tmp;
  auto data_dir = tmp / "a/b/c";
  CmdProcess cmd(data_dir);
  EXPECT_EQ(cmd.ok("db_get_migration_version"), 23);
  EXPECT_EQ(cmd.finish(), 0);
  EXPECT_TRUE(std::filesystem::exists(data_dir / "tessaryn.db"));
}
