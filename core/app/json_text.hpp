// Compact JSON text written piece by piece, byte for byte as dump_json prints
// the same values: for results so large that building a JSON document first
// costs more than the query that reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaryn {

// Makes room for `more` bytes at the end of `out`, at least doubling it.
// Tens of megabytes faulted in 4 KiB at a time cost more than writing them,
// so a large text asks the system for huge pages before it is filled.
void reserve_json_text(std::string& out, std::size_t more);

// A JSON string: quoted, escaped, invalid UTF-8 replaced as dump_json does.
void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, int64_t value);
inline void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace tessaryn
