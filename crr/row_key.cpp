// Encoding and decoding of row keys; see row_key.hpp.
#include "crr/row_key.hpp"

#include <cstring>

namespace crr {
namespace {

// Turns primary key values into one self-describing blob and back. encode_key() writes a count,
// then a type tag and payload for each value, using the big-endian writers; decode_key() walks the
// same layout and rejects whatever does not fit it exactly. key_from_value() obtains the blob from
// an SQL value in either of its two forms, without checking the layout inside. bind_key() hands
// decoded parts to a statement in their original types.
void put_u64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The caller must have checked that width bytes remain from at on. The cast to unsigned char stops
// bytes of 0x80 and above from being sign-extended over the higher bits.
uint64_t get_be(std::string_view in, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

tessaryn::Error malformed() { return tessaryn::fail("malformed primary key"); }

}  // namespace

std::string encode_key(sqlite3_value** values, int count) {
  std::string out(1, static_cast<char>(count));
  for (int i = 0; i < count; ++i) {
    sqlite3_value* v = values[i];
    const int type = sqlite3_value_type(v);
    out.push_back(static_cast<char>(type));
    switch (type) {
      case SQLITE_INTEGER:
        put_u64(out, static_cast<uint64_t>(sqlite3_value_int64(v)));
        break;
      case SQLITE_FLOAT: {
        const double d = sqlite3_value_double(v);
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        put_u64(out, bits);
        break;
      }
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        const void* data =
            type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v);
        // Asked for after the text or blob call, because fetching text may convert it to UTF-8 and
        // change its length.
        const int n = sqlite3_value_bytes(v);
        put_u32(out, static_cast<uint32_t>(n));
        // An empty blob comes back as a null pointer, so nothing is appended and the zero length
        // stands alone.
        if (n > 0) out.append(static_cast<const char*>(data), static_cast<size_t>(n));
        break;
      }
      // NULL has no payload; its tag says everything.
      default:
        break;
    }
  }
  return out;
}

Result<std::vector<KeyPart>> decode_key(std::string_view blob) {
  if (blob.empty()) return malformed();
  const size_t count = static_cast<unsigned char>(blob[0]);
  std::vector<KeyPart> parts;
  size_t at = 1;
  for (size_t i = 0; i < count; ++i) {
    if (at >= blob.size()) return malformed();
    KeyPart part;
    part.type = static_cast<unsigned char>(blob[at++]);
    switch (part.type) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
      case SQLITE_FLOAT: {
        // at never exceeds the size here, so the subtraction cannot wrap, whereas adding a large
        // length to at might.
        if (blob.size() - at < 8) return malformed();
        const uint64_t bits = get_be(blob, at, 8);
        at += 8;
        if (part.type == SQLITE_INTEGER) {
          part.integer = static_cast<int64_t>(bits);
        } else {
          std::memcpy(&part.real, &bits, sizeof bits);
        }
        break;
      }
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        if (blob.size() - at < 4) return malformed();
        const size_t n = get_be(blob, at, 4);
        at += 4;
        if (blob.size() - at < n) return malformed();
        part.bytes.assign(blob.substr(at, n));
        at += n;
        break;
      }
      default:
        return malformed();
    }
    parts.push_back(std::move(part));
  }
  // Leftover bytes are an error; otherwise two different blobs could decode to the same key.
  if (at != blob.size()) return malformed();
  return parts;
}

Result<std::string> key_from_value(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_BLOB) {
    const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
    return std::string(data ? data : "", static_cast<size_t>(sqlite3_value_bytes(value)));
  }
  if (sqlite3_value_type(value) != SQLITE_TEXT) return malformed();
  std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                        static_cast<size_t>(sqlite3_value_bytes(value)));
  // The shortest accepted text is X'', three characters, which gives an empty key.
  if (text.size() < 3 || (text[0] != 'X' && text[0] != 'x') || text[1] != '\'' || text.back() != '\'')
    return malformed();
  // Drops the X, the opening quote and the closing quote: X'0102' has 7 characters, so 4 are kept
  // and make 2 bytes.
  text = text.substr(2, text.size() - 3);
  if (text.size() % 2 != 0) return malformed();
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return malformed();
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// Parts must be in the order of the statement's key parameters. Text and blobs are copied by
// SQLite, so the parts need not outlive the call.
void bind_key(sqlite3_stmt* stmt, int first, const std::vector<KeyPart>& parts) {
  int index = first;
  for (const KeyPart& part : parts) {
    switch (part.type) {
      case SQLITE_INTEGER:
        sqlite3_bind_int64(stmt, index, part.integer);
        break;
      case SQLITE_FLOAT:
        sqlite3_bind_double(stmt, index, part.real);
        break;
      case SQLITE_TEXT:
        sqlite3_bind_text64(stmt, index, part.bytes.data(), part.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case SQLITE_BLOB:
        sqlite3_bind_blob64(stmt, index, part.bytes.data(), part.bytes.size(), SQLITE_TRANSIENT);
        break;
      default:
        sqlite3_bind_null(stmt, index);
        break;
    }
    ++index;
  }
}

}  // namespace crr
