// Fuzz target: the receive side's joining of data-channel pieces, through its
// public interface only. Whatever the pieces, no byte is lost or made up and
// the held buffer stays bounded; one JSON text cut anywhere comes out whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/links/message_reassembler.hpp"
#include "core/app/json.hpp"

namespace {

using tessaryn::client::MessageReassembler;

// Cuts `text` into pieces whose sizes the provider chooses.
std::vector<std::string> cut(const std::string& text, FuzzedDataProvider& sizes) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t n =
        sizes.remaining_bytes() ? sizes.ConsumeIntegralInRange<std::size_t>(1, 64) : text.size();
    pieces.push_back(text.substr(at, n));
    at += pieces.back().size();
  }
  return pieces;
}

// Any pieces: bytes out plus bytes held equal bytes in; the buffer keeps its bound.
void any_pieces(FuzzedDataProvider& input) {
  MessageReassembler reassembler;
  std::size_t in = 0, out = 0;
  for (int i = 0; i < 256 && input.remaining_bytes(); ++i) {
    const std::string piece = input.ConsumeRandomLengthString(1024);
    in += piece.size();
    for (const std::string& text : reassembler.push(piece)) out += text.size();
    if (reassembler.pendingBytes() > MessageReassembler::kMaxTextBytes) std::abort();
    if (in != out + reassembler.pendingBytes()) std::abort();
  }
}

// One object text in pieces: exactly that text comes out, once.
void one_text(FuzzedDataProvider& input) {
  const std::string text = input.ConsumeRandomLengthString(4096);
  if (text.empty() || text.front() != '{' || text.back() != '}') return;
  // The JSON library stops at a NUL as at the end, so it would take "{}\0junk" for one text.
  if (text.find('\0') != std::string::npos || tessaryn::Json::parse(text, nullptr, false).is_discarded())
    return;
  MessageReassembler reassembler;
  std::vector<std::string> out;
  for (const std::string& piece : cut(text, input))
    for (std::string& whole : reassembler.push(piece)) out.push_back(std::move(whole));
  if (out.size() != 1 || out.front() != text || reassembler.pendingBytes() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool())
    one_text(input);
  else
    any_pieces(input);
  return 0;
}
