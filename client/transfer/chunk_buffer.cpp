// The receiving side's chunk slots; see chunk_buffer.hpp.
#include "client/transfer/chunk_buffer.hpp"

namespace tessaryn::client {

void ChunkBuffer::put(std::size_t index, std::vector<std::uint8_t> bytes) {
  std::vector<std::uint8_t>& slot = slots_.at(index);
  // The old chunk is counted out before the new one is counted in: 4 bytes replacing 10 lower
  // `heldBytes_` by 6 and leave `filled_` unchanged.
  if (!slot.empty()) --filled_;
  heldBytes_ -= static_cast<std::int64_t>(slot.size());
  slot = std::move(bytes);
  slot.shrink_to_fit();
  if (!slot.empty()) ++filled_;
  heldBytes_ += static_cast<std::int64_t>(slot.size());
}

// The spans borrow the slots' memory; a later `put` can invalidate them.
std::vector<std::span<const std::uint8_t>> ChunkBuffer::parts() const {
  return {slots_.begin(), slots_.end()};
}

}  // namespace tessaryn::client
