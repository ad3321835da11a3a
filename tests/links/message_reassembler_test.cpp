// Received pieces must come out as the texts that were sent: whole, once and
// in order, wherever the stack split them, and broken input must neither
// stall the link nor take the next good text with it.
#include "client/links/message_reassembler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaryn::client {
namespace {

using Texts = std::vector<std::string>;

// A peer message whose body repeats one-, two-, three- and four-byte characters.
std::string chat_text(std::size_t body_bytes) {
  const std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::string body;
  while (body.size() + unit.size() <= body_bytes) body += unit;
  return R"({"type":"chat","v":1,"body":")" + body + R"("})";
}

Texts feed(MessageReassembler& r, const Texts& pieces) {
  Texts out;
  for (const auto& p : pieces)
    for (auto& t : r.push(p)) out.push_back(std::move(t));
  return out;
}

TEST(MessageReassembler, WholeTextsPassStraightThrough) {
  MessageReassembler r;
  const Texts texts = {R"({"type":"ping","v":1})", chat_text(300), "[1,2,3]"};
  EXPECT_EQ(feed(r, texts), texts);
  EXPECT_EQ(r.pendingBytes(), 0u);
}

TEST(MessageReassembler, TwoPiecesJoinAtEveryBytePosition) {
  const std::string text = chat_text(200);
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    MessageReassembler r;
    EXPECT_TRUE(r.push(text.substr(0, cut)).empty()) << "cut at " << cut;
    EXPECT_EQ(r.push(text.substr(cut)), Texts{text}) << "cut at " << cut;
    EXPECT_EQ(r.pendingBytes(), 0u);
  }
}

TEST(MessageReassembler, ThreePiecesJoinAtEveryPairOfPositions) {
  const std::string text = chat_text(40);
  for (std::size_t a = 1; a < text.size(); ++a) {
    for (std::size_t b = a + 1; b < text.size(); ++b) {
      MessageReassembler r;
      const Texts got = feed(r, {text.substr(0, a), text.substr(a, b - a), text.substr(b)});
      ASSERT_EQ(got, Texts{text}) << "cuts at " << a << "," << b;
    }
  }
}

TEST(MessageReassembler, LargeTextsInStackSizedPiecesArriveWholeAndInOrder) {
  MessageReassembler r;
  Texts sent, pieces;
  for (std::size_t size : {87500u, 262144u, 524288u - 40u, 65536u}) {
    sent.push_back(chat_text(size));
    const std::string& t = sent.back();
    for (std::size_t at = 0; at < t.size(); at += 66304) pieces.push_back(t.substr(at, 66304));
  }
  EXPECT_EQ(feed(r, pieces), sent);
}

TEST(MessageReassembler, MalformedTextIsDeliveredAsItIsAndTheNextStandsAlone) {
  MessageReassembler r;
  const Texts got =
      feed(r, {R"({"type":oops})", R"({"type":"ping","v":1})", "\xFF\xFE", "{\"a\":\"\xC0\xAF\"}"});
  EXPECT_EQ(got, (Texts{R"({"type":oops})", R"({"type":"ping","v":1})", "\xFF\xFE", "{\"a\":\"\xC0\xAF\"}"}));
  EXPECT_EQ(r.pendingBytes(), 0u);
}

TEST(MessageReassembler, AWholeTextBetweenThePiecesOfAnotherLeavesBothIntact) {
  MessageReassembler r;
  const std::string big = chat_text(90000), small = chat_text(50);
  const Texts out = feed(r, {big.substr(0, 66304), small, big.substr(66304)});
  EXPECT_EQ(out, (Texts{small, big}));
  EXPECT_EQ(r.pendingBytes(), 0u);
}

TEST(MessageReassembler, TextThatNeverCompletesDoesNotSwallowTheNextOne) {
  MessageReassembler r;
  EXPECT_TRUE(r.push(R"({"type":"chat","body":"cut short)").empty());
  // A whole text is not held back; the broken one goes out as it is once a
  // piece arrives that cannot continue it.
  EXPECT_EQ(r.push(R"({"type":"ping","v":1})"), (Texts{R"({"type":"ping","v":1})"}));
  EXPECT_EQ(r.push(R"({"type":"pong",)"), (Texts{R"({"type":"chat","body":"cut short)"}));
  EXPECT_EQ(r.push(R"("v":1})"), (Texts{R"({"type":"pong","v":1})"}));
  EXPECT_EQ(r.pendingBytes(), 0u);
}

// A peer trickling a text that never ends must not cost the receiver a
// rescan of everything held per byte; this finishes at once when it does not.
TEST(MessageReassembler, OneBytePiecesOfAnEndlessTextAreHeldAndDeliveredWhenClosed) {
  MessageReassembler r;
  const std::string head = R"({"type":"chat","v":1,"body":")";
  EXPECT_TRUE(r.push(head).empty());
  const std::string cycle = "ab\\n\xC3\xA9";  // plain, escape and two-byte character, cut at every byte
  for (std::size_t i = 0; i < 120000; ++i)
    ASSERT_TRUE(r.push(std::string_view(&cycle[i % cycle.size()], 1)).empty()) << "piece " << i;
  EXPECT_EQ(r.pendingBytes(), head.size() + 120000);
  const Texts out = r.push(R"("})");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), head.size() + 120000 + 2);
  EXPECT_EQ(r.pendingBytes(), 0u);
}

TEST(MessageReassembler, BufferIsDeliveredOncePastTheBound) {
  MessageReassembler r;
  const std::string head = R"({"body":")";
  const std::string filler(65536, 'x');
  std::string all = head;
  EXPECT_TRUE(r.push(head).empty());
  // Exactly the bound still waits for more; one byte past it is let go.
  while (all.size() + filler.size() <= MessageReassembler::kMaxTextBytes) {
    EXPECT_TRUE(r.push(filler).empty());
    all += filler;
  }
  const std::string to_bound(MessageReassembler::kMaxTextBytes - all.size(), 'y');
  EXPECT_TRUE(r.push(to_bound).empty());
  all += to_bound;
  EXPECT_EQ(r.pendingBytes(), MessageReassembler::kMaxTextBytes);
  EXPECT_EQ(r.push("z"), Texts{all + "z"});
  EXPECT_EQ(r.pendingBytes(), 0u);
  EXPECT_EQ(r.push(R"({"v":1})"), Texts{R"({"v":1})"});
}

TEST(MessageReassembler, TextOfExactlyTheBoundArrivesWhole) {
  std::string text = R"({"body":")";
  text += std::string(MessageReassembler::kMaxTextBytes - text.size() - 2, 'q') + "\"}";
  ASSERT_EQ(text.size(), MessageReassembler::kMaxTextBytes);
  MessageReassembler r;
  Texts pieces;
  for (std::size_t at = 0; at < text.size(); at += 65536) pieces.push_back(text.substr(at, 65536));
  EXPECT_EQ(feed(r, pieces), Texts{text});
}

TEST(MessageReassembler, OversizedSinglePieceIsDeliveredAsItIs) {
  MessageReassembler r;
  const std::string piece = R"({"body":")" + std::string(MessageReassembler::kMaxTextBytes, 'x');
  EXPECT_EQ(r.push(piece), Texts{piece});
  EXPECT_EQ(r.pendingBytes(), 0u);
}

}  // namespace
}  // namespace tessaryn::client
