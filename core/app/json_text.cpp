// Writing JSON text directly; see json_text.hpp. Plain ASCII without
// characters to escape (nearly every ID, peer ID, name and hex body) is
// copied as it is; any other text is printed by the JSON library itself, so
// escapes and replaced bytes cannot drift from dump_json.
#include "core/app/json_text.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>

#include "core/app/bounded_json.hpp"
#include "core/app/json.hpp"

namespace tessaryn {
namespace {

bool copies_as_is(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return true;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Advises huge pages for the whole 2 MiB pages inside the text's buffer; a
// system without them ignores the advice.
void advise_huge_pages(std::string& text) {
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (begin + text.capacity()) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

void reserve_json_text(std::string& out, std::size_t more) {
  if (out.capacity() - out.size() >= more) return;
  const std::size_t want = std::max(out.capacity() * 2, out.size() + more);
  if (want < kHugePage) {
    out.reserve(want);
    return;
  }
  // A fresh buffer takes the advice before the old text is copied into it.
  std::string grown;
  grown.reserve(want);
  advise_huge_pages(grown);
  grown.append(out);
  out.swap(grown);
}

void append_json_string(std::string& out, std::string_view text) {
  if (!copies_as_is(text)) {
    out += dump_json(Json(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void append_json_number(std::string& out, int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace tessaryn
