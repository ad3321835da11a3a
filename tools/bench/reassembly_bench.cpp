// reassembly_bench: CPU the receive side spends on a text that trickles in
// one byte per piece and never completes (a hostile peer's cheapest attack).
// Prints the CPU seconds of the reassembler and, as the baseline measured in
// the same run, of judging the whole held buffer again after every piece.
//   reassembly_bench [pieces]   (default 120000)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/links/json_text_scan.hpp"
#include "client/links/message_reassembler.hpp"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const std::string kHead = R"({"type":"chat","v":1,"body":")";

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaryn::client;
  const long pieces = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 120000;
  if (pieces <= 0 || static_cast<std::size_t>(pieces) + kHead.size() > MessageReassembler::kMaxTextBytes) {
    std::fprintf(stderr, "pieces must be 1..%zu\n", MessageReassembler::kMaxTextBytes - kHead.size());
    return 2;
  }

  double start = cpu_seconds();
  MessageReassembler reassembler;
  std::size_t delivered = reassembler.push(kHead).size();
  for (long i = 0; i < pieces; ++i) delivered += reassembler.push("x").size();
  const double kept_place = cpu_seconds() - start;

  start = cpu_seconds();
  std::string held = kHead;
  std::size_t rescans_incomplete = 0;
  for (long i = 0; i < pieces; ++i) {
    held.push_back('x');
    rescans_incomplete += scan_json_text(held) == JsonScan::Incomplete;
  }
  const double rescan = cpu_seconds() - start;

  if (delivered != 0 || rescans_incomplete != static_cast<std::size_t>(pieces)) {
    std::fprintf(stderr, "unexpected verdicts\n");
    return 1;
  }
  std::printf("one-byte pieces of an endless text: %ld\n", pieces);
  std::printf("reassembler (scanner keeps its place): %.3f s CPU\n", kept_place);
  std::printf("baseline (whole buffer judged per piece): %.3f s CPU\n", rescan);
  std::printf("ratio baseline/reassembler: %.0f\n", kept_place > 0 ? rescan / kept_place : 0.0);
  return 0;
}
