// Where the build put the programs the tests start. Only build_paths.cpp sees
// the build folder, so no other test object depends on where the clone lives
// and the compiler cache serves every clone alike.
#pragma once

namespace tessaryn::test {

const char* cmd_path();
const char* app_path();
const char* discovery_path();
const char* link_peer_path();

}  // namespace tessaryn::test
