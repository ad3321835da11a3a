// The encoded primary key of a replicated row: one blob that names the row on
// every site. Layout: a count byte, then per key column a type tag and its
// payload (8 bytes big-endian for numbers, a 4-byte length and the bytes for
// text and blobs), so equal keys give equal blobs everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/result.hpp"
#include "crr/sqlite_api.hpp"

namespace crr {

using tessaryn::Result;

struct KeyPart {
  int type = SQLITE_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

std::string encode_key(sqlite3_value** values, int count);
Result<std::vector<KeyPart>> decode_key(std::string_view blob);

// The key as a change carries it: the blob itself, or the text quote() made
// of it on the other site (X'…').
Result<std::string> key_from_value(sqlite3_value* value);

// Binds the parts to the parameters first, first+1, …
void bind_key(sqlite3_stmt* stmt, int first, const std::vector<KeyPart>& parts);

}  // namespace crr
