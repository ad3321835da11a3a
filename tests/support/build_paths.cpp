/*
 * Gives the tests the paths of four programs, from macros the build must define as strings.
 */
#include "tests/support/build_paths.hpp"

namespace tessaryn::test {

const char* cmd_path() { return TESSARYN_CMD_PATH; }
const char* app_path() { return TESSARYN_APP_PATH; }
const char* discovery_path() { return TESSARYN_DISCOVERY_PATH; }
const char* link_peer_path() { return TESSARYN_LINK_PEER_PATH; }

}  // namespace tessaryn::test
