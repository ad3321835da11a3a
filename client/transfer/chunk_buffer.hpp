// ChunkBuffer: the chunks of one receiving transfer, held as decoded bytes
// (one slot per chunk) until every slot is filled; the finished file is then
// written from the slots in index order without joining them first, so a
// file costs its own size in memory, not a second copy.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaryn::client {

class ChunkBuffer {
 public:
  explicit ChunkBuffer(std::size_t slots) : slots_(slots) {}

  std::size_t slots() const { return slots_.size(); }
  // A repeated index replaces what the slot held; an empty chunk leaves the
  // slot counting as empty.
  void put(std::size_t index, std::vector<std::uint8_t> bytes);
  // Slots holding at least one byte.
  std::size_t filled() const { return filled_; }
  bool complete() const { return filled_ == slots_.size(); }
  std::int64_t heldBytes() const { return heldBytes_; }
  std::span<const std::uint8_t> slot(std::size_t index) const { return slots_.at(index); }
  // The slots in index order, for one write of the whole file.
  std::vector<std::span<const std::uint8_t>> parts() const;

 private:
  std::vector<std::vector<std::uint8_t>> slots_;
  std::size_t filled_ = 0;
  std::int64_t heldBytes_ = 0;
};

}  // namespace tessaryn::client
