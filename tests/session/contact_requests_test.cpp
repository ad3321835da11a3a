// Contact requests between an engine (the real core and stores) and remote
// peers played by the test: answers travel on real links, requests through a
// real discovery server, and contacts are read back from the database.
#include "client/session/contact_requests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "client/discovery/discovery_client.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/runtime/event_loop.hpp"
#include "client/runtime/retry_scheduler.hpp"  // peer8
#include "client/stores/contact_store.hpp"
#include "tests/client/discovery_fixture.hpp"
#include "tests/session/handler_fixture.hpp"
#include "tests/support/discovery_server_process.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;
using test::HandlerHost;
using test::LinkedPeer;
using test::LogCapture;
using test::TestKeyPair;

// "status/direction", or "none".
std::string relation(HandlerHost& engine, const std::string& peerId) {
  // A null result means the store has no record of the peer, and "none" is this helper's own word
  // for that. The tables below compare whole strings such as "pending/incoming", so one check
  // covers both status and direction.
  const auto r = engine.stores.contacts.relation(peerId);
  return r ? r->status + "/" + r->direction : "none";
}

Json request(const std::string& name) { return {{"type", "contact-request"}, {"displayName", name}}; }
// The answer is taken as Json rather than bool so that a test can also send a malformed one, such
// as the text "yes" in the table of responses.
Json response(Json accepted, const std::string& name) {
  return {{"type", "contact-response"}, {"accepted", std::move(accepted)}, {"displayName", name}};
}

// Joins the engine's dispatcher and stores to a ContactRequests whose server path is replaced by a
// recorder, so tests can see what would have been relayed without running a server. The engine is
// declared before the requests object because that object is built from the engine's context and
// preferences.
struct ContactRequestsTest : ::testing::Test {
  ContactRequestsTest() {
    // Each relayed request is kept as target and name, in that order. The returned flag stands for
    // whether a discovery client exists; a test sets it to false to see the request stay queued
    // instead.
    requests.setServerSender([this](const std::string& target, const std::string& name) {
      viaServer.emplace_back(target, name);
      return discoveryExists;
    });
    // Without this registration, messages passed to engine.deliver would not reach the requests
    // object, and just the direct calls to its methods would be tested.
    register_contact_handlers(engine.dispatcher, requests);
  }

  HandlerHost engine{"Ada"};
  // The last argument is the retry queue's period. At 50 ms, a run of 200 ms leaves room for about
  // four passes, which keeps the waiting tests short.
  ContactRequests requests{engine.ctx, engine.stores.prefs, 50ms};
  std::vector<std::pair<std::string, std::string>> viaServer;
  bool discoveryExists = true;
};

// Follows one request through the store, the queue, the server path and the database, then goes
// through the inputs that must send nothing or only queue.
TEST_F(ContactRequestsTest, StartingARequestStoresItQueuesItAndSendsItThroughTheServer) {
  TestKeyPair bob;
  LogCapture log;
  ASSERT_TRUE(requests.sendContactRequest(bob.peerId()).ok());
  EXPECT_EQ(relation(engine, bob.peerId()), "pending/outgoing");
  ASSERT_FALSE(viaServer.empty());
  EXPECT_EQ(viaServer[0], std::make_pair(bob.peerId(), std::string("Ada")));
  ASSERT_TRUE(requests.queue().find(bob.peerId()));
  EXPECT_TRUE(log.contains("[cr-sync] starting contact request retry loop"));
  EXPECT_TRUE(log.contains("[cr-sync] added contact request to retry queue: " + peer8(bob.peerId())));
  EXPECT_TRUE(log.contains("[cr-sync] sent contact request via server to " + peer8(bob.peerId()) +
                           " (starting infinite retry)"));
  // The checks above read the store in memory, while the rows below come from the database, so
  // pending work has to finish first.
  ASSERT_TRUE(drain(10s));
  const Json rows = engine.core.run("db_get_contacts");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["peerId"], bob.peerId());
  EXPECT_EQ(rows[0]["status"], "pending");
  EXPECT_EQ(rows[0]["direction"], "outgoing");

  // Asking again, or asking an accepted contact, sends nothing.
  TestKeyPair cy;
  engine.stores.contacts.add(cy.peerId(), "Cy", "accepted", "incoming");
  // The count is taken afresh rather than assumed to be 1, because the retry loop may have sent
  // bob's request again during the drain. From here to the comparison the test does not run the
  // event loop, so a higher count could only come from the two calls themselves.
  const std::size_t sent = viaServer.size();
  ASSERT_TRUE(requests.sendContactRequest(bob.peerId()).ok());
  ASSERT_TRUE(requests.sendContactRequest(cy.peerId()).ok());
  EXPECT_EQ(viaServer.size(), sent);
  EXPECT_EQ(requests.queue().size(), 1u);
  EXPECT_EQ(relation(engine, cy.peerId()), "accepted/incoming");

  // A text that is no peer ID is refused; upper case is the same peer.
  EXPECT_FALSE(requests.sendContactRequest("bob").ok());
  TestKeyPair dee;
  std::string upper = dee.peerId();
  // The character goes through unsigned char because toupper is undefined for negative values. The
  // check below looks the peer up by its original ID, so it passes only if the upper-case form was
  // stored under the same key.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(requests.sendContactRequest(upper).ok());
  EXPECT_EQ(relation(engine, dee.peerId()), "pending/outgoing");

  // Without a discovery client the request waits in the queue.
  discoveryExists = false;
  TestKeyPair eve;
  // The call still succeeds with no way to send: the record and the queue entry are the result,
  // and delivery is left to later passes.
  ASSERT_TRUE(requests.sendContactRequest(eve.peerId()).ok());
  EXPECT_TRUE(log.contains("[cr-sync] cannot send contact request: discovery client not connected"));
  EXPECT_TRUE(requests.queue().find(eve.peerId()));

  // Nothing at all without an unlocked identity.
  engine.identity.reset();
  TestKeyPair fay;
  // A missing identity is not reported as an error. The call returns ok and leaves no record, so a
  // caller cannot tell from the result that nothing was stored.
  ASSERT_TRUE(requests.sendContactRequest(fay.peerId()).ok());
  EXPECT_EQ(relation(engine, fay.peerId()), "none");
  // The queue still holds entries at this point, bob's and eve's among them, so the empty queue
  // and stopped loop checked below are the work of cleanup.
  requests.cleanup();
  EXPECT_TRUE(log.contains("[cr-sync] contact request manager cleaned up"));
  EXPECT_EQ(requests.queue().size(), 0u);
  EXPECT_FALSE(requests.queue().running());
}

TEST_F(ContactRequestsTest, IncomingRequestsFollowTheRelationAndTheBotRule) {
  // One row is a starting relation plus the two inputs of the bot rule, followed by the relation,
  // notices and answer expected after a single request. Automatic acceptance needs both the bot
  // flag and the preference; either alone leaves the request pending.
  struct Case {
    const char* what;
    const char* before;  // "none", or a relation to store first
    bool bot;
    bool autoApprove;
    const char* after;
    int requestNotices, acceptedNotices;
    bool answered;  // a positive response went out on the link
  };
  // In the last row our own pending request meets the peer's. Both sides have then asked, so the
  // contact becomes accepted without a prompt, keeps its outgoing direction and raises no notice,
  // but the peer still gets a positive response.
  const std::vector<Case> cases = {
      {"a stranger", "none", false, false, "pending/incoming", 1, 0, false},
      {"a bot, approval on", "none", true, true, "accepted/incoming", 0, 1, true},
      {"a bot, approval off", "none", true, false, "pending/incoming", 1, 0, false},
      {"a person, approval on", "none", false, true, "pending/incoming", 1, 0, false},
      {"an accepted contact", "accepted/outgoing", false, false, "accepted/outgoing", 0, 0, true},
      {"a waiting request", "pending/incoming", false, false, "pending/incoming", 0, 0, false},
      {"crossing requests", "pending/outgoing", false, false, "accepted/outgoing", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new peer for each row keeps relations from carrying over. The engine is shared by all
    // rows, which is why the preference and both notice lists are reset before each delivery.
    LinkedPeer peer;
    peer.linkTo(engine);
    const std::string id = peer.peerId();
    if (std::string(c.before) != "none") {
      const std::string before = c.before;
      // Splits the stored form into its two fields: in "accepted/outgoing" the slash is at index
      // 8, giving "accepted" and "outgoing".
      const auto slash = before.find('/');
      engine.stores.contacts.add(id, "Old", before.substr(0, slash), before.substr(slash + 1));
    }
    if (c.bot) engine.presence.setStatus(id, "online", true);
    // Switching approval off means removing the key, so these rows also show that a preference
    // that was not set counts as off.
    if (c.autoApprove)
      ASSERT_TRUE(engine.stores.prefs.set(kBotAutoApproveKey, "true").ok());
    else
      ASSERT_TRUE(engine.stores.prefs.remove(kBotAutoApproveKey).ok());
    engine.requestNotices.clear();
    engine.acceptedNotices.clear();

    engine.deliver(id, request("Bea"));
    EXPECT_EQ(relation(engine, id), c.after);
    EXPECT_EQ(engine.requestNotices.size(), static_cast<std::size_t>(c.requestNotices));
    EXPECT_EQ(engine.acceptedNotices.size(), static_cast<std::size_t>(c.acceptedNotices));
    // The sender's name reaches the message store in every row, even where the request changes no
    // relation and raises no notice.
    EXPECT_EQ(engine.stores.messages.nameOf(id), "Bea");
    // The flush message arrives behind anything already sent on the link. Only after it does an
    // empty list of answers prove that no response was sent, rather than that one is still on its
    // way.
    ASSERT_TRUE(peer.flush());
    const auto answers = peer.ofKind("contact-response");
    ASSERT_EQ(answers.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(answers[0]["accepted"], true);
      EXPECT_EQ(answers[0]["displayName"], "Ada");
    }
  }
}

TEST_F(ContactRequestsTest, ARelayedRequestIsDecidedLikeOneOnALink) {
  TestKeyPair bob;
  LogCapture log;
  requests.onServerContactRequest(bob.peerId(), "Bob");
  EXPECT_TRUE(log.contains("[cr-sync] received contact request from " + peer8(bob.peerId())));
  EXPECT_EQ(relation(engine, bob.peerId()), "pending/incoming");
  ASSERT_EQ(engine.requestNotices.size(), 1u);
  // Notices hold the name first and the peer ID second, the reverse of the pairs recorded in
  // viaServer.
  EXPECT_EQ(engine.requestNotices[0], std::make_pair(std::string("Bob"), bob.peerId()));
  // The peer is already pending/incoming, so the second copy must not prompt the user again.
  requests.onServerContactRequest(bob.peerId(), "Bob");
  EXPECT_EQ(engine.requestNotices.size(), 1u);
}

TEST_F(ContactRequestsTest, ResponsesSettleOnlyRequestsOfOurOwn) {
  struct Case {
    const char* what;
    const char* before;
    Json accepted;
    const char* after;
    int acceptedNotices;
    bool staysQueued;
  };
  // An acceptance counts only where the relation is outgoing, so a peer cannot make itself a
  // contact by answering a request nobody sent. A refusal also removes an accepted contact. A
  // value that is not a boolean changes neither the relation nor the queue, so the request goes on
  // waiting for a proper answer.
  const std::vector<Case> cases = {
      {"acceptance of our request", "pending/outgoing", true, "accepted/outgoing", 1, false},
      {"acceptance again", "accepted/outgoing", true, "accepted/outgoing", 1, false},
      {"refusal of our request", "pending/outgoing", false, "none", 0, false},
      {"refusal of an accepted contact", "accepted/incoming", false, "none", 0, false},
      {"an unasked acceptance", "none", true, "none", 0, false},
      {"acceptance of the peer's own request", "pending/incoming", true, "pending/incoming", 0, false},
      {"an answer that is no boolean", "pending/outgoing", "yes", "pending/outgoing", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestKeyPair peer;
    const std::string id = peer.peerId();
    const std::string before = c.before;
    // Our own request is made through the real call because only that puts an entry in the queue,
    // which the staysQueued check needs. The other relations are written straight to the store and
    // have no entry.
    if (before == "pending/outgoing") {
      ASSERT_TRUE(requests.sendContactRequest(id).ok());
    } else if (before != "none") {
      const auto slash = before.find('/');
      engine.stores.contacts.add(id, "Old", before.substr(0, slash), before.substr(slash + 1));
    }
    engine.acceptedNotices.clear();

    engine.deliver(id, response(c.accepted, "Bea"));
    EXPECT_EQ(relation(engine, id), c.after);
    EXPECT_EQ(engine.acceptedNotices.size(), static_cast<std::size_t>(c.acceptedNotices));
    EXPECT_EQ(requests.queue().find(id) != nullptr, c.staysQueued);
    EXPECT_EQ(engine.stores.messages.nameOf(id), "Bea");
  }
}

TEST_F(ContactRequestsTest, AnsweringARequestTellsTheLinkedPeer) {
  LinkedPeer bob, cy;
  bob.linkTo(engine);
  cy.linkTo(engine);
  engine.stores.contacts.add(bob.peerId(), "Bob", "pending", "incoming");
  engine.stores.contacts.add(cy.peerId(), "Cy", "pending", "incoming");

  ASSERT_TRUE(requests.respondToContactRequest(bob.peerId(), true).ok());
  ASSERT_TRUE(requests.respondToContactRequest(cy.peerId(), false).ok());
  EXPECT_EQ(relation(engine, bob.peerId()), "accepted/incoming");
  EXPECT_EQ(relation(engine, cy.peerId()), "declined/incoming");  // remembered, never shown
  // Two records exist, but all() leaves out the declined one, so just bob is counted. The database
  // check further down finds both.
  EXPECT_EQ(engine.stores.contacts.all().size(), 1u);
  ASSERT_TRUE(bob.waitFor("contact-response"));
  ASSERT_TRUE(cy.waitFor("contact-response"));
  EXPECT_EQ(bob.ofKind("contact-response")[0]["accepted"], true);
  EXPECT_EQ(cy.ofKind("contact-response")[0]["accepted"], false);
  EXPECT_EQ(cy.ofKind("contact-response")[0]["displayName"], "Ada");

  TestKeyPair stranger;
  auto refused = requests.respondToContactRequest(stranger.peerId(), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no contact request from " + peer8(stranger.peerId()));
  EXPECT_FALSE(requests.respondToContactRequest("12", true).ok());
  // Only a request that is still pending can be answered. Once declined, it cannot be turned into
  // an acceptance by a second response.
  EXPECT_FALSE(requests.respondToContactRequest(cy.peerId(), true).ok());  // declined already
  ASSERT_TRUE(drain(10s));
  const Json rows = engine.core.run("db_get_contacts");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["status"], "accepted");
  EXPECT_EQ(rows[1]["status"], "declined");
  EXPECT_EQ(requests.queue().size(), 0u);  // both answers went out on their links
}

TEST_F(ContactRequestsTest, ARepeatedRequestKeepsOneRecordAndNotifiesOnce) {
  struct Case {
    const char* what;
    bool overLink;  // else relayed by the discovery server
  };
  for (const Case& c : std::vector<Case>{{"on a link", true}, {"through the server", false}}) {
    SCOPED_TRACE(c.what);
    TestKeyPair bob;
    engine.requestNotices.clear();
    // The third copy carries a new name. The record takes the latest one, "Robert", while the
    // single notice keeps the "Bob" of the first copy.
    for (const char* name : {"Bob", "Bob", "Robert"}) {
      if (c.overLink)
        engine.deliver(bob.peerId(), request(name));
      else
        requests.onServerContactRequest(bob.peerId(), name);
    }
    EXPECT_EQ(relation(engine, bob.peerId()), "pending/incoming");
    EXPECT_EQ(engine.stores.contacts.get(bob.peerId())->displayName, "Robert");
    ASSERT_EQ(engine.requestNotices.size(), 1u);
    EXPECT_EQ(engine.requestNotices[0], std::make_pair(std::string("Bob"), bob.peerId()));
    ASSERT_TRUE(drain(10s));
    const Json rows = engine.core.run("db_get_contacts");
    // Rows are counted for this bob alone, since on the second pass the database also holds the
    // peer of the first.
    const auto bobs = std::count_if(rows.begin(), rows.end(),
                                    [&](const Json& row) { return row["peerId"] == bob.peerId(); });
    EXPECT_EQ(bobs, 1);
  }
}

TEST_F(ContactRequestsTest, At201PendingRequestsTheOldestIsDropped) {
  LogCapture log;
  std::vector<std::unique_ptr<TestKeyPair>> peers;
  // The inclusive bound makes one request more than the limit: with 200 allowed, i runs from 0 to
  // 200 and the 201st arrival pushes out "Peer 0".
  for (std::size_t i = 0; i <= kMaxPendingIncoming; ++i) {
    peers.push_back(std::make_unique<TestKeyPair>());
    requests.onServerContactRequest(peers.back()->peerId(), "Peer " + std::to_string(i));
  }
  EXPECT_EQ(engine.stores.contacts.pendingIncoming().size(), kMaxPendingIncoming);
  EXPECT_EQ(relation(engine, peers.front()->peerId()), "none");
  EXPECT_EQ(relation(engine, peers[1]->peerId()), "pending/incoming");
  EXPECT_EQ(relation(engine, peers.back()->peerId()), "pending/incoming");
  // The dropped request had already raised its notice on arrival, so there are 201 notices for 200
  // waiting requests.
  EXPECT_EQ(engine.requestNotices.size(), kMaxPendingIncoming + 1);
  EXPECT_EQ(log.count("[cr-sync] dropped the oldest pending contact request"), 1u);
  EXPECT_TRUE(log.contains("dropped the oldest pending contact request, from " +
                           peer8(peers.front()->peerId()) + " (at most 200 wait)"));
  // Accepted contacts and our own requests do not count against the bound.
  TestKeyPair friendKeys;
  ASSERT_TRUE(requests.sendContactRequest(friendKeys.peerId()).ok());
  // The second peer is now the oldest waiting one, so it would be the next to go if our own
  // request counted against the limit.
  EXPECT_EQ(relation(engine, peers[1]->peerId()), "pending/incoming");
  ASSERT_TRUE(drain(10s));
  // The 200 waiting requests plus our own make 201 rows, which shows that the dropped request left
  // the database too.
  EXPECT_EQ(engine.core.run("db_get_contacts").size(), kMaxPendingIncoming + 1);
}

// A decline made while no link exists waits in the queue until one opens;
// the link-open step and the queue's next pass each deliver it once.
TEST_F(ContactRequestsTest, ADeclineWithoutALinkIsDeliveredOnceALinkOpens) {
  struct Case {
    const char* what;
    bool linkOpenStep;
  };
  for (const Case& c : std::vector<Case>{{"by the link-open step", true}, {"by the queue's pass", false}}) {
    SCOPED_TRACE(c.what);
    LinkedPeer bob;
    requests.onServerContactRequest(bob.peerId(), "Bob");
    ASSERT_TRUE(requests.respondToContactRequest(bob.peerId(), false).ok());
    // The queue stores the kind of message along with the peer, so a waiting decline can be told
    // apart from a request of our own.
    ASSERT_TRUE(requests.queue().holds(bob.peerId(), ContactRequestKind::Decline));
    client::run_for(200ms);  // passes without a link keep it
    ASSERT_TRUE(requests.queue().holds(bob.peerId(), ContactRequestKind::Decline));

    bob.linkTo(engine);
    // In the other case nothing announces the link, and the queue has to find it open on one of
    // its own passes.
    if (c.linkOpenStep) requests.onLinkOpen(bob.peerId());
    ASSERT_TRUE(bob.waitFor("contact-response"));
    EXPECT_EQ(bob.ofKind("contact-response")[0]["accepted"], false);
    EXPECT_EQ(bob.ofKind("contact-response")[0]["displayName"], "Ada");
    EXPECT_FALSE(requests.queue().find(bob.peerId()));
    // Both ways of delivery get another chance here, several queue passes and a further link-open
    // call. The count staying at 1 shows that delivery took the entry out of the queue.
    client::run_for(200ms);
    requests.onLinkOpen(bob.peerId());
    ASSERT_TRUE(bob.flush());
    EXPECT_EQ(bob.ofKind("contact-response").size(), 1u);
    EXPECT_EQ(relation(engine, bob.peerId()), "declined/incoming");
  }
}

TEST_F(ContactRequestsTest, ForADayADeclinedPeersRequestsMakeNoRecordAndNoNotification) {
  LogCapture log;
  TestKeyPair bob;
  requests.onServerContactRequest(bob.peerId(), "Bob");
  ASSERT_TRUE(requests.respondToContactRequest(bob.peerId(), false).ok());
  engine.requestNotices.clear();
  // The peer's refusal cannot wipe the decline, nor can its bot flag pass it.
  engine.deliver(bob.peerId(), response(false, "Bob"));
  engine.presence.setStatus(bob.peerId(), "online", true);
  ASSERT_TRUE(engine.stores.prefs.set(kBotAutoApproveKey, "true").ok());

  // Three rounds over both routes make six requests, all sent while the bot flag and automatic
  // approval are on. The decline is therefore checked before the bot rule.
  for (int copy = 0; copy < 3; ++copy) {
    requests.onServerContactRequest(bob.peerId(), "Bob");
    engine.deliver(bob.peerId(), request("Bob"));
  }
  EXPECT_EQ(relation(engine, bob.peerId()), "declined/incoming");
  EXPECT_TRUE(engine.requestNotices.empty());
  EXPECT_TRUE(engine.acceptedNotices.empty());
  EXPECT_TRUE(engine.stores.contacts.pendingIncoming().empty());
  EXPECT_TRUE(log.contains("[cr-sync] dropped contact request from " + peer8(bob.peerId()) +
                           " — declined within the last 24 h"));
  // No link has existed in this test, so the decline is still waiting to be delivered, and the
  // peer's own refusal did not remove it.
  EXPECT_TRUE(requests.queue().holds(bob.peerId(), ContactRequestKind::Decline));

  // The decline is in the database: a restarted store still knows it.
  ASSERT_TRUE(drain(10s));
  ContactStore restarted;
  test::run_task(restarted.load());
  ASSERT_TRUE(restarted.declinedAt(bob.peerId()));
  EXPECT_TRUE(restarted.all().empty());

  // A day later the peer may ask again.
  {
    // The inner scope releases the database lock before the store is loaded again below. A day is
    // 86400 seconds, so moving added_at back by 86401 puts the decline one second past its 24
    // hours.
    auto db = engine.core.core().db.lock();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((**db).exec("UPDATE contacts SET added_at = added_at - 86401").ok());
  }
  // The engine's store works from what it has loaded, so the changed time has no effect until it
  // reads the table again.
  test::run_task(engine.stores.contacts.load());
  // Bob still carries the bot flag. With approval left on, his new request would be accepted at
  // once instead of becoming pending.
  ASSERT_TRUE(engine.stores.prefs.remove(kBotAutoApproveKey).ok());
  requests.onServerContactRequest(bob.peerId(), "Bob");
  EXPECT_EQ(relation(engine, bob.peerId()), "pending/incoming");
  EXPECT_EQ(engine.requestNotices.size(), 1u);

  // Asking the declined peer ourselves replaces the decline with our request.
  TestKeyPair cy;
  requests.onServerContactRequest(cy.peerId(), "Cy");
  ASSERT_TRUE(requests.respondToContactRequest(cy.peerId(), false).ok());
  ASSERT_TRUE(requests.sendContactRequest(cy.peerId()).ok());
  EXPECT_EQ(relation(engine, cy.peerId()), "pending/outgoing");
  EXPECT_TRUE(requests.queue().holds(cy.peerId(), ContactRequestKind::Request));
  // Our request is now outgoing, so another one from cy counts as crossing requests and is
  // accepted. The earlier decline no longer holds it back.
  requests.onServerContactRequest(cy.peerId(), "Cy");
  EXPECT_EQ(relation(engine, cy.peerId()), "accepted/outgoing");
}

TEST_F(ContactRequestsTest, RemovingOrBlockingEndsTheLinkAndABlockOutlastsARestart) {
  LinkedPeer bob;
  bob.linkTo(engine);
  engine.stores.contacts.add(bob.peerId(), "Bob");
  // Closing is not checked at once: the event loop has to run until the link reports that it is no
  // longer open, for at most ten seconds.
  auto linkEnded = [&] { return run_until([&] { return !bob.link->isOpen(); }, 10s); };
  const auto refused = [&](const char* standing) {
    return engine.stores.metrics.value(std::string("webrtc.refused.") + standing);
  };

  // Removed: the link closes and the peer is a stranger.
  ASSERT_TRUE(requests.removeContact(bob.peerId()).ok());
  EXPECT_EQ(relation(engine, bob.peerId()), "none");
  EXPECT_TRUE(linkEnded());
  EXPECT_EQ(requests.removeContact(bob.peerId()).error(), "not a contact: " + peer8(bob.peerId()));
  // After removal, even an ordinary message such as a typing signal is refused, and the refusal is
  // counted under the sender's standing, here "stranger".
  engine.deliver(bob.peerId(), {{"type", "typing"}, {"isTyping", true}});
  EXPECT_EQ(refused("stranger"), 1);

  // Blocked: its requests, relayed or on a link, leave no record and no notice.
  LinkedPeer cy;
  cy.linkTo(engine);
  // Cy was never a contact. Blocking works on a peer without a record and creates one, stored as
  // blocked/incoming.
  ASSERT_TRUE(requests.block(cy.peerId()).ok());
  EXPECT_TRUE(run_until([&] { return !cy.link->isOpen(); }, 10s));
  requests.onServerContactRequest(cy.peerId(), "Cy");
  engine.deliver(cy.peerId(), request("Cy"));
  EXPECT_EQ(relation(engine, cy.peerId()), "blocked/incoming");
  EXPECT_TRUE(engine.requestNotices.empty());
  // Two requests were made but one is counted: the metric covers what arrives on a link, and the
  // relayed request is dropped without adding to it.
  EXPECT_EQ(refused("blocked"), 1);
  EXPECT_TRUE(engine.stores.contacts.all().empty());
  EXPECT_FALSE(requests.block(engine.peerId()).ok());

  ASSERT_TRUE(drain(10s));
  ContactStore restarted;
  test::run_task(restarted.load());
  ASSERT_EQ(restarted.blocked().size(), 1u);
  EXPECT_EQ(restarted.blocked()[0].peerId, cy.peerId());

  // Unblocked: a stranger again, whose request is heard.
  ASSERT_TRUE(requests.unblock(cy.peerId()).ok());
  // The first call already removed the block, so a second has nothing to undo and reports an
  // error.
  EXPECT_FALSE(requests.unblock(cy.peerId()).ok());
  requests.onServerContactRequest(cy.peerId(), "Cy");
  EXPECT_EQ(relation(engine, cy.peerId()), "pending/incoming");
}

TEST_F(ContactRequestsTest, OnLinkOpenWhatThePeerMayHaveMissedIsRepeatedOnce) {
  LinkedPeer earlier, asked, accepted;
  // A request from an earlier run, one sent through the server in this run,
  // and a contact accepted while no link existed.
  engine.stores.contacts.add(earlier.peerId(), "", "pending", "outgoing");
  ASSERT_TRUE(requests.sendContactRequest(asked.peerId()).ok());
  engine.stores.contacts.add(accepted.peerId(), "Acc", "accepted", "incoming");
  for (LinkedPeer* peer : {&earlier, &asked, &accepted}) {
    peer->linkTo(engine);
    requests.onLinkOpen(peer->peerId());
    requests.onLinkOpen(peer->peerId());  // a second opening in the same run
    ASSERT_TRUE(peer->flush());
  }
  // Two openings gave one request: the first repeats it, and from then on it counts as sent in
  // this run. The asked peer gets none at all, because its request already went out through the
  // server.
  EXPECT_EQ(earlier.kinds(), (std::vector<std::string>{"contact-request", "flush"}));
  EXPECT_EQ(earlier.received[0]["displayName"], "Ada");
  EXPECT_EQ(asked.kinds(), (std::vector<std::string>{"flush"}));
  // An acceptance is not limited in this way. It goes out at each opening, so two openings give
  // two responses.
  EXPECT_EQ(accepted.kinds(), (std::vector<std::string>{"contact-response", "contact-response", "flush"}));
  EXPECT_EQ(accepted.received[0]["accepted"], true);
}

// The queue's server path against a real discovery server: the target hears
// the request again and again until it answers.
TEST(ContactRequestQueue, RequestsRepeatThroughTheServerUntilTheTargetAnswers) {
  test::DiscoveryServerProcess server;
  ASSERT_FALSE(server.url().empty());
  test::DiscoveryEnv env(server.url());
  HandlerHost engine{"Ada"};
  TestKeyPair bobKeys;

  std::vector<std::string> bobHeardFrom;
  std::vector<std::string> listedByBob;
  DiscoveryCallbacks bobCallbacks;
  // The callbacks must exist before the client is constructed, yet they need the client to answer
  // a challenge. The pointer closes that circle and has to be set before connect.
  DiscoveryClient* bobClient = nullptr;
  bobCallbacks.onChallenge = [&](const std::string& nonce) {
    bobClient->sendChallengeResponse(bobKeys.signHex(nonce));
  };
  bobCallbacks.onContactRequest = [&](const std::string& from, const std::string& name) {
    if (name == "Ada") bobHeardFrom.push_back(from);
  };
  bobCallbacks.onNetworkMap = [&](const NetworkMap& map) {
    listedByBob.clear();
    for (const auto& peer : map.peers) listedByBob.push_back(peer.peerId);
  };
  DiscoveryClient bob(bobKeys.peerId(), "Bob", bobCallbacks, {env.servers, env.prefs, env.log});
  bobClient = &bob;

  DiscoveryCallbacks adaCallbacks;
  DiscoveryClient* adaClient = nullptr;
  adaCallbacks.onChallenge = [&](const std::string& nonce) {
    // The engine's key is used through its core, so the nonce is signed by a core command. The
    // nonce goes in the argument named x25519PublicHex.
    adaClient->sendChallengeResponse(engine.core.run("sign_key_exchange", {{"x25519PublicHex", nonce}}));
  };
  DiscoveryClient ada(engine.peerId(), "Ada", adaCallbacks, {env.servers, env.prefs, env.log});
  adaClient = &ada;
  bob.connect();
  ada.connect();
  // Bob's map lists the engine only when both are known to the server. Waiting for that keeps the
  // first request from being sent before its target can be reached.
  ASSERT_TRUE(client::run_until(
      [&] { return std::count(listedByBob.begin(), listedByBob.end(), engine.peerId()) > 0; }, 10s));

  ContactRequests requests(engine.ctx, engine.stores.prefs, 100ms);
  requests.setServerSender([&](const std::string& target, const std::string& name) {
    ada.sendContactRequest(target, name);
    return true;
  });
  register_contact_handlers(engine.dispatcher, requests);
  LogCapture log;
  ASSERT_TRUE(requests.sendContactRequest(bobKeys.peerId()).ok());
  ASSERT_TRUE(client::run_until([&] { return bobHeardFrom.size() >= 4; }, 10s));
  EXPECT_EQ(bobHeardFrom[0], engine.peerId());
  // Four requests heard means the first and at least three repeats, hence the bound. It is a
  // minimum because the loop may have run further by the time of this check.
  EXPECT_GE(requests.queue().find(bobKeys.peerId())->attempts, 3);

  engine.deliver(bobKeys.peerId(), response(true, "Bob"));
  EXPECT_EQ(relation(engine, bobKeys.peerId()), "accepted/outgoing");
  EXPECT_EQ(requests.queue().size(), 0u);
  EXPECT_FALSE(requests.queue().running());
  EXPECT_TRUE(log.contains("[cr-sync] removed contact request from retry queue: " + peer8(bobKeys.peerId())));
  EXPECT_TRUE(log.contains("[cr-sync] stopped contact request retry loop"));
  EXPECT_TRUE(log.contains("[cr-sync] contact request accepted by " + peer8(bobKeys.peerId())));
  client::run_for(300ms);  // a request relayed before the answer may still be on its way
  const std::size_t heard = bobHeardFrom.size();
  client::run_for(500ms);  // five periods: nothing more arrives
  EXPECT_EQ(bobHeardFrom.size(), heard);
  ada.disconnect();
  bob.disconnect();
}

}  // namespace
}  // namespace tessaryn::client
