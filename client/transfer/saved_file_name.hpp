// The name a received file is saved under: only the last path segment of
// what the sender offered, with no ".." left in it, so that a peer can name
// nothing outside the desktop directory.
#pragma once

#include <string>

namespace tessaryn::client {

// What follows the last "/" or "\", every ".." replaced by "_"; "download"
// when nothing (or only ".") is left.
std::string saved_file_name(const std::string& offeredName);

}  // namespace tessaryn::client
