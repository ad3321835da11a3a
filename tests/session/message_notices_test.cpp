// Message notices: the coalescer's windows driven by hand (at most one notice
// per conversation per window, the newest kept), and received chats through
// the real handlers on a real database, titled with this user's own name for
// the sender whatever name the sender put in the message.
#include <gtest/gtest.h>

#include "client/runtime/event_loop.hpp"
#include "client/runtime/ulid.hpp"
#include "client/session/direct_messaging.hpp"
#include "client/session/notification_coalescer.hpp"
#include "client/stores/message_store.hpp"
#include "tests/session/handler_fixture.hpp"
#include "tests/session/session_fixture.hpp"

namespace tessaryn::client {
namespace {

// A coalescer whose windows end only when the test says so.
struct HandDriven {
  std::vector<MessageNotice> shown;
  std::vector<std::function<void()>> openWindows;
  NotificationCoalescer coalescer{[this](const MessageNotice& notice) { shown.push_back(notice); },
                                  [this](std::chrono::milliseconds window, std::function<void()> ended) {
                                    EXPECT_EQ(window, NotificationCoalescer::kWindow);
                                    openWindows.push_back(std::move(ended));
                                    return Timer();
                                  }};

  void offer(const std::string& conversation, const std::string& body, std::int64_t sentAt,
             const std::string& messageId = "") {
    coalescer.offer(
        {.conversation = conversation, .title = "t", .body = body, .sentAt = sentAt, .messageId = messageId});
  }
  void endWindows() {
    for (const std::function<void()>& ended : std::exchange(openWindows, {})) ended();
  }
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const MessageNotice& notice : shown) out.push_back(notice.conversation + ":" + notice.body);
    return out;
  }
};

using Bodies = std::vector<std::string>;

TEST(NotificationCoalescer, ABurstInOneConversationShowsTheFirstAtOnceThenOnlyTheNewestWhenTheWindowEnds) {
  HandDriven d;
  d.offer("a", "1", 1);
  EXPECT_EQ(d.bodies(), Bodies{"a:1"});
  for (int i = 2; i <= 20; ++i) d.offer("a", std::to_string(i), i);
  EXPECT_EQ(d.bodies(), Bodies{"a:1"}) << "nothing more inside the window";
  ASSERT_EQ(d.openWindows.size(), 1u);

  d.endWindows();
  EXPECT_EQ(d.bodies(), (Bodies{"a:1", "a:20"}));
  // Showing the newest opened the next window: what comes now waits for its end.
  ASSERT_EQ(d.openWindows.size(), 1u);
  d.offer("a", "21", 21);
  EXPECT_EQ(d.shown.size(), 2u);
  d.endWindows();
  EXPECT_EQ(d.bodies(), (Bodies{"a:1", "a:20", "a:21"}));

  // A window that ends with nothing kept closes: the conversation is quiet again.
  d.endWindows();
  EXPECT_TRUE(d.openWindows.empty());
  d.endWindows();
  d.offer("a", "22", 22);
  EXPECT_EQ(d.bodies().back(), "a:22");
  EXPECT_EQ(d.shown.size(), 4u);
}

TEST(NotificationCoalescer, EachConversationHasItsOwnWindowAndAnOlderNoticeNeverReplacesANewer) {
  HandDriven d;
  d.offer("a", "a1", 1);
  d.offer("b", "b1", 1);
  EXPECT_EQ(d.bodies(), (Bodies{"a:a1", "b:b1"}));
  // Notices can finish preparing out of order (decryption): the sending
  // time decides, then the message ID.
  d.offer("a", "a3", 3);
  d.offer("a", "a2", 2);
  d.offer("b", "b2", 2, "01B");
  d.offer("b", "b2 earlier", 2, "01A");
  d.endWindows();
  EXPECT_EQ(d.bodies(), (Bodies{"a:a1", "b:b1", "a:a3", "b:b2"}));
}

TEST(NotificationCoalescer, RealTimersEndTheWindowOnTheLoop) {
  std::vector<std::string> shown;
  NotificationCoalescer coalescer([&](const MessageNotice& notice) { shown.push_back(notice.body); },
                                  [](std::chrono::milliseconds, std::function<void()> ended) {
                                    return Timer::after(std::chrono::milliseconds(1), std::move(ended));
                                  });
  coalescer.offer({.conversation = "a", .title = "t", .body = "first", .sentAt = 1, .messageId = "1"});
  coalescer.offer({.conversation = "a", .title = "t", .body = "second", .sentAt = 2, .messageId = "2"});
  EXPECT_TRUE(run_until([&] { return shown.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(shown, (std::vector<std::string>{"first", "second"}));
}

const std::string kFriend = std::string(58, 'b') + "1a2b3c";
const std::string kMember = std::string(58, 'c') + "d4e5f6";  // in a group with us, no contact
const std::string kGroup = "01HZX3K5Q7R8S9T0V1W2X3GRP1";
const std::string kAsker = std::string(58, 'e') + "a7b8c9";

struct ReceivedChats : ::testing::Test {
  ReceivedChats() {
    register_direct_messaging_handlers(engine.dispatcher);
    engine.stores.contacts.add(kFriend, "Bea", "accepted", "incoming");
    engine.stores.contacts.add(kAsker, "Mum", "pending", "incoming");
    engine.stores.groups.addIfUnknown({kGroup, "Team", {engine.peerId(), kMember}, kMember, std::nullopt});
  }
  // The conversation a sender writes in here: the group for the member.
  std::string conversationOf(const std::string& sender) const { return sender == kMember ? kGroup : sender; }
  // A chat from `sender` that names itself `claimedName`, once handled: its
  // unread count moves just before its notice is offered.
  void chat(const std::string& sender, const std::string& claimedName, const std::string& text) {
    const std::string conversation = conversationOf(sender);
    Json message =
        test::chat_from(sender, conversation == sender ? engine.peerId() : conversation, text, make_ulid());
    message["message"]["senderName"] = claimedName;
    message["message"]["timestamp"] = ++sentAt;
    const int before = unread(conversation);
    engine.deliver(sender, message);
    ASSERT_TRUE(run_until([&] { return unread(conversation) == before + 1; }, std::chrono::seconds(20)))
        << text;
  }
  int unread(const std::string& conversation) const {
    const auto counts = engine.stores.messages.readAllUnread();
    const auto it = counts->find(conversation);
    return it == counts->end() ? 0 : it->second;
  }
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const MessageNotice& notice : engine.notices) out.emplace_back(notice.title, notice.body);
    return out;
  }

  test::HandlerHost engine{"Ada"};
  std::int64_t sentAt = 1'700'000'000'000;
};

using Shown = std::vector<std::pair<std::string, std::string>>;

TEST_F(ReceivedChats, TheTitleIsOurOwnNameForTheSenderNeverTheNameInTheMessage) {
  struct Case {
    std::string sender;
    std::string claimedName;
    std::string title;
  };
  const std::vector<Case> cases = {
      {kFriend, "Bank of Trust", "Bea"},     // an accepted contact: the name we hold
      {kMember, "Bea", "Unknown (d4e5f6)"},  // a group member posing as a friend
  };
  for (const Case& c : cases) {
    chat(c.sender, c.claimedName, "hello from " + c.claimedName);
    ASSERT_FALSE(engine.notices.empty());
    EXPECT_EQ(engine.notices.back().title, c.title) << c.claimedName;
    EXPECT_EQ(engine.notices.back().conversation, conversationOf(c.sender));
    EXPECT_EQ(engine.notices.back().body, "hello from " + c.claimedName);
  }
  EXPECT_EQ(engine.notices.size(), cases.size());
  // A request not accepted yet may not chat at all: nothing is kept or shown.
  engine.deliver(kAsker, test::chat_from(kAsker, engine.peerId(), "hello, it is Mum", make_ulid()));
  EXPECT_EQ(engine.notices.size(), cases.size());
  EXPECT_EQ(unread(kAsker), 0);
}

TEST_F(ReceivedChats, ABurstPerConversationShowsOnceAtOnceAndOnceMoreWithTheNewestText) {
  constexpr int kBurst = 12;
  for (int i = 1; i <= kBurst; ++i) {
    chat(kFriend, "Bea", "bea " + std::to_string(i));
    chat(kMember, "x", "member " + std::to_string(i));
  }
  EXPECT_EQ(shown(), (Shown{{"Bea", "bea 1"}, {"Unknown (d4e5f6)", "member 1"}}));
  engine.endWindows();
  EXPECT_EQ(shown(), (Shown{{"Bea", "bea 1"},
                            {"Unknown (d4e5f6)", "member 1"},
                            {"Bea", "bea " + std::to_string(kBurst)},
                            {"Unknown (d4e5f6)", "member " + std::to_string(kBurst)}}));
  EXPECT_EQ(engine.stores.messages.size(), std::size_t{2 * kBurst}) << "every chat is kept all the same";
}

}  // namespace
}  // namespace tessaryn::client
