// unhex(X [, Y]) with the built-in's rules: NULL for NULL input, for an odd
// number of digits or for any character that is neither a hex digit nor in Y.
#include "core/db/unhex.hpp"

#include <string>
#include <string_view>

#include "core/crypto/hex.hpp"

namespace tessaryn::db {
namespace {

void unhex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string_view ignore;
  if (argc == 2) {
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    ignore = {reinterpret_cast<const char*>(sqlite3_value_text(argv[1])),
              static_cast<size_t>(sqlite3_value_bytes(argv[1]))};
  }
  const auto* text = sqlite3_value_text(argv[0]);
  const size_t n = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  std::string out;
  out.reserve(n / 2);
  int high = -1;
  for (size_t i = 0; i < n; ++i) {
    const int d = crypto::hex_digit_value(text[i]);
    if (d < 0) {
      // Ignored characters may only stand between whole bytes.
      if (high >= 0 || ignore.find(static_cast<char>(text[i])) == std::string_view::npos)
        return sqlite3_result_null(ctx);
      continue;
    }
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) return sqlite3_result_null(ctx);
  sqlite3_result_blob64(ctx, out.data(), out.size(), SQLITE_TRANSIENT);
}

}  // namespace

int register_unhex_if_missing(sqlite3* db) {
  if (sqlite3_libversion_number() >= 3041000) return SQLITE_OK;
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "unhex", 1, flags, nullptr, unhex, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "unhex", 2, flags, nullptr, unhex, nullptr, nullptr, nullptr);
}

}  // namespace tessaryn::db
