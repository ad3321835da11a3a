// SmallText's two layouts; see small_text.hpp.
#include "client/stores/small_text.hpp"

#include <cstring>

namespace tessaryn::client {
namespace {

struct Heap {
  char* data;
  std::size_t size;
};

}  // namespace

SmallText::SmallText(std::string_view text) {
  // The last byte serves as both length and tag: inline lengths run from 0 to 31, so they never
  // equal `kOnHeap`. A text of 32 bytes is the first to allocate.
  if (text.size() <= kInline) {
    std::memcpy(bytes_, text.data(), text.size());
    bytes_[kInline] = static_cast<char>(text.size());
    return;
  }
  Heap heap{new char[text.size()], text.size()};
  std::memcpy(heap.data, text.data(), text.size());
  std::memcpy(bytes_, &heap, sizeof heap);
  bytes_[kInline] = static_cast<char>(kOnHeap);
}

SmallText::SmallText(SmallText&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  // The block now belongs to this object; without this, both destructors would free it.
  other.becomeEmpty();
}

SmallText& SmallText::operator=(SmallText other) noexcept {
  // Swapping leaves the old contents in the by-value parameter, whose destructor releases them.
  char held[sizeof bytes_];
  std::memcpy(held, bytes_, sizeof bytes_);
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  std::memcpy(other.bytes_, held, sizeof bytes_);
  return *this;
}

SmallText::~SmallText() {
  if (!onHeap()) return;
  Heap heap;
  std::memcpy(&heap, bytes_, sizeof heap);
  delete[] heap.data;
}

// An inline view points into the object itself, so moving, assigning or destroying the object
// invalidates it.
std::string_view SmallText::view() const {
  if (!onHeap()) return {bytes_, static_cast<unsigned char>(bytes_[kInline])};
  Heap heap;
  std::memcpy(&heap, bytes_, sizeof heap);
  return {heap.data, heap.size};
}

}  // namespace tessaryn::client
