// Groups between an engine (the real core and stores) and remote members
// played by the test on real links: invitations with and without a sealed
// key, group messages under the group key, the checks on received
// invitations, removal notices and leaving, removal with key rotation, and
// the two link-open steps.
#include "client/session/group_messaging.hpp"

#include <gtest/gtest.h>

#include "client/runtime/event_loop.hpp"
#include "client/runtime/retry_scheduler.hpp"  // peer8
#include "client/runtime/ulid.hpp"
#include "client/session/direct_messaging.hpp"
#include "client/session/group_invitations.hpp"
#include "client/stores/message_store.hpp"
#include "tests/session/handler_fixture.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;
using test::LinkedPeer;
using test::LogCapture;
using test::run_task;

// Exercises group creation, messaging, invitations, removal and leaving on one in-process engine
// with two remote members. What the engine sends crosses a real link into a member's `received`
// list, so tests wait for it with waitFor or flush before looking. What a member sends is handed
// to the dispatcher with engine.deliver, which takes the sender's id as an argument. The handlers
// must be registered before the links open, and results are read from the engine's stores, its
// metrics, the captured log and the core's own decrypt commands.
const std::string kPeerKey = std::string(62, '4') + "2a";  // any 32 bytes serve as an agreement key

struct GroupsTest : ::testing::Test {
  GroupsTest() {
    register_group_handlers(engine.dispatcher);
    register_direct_messaging_handlers(engine.dispatcher);
    withKey.linkTo(engine);
    withoutKey.linkTo(engine);
    engine.stores.contacts.add(withKey.peerId(), "K");
    engine.stores.contacts.add(withoutKey.peerId(), "W");
    // Only this member gets a verified agreement key, so one fixture shows both kinds of
    // invitation: with a sealed group key and without one.
    engine.peerKeys.keyVerified(withKey.peerId(), kPeerKey);
  }

  // What the engine's core opens of a text it sealed for `withKey`.
  std::string openedFromPeer(const std::string& sealed) {
    // No private half of kPeerKey is needed: an X25519 agreement gives both sides the same secret,
    // so the core that sealed a text can open it again with the same remote key and peer id.
    return engine.core.run(
        "decrypt_from_peer",
        {{"remoteX25519PublicHex", kPeerKey}, {"remotePeerId", withKey.peerId()}, {"ciphertextHex", sealed}});
  }
  // Returns once creation has finished, though the invitations may still be on their way. EXPECT
  // is used because gtest's ASSERT macros only work in functions returning void.
  Group made(std::vector<std::string> members) {
    auto group = run_task(groups.createGroup("team", std::move(members)));
    EXPECT_TRUE(group.ok());
    return *group;
  }
  // Builds an invitation without a group key. A test that wants one adds `encryptedGroupKey`
  // beside `group`, not inside it.
  Json invite(const std::string& id, std::vector<std::string> members, const std::string& creator) {
    return {{"type", "group-invite"},
            {"group", {{"id", id}, {"name", "team"}, {"members", members}, {"creatorPeerId", creator}}}};
  }
  const std::string& me() { return engine.peerId(); }

  test::HandlerHost engine{"Ada"};
  DirectMessaging direct{engine.ctx};
  GroupMessaging groups{engine.ctx, direct};
  // Declared after the engine so that they are destroyed first: their destructors still reach into
  // the engine's link registry.
  LinkedPeer withKey, withoutKey;
  // A well-formed id of 64 hex digits with no link behind it, for a member the engine cannot
  // reach.
  const std::string offline = std::string(63, 'c') + "2";
};

TEST_F(GroupsTest, CreationInvitesLinkedMembersAndMessagesTravelUnderTheGroupKey) {
  // withKey is named twice on purpose. The creator is put first and the repeat is dropped, so four
  // names given become four members: the local user and three others.
  const Group group = made({withKey.peerId(), withoutKey.peerId(), offline, withKey.peerId()});
  EXPECT_EQ(group.members, (std::vector<std::string>{me(), withKey.peerId(), withoutKey.peerId(), offline}));
  EXPECT_EQ(group.creatorPeerId, me());
  const auto key = engine.stores.groups.keyOf(group.id);
  ASSERT_TRUE(key);

  ASSERT_TRUE(withKey.waitFor("group-invite"));
  ASSERT_TRUE(withoutKey.waitFor("group-invite"));
  // Copied, not bound by reference: ofKind returns a temporary vector that is gone after this
  // statement.
  const Json sealedInvite = withKey.ofKind("group-invite")[0];
  EXPECT_EQ(sealedInvite["group"]["members"], group.members);
  EXPECT_EQ(openedFromPeer(sealedInvite["encryptedGroupKey"]), *key);
  EXPECT_FALSE(withoutKey.ofKind("group-invite")[0].contains("encryptedGroupKey"));

  auto sent = run_task(groups.sendGroupMessage(group.id, "hello team", std::nullopt));
  // The result has two layers: an error text when sending is refused, and otherwise an optional
  // message id, which is empty for an unknown group.
  ASSERT_TRUE(sent.ok() && *sent);
  ASSERT_TRUE(withKey.waitFor("chat") && withoutKey.waitFor("chat"));
  const Json chat = withKey.ofKind("chat")[0]["message"];
  // The recipient is the group's id even though the text travels over a member's own link; a
  // receiver can tell from it which conversation the message belongs to.
  EXPECT_EQ(chat["recipientPeerId"], group.id);
  EXPECT_EQ(chat["encrypted"], true);
  EXPECT_EQ(engine.core.run("decrypt_group_message", {{"keyHex", *key}, {"ciphertextHex", chat["body"]}}),
            "hello team");
  EXPECT_TRUE(engine.stores.messages.isSent(**sent));
  EXPECT_EQ(engine.stores.messages.groupConversation(group.id)->size(), 1u);

  // Nobody linked: stored, not sent, nothing queued.
  const Group lonely = made({offline});
  auto unsent = run_task(groups.sendGroupMessage(lonely.id, "anyone?", std::nullopt));
  ASSERT_TRUE(unsent.ok() && *unsent);
  EXPECT_FALSE(engine.stores.messages.isSent(**unsent));
  // One character over the limit of 5000, so this pins the exact boundary from above.
  EXPECT_EQ(run_task(groups.sendGroupMessage(lonely.id, std::string(5001, 'x'), std::nullopt)).error(),
            "Message body is too long (5001 characters, max 5000)");
  EXPECT_FALSE(*run_task(groups.sendGroupMessage(make_ulid(), "unknown group", std::nullopt)));

  // Comes last because the engine has no local user from here on. The group code sees the change
  // through the shared handler context.
  engine.identity.reset();
  EXPECT_EQ(run_task(groups.createGroup("none", {})).error(), "no identity");
}

TEST_F(GroupsTest, ReactionsEditsAndDeletionsReachEveryLinkedMember) {
  const Group group = made({withKey.peerId(), withoutKey.peerId()});
  const std::string id = **run_task(groups.sendGroupMessage(group.id, "first", std::nullopt));
  groups.sendGroupReaction(group.id, id, "👍");
  ASSERT_TRUE(run_task(groups.sendGroupEditMessage(group.id, id, "first, edited")).ok());
  groups.sendGroupDeleteMessage(group.id, id);
  for (LinkedPeer* member : {&withKey, &withoutKey}) {
    // Waiting for the deletion is enough: it was sent last and the link keeps order, so the
    // reaction and the edit have already arrived.
    ASSERT_TRUE(member->waitFor("message-deleted"));
    EXPECT_EQ(member->ofKind("message-reaction")[0]["emoji"], "👍");
    const Json edit = member->ofKind("message-edit")[0];
    EXPECT_EQ(edit["encrypted"], true);
    EXPECT_EQ(engine.core.run("decrypt_group_message", {{"keyHex", *engine.stores.groups.keyOf(group.id)},
                                                        {"ciphertextHex", edit["newBody"]}}),
              "first, edited");
    EXPECT_EQ(member->ofKind("message-deleted")[0]["messageIds"], Json::array({id}));
  }
  // The sender's own copy is gone too. The group conversation is therefore empty here, and the
  // size of 1 awaited below can only come from the received message.
  EXPECT_FALSE(engine.stores.messages.get(id));

  // A received group message from a member is filed under the group.
  Json chat = {
      {"type", "chat"},
      {"message", MessageStore::newMessage(withKey.peerId(), "K", group.id, "hi", false).wireForm()}};
  engine.deliver(withKey.peerId(), chat);
  ASSERT_TRUE(
      run_until([&] { return engine.stores.messages.groupConversation(group.id)->size() == 1; }, 10s));
}

TEST_F(GroupsTest, ReceivedInvitationsKeepKnownGroupsAndTakeKeysOnlyFromMembers) {
  LogCapture log;
  const std::string id = make_ulid();
  const std::string sender = withKey.peerId();
  const std::string outsider = withoutKey.peerId();
  // The first invitation carries no key, so the group becomes known while keyOf stays empty. The
  // cases below then act on a known group.
  engine.deliver(sender, invite(id, {sender, me()}, sender));
  ASSERT_TRUE(engine.stores.groups.isGroup(id));
  EXPECT_TRUE(log.contains("[cr-sync] received group invite: team from " + peer8(sender)));
  EXPECT_FALSE(engine.stores.groups.keyOf(id));

  // Two different keys make a wrong acceptance visible: the outsider seals `second`, while the
  // expected key stays `first`.
  const std::string first = engine.core.run("generate_group_key");
  const std::string second = engine.core.run("generate_group_key");
  // Seals with the engine's own core, yet the engine opens the result as if `sender` had sealed
  // it, because both directions share one secret.
  const auto sealed = [&](const std::string& text) {
    return engine.core.run(
        "encrypt_for_peer",
        {{"remoteX25519PublicHex", kPeerKey}, {"remotePeerId", sender}, {"plaintext", text}});
  };
  struct Case {
    std::string from;
    std::vector<std::string> members;
    Json encryptedKey;
    std::string expectedKey;
    std::string logged;
  };
  engine.peerKeys.keyVerified(outsider, kPeerKey);  // the outsider seals the same way, but is no member
  // The rows share one group and must run in this order. The first installs `first`; the other
  // three are a readable text that is no key, a text that cannot be opened, and a proper key from
  // a non-member, and each must leave `first` in place.
  const Case cases[] = {
      {sender, {sender, me()}, sealed(first), first, "[crypto] received group key for team"},
      {sender,
       {sender, me()},
       sealed("not a key"),
       first,
       "[crypto] rejected invalid group key format from " + peer8(sender)},
      {sender, {sender, me()}, "00ff", first, "[crypto] failed to decrypt group key"},
      // A different member list in a second invitation changes nothing.
      {outsider,
       {outsider, me()},
       engine.core.run(
           "encrypt_for_peer",
           {{"remoteX25519PublicHex", kPeerKey}, {"remotePeerId", outsider}, {"plaintext", second}}),
       first,
       "[crypto] rejected group key from " + peer8(outsider) + " — not a member of team"},
  };
  for (const Case& c : cases) {
    Json message = invite(id, c.members, c.from);
    message["encryptedGroupKey"] = c.encryptedKey;
    engine.deliver(c.from, message);
    EXPECT_EQ(engine.stores.groups.keyOf(id), c.expectedKey) << c.logged;
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
  }
  EXPECT_EQ(engine.stores.groups.get(id)->members, (std::vector<std::string>{sender, me()}));
  // Three of the four rows are refused, but this counter rises only once; the log lines tell the
  // refusals apart.
  EXPECT_EQ(engine.stores.metrics.value("webrtc.rejected"), 1);
  // Five invitations were delivered for this id, and only the one that made the group known is
  // logged as received.
  EXPECT_EQ(log.count("received group invite:"), 1u);
}

TEST_F(GroupsTest, OnlyTheCreatorRemovesMembersAndLeavingShortensTheList) {
  LogCapture log;
  const std::string creator = withKey.peerId();
  const std::string member = withoutKey.peerId();
  const std::string id = make_ulid();
  engine.deliver(creator, invite(id, {creator, member, me(), offline}, creator));

  // The notice does not say who sends it. The handler goes by the peer it came from, so the same
  // JSON is refused from `member` and obeyed from `creator`.
  Json removal = {{"type", "group-member-removed"}, {"groupId", id}, {"removedPeerId", offline}};
  engine.deliver(member, removal);
  EXPECT_TRUE(log.contains("[webrtc] rejected group-member-removed from " + peer8(member) +
                           " — not the group creator"));
  Json unknown = removal;
  unknown["groupId"] = make_ulid();
  engine.deliver(creator, unknown);
  EXPECT_TRUE(log.contains("rejected group-member-removed for unknown group " +
                           unknown["groupId"].get<std::string>().substr(0, 8)));
  // One refusal for the sender who is not the creator and one for the unknown group; the list
  // still has all four members.
  EXPECT_EQ(engine.stores.metrics.value("webrtc.rejected"), 2);
  EXPECT_EQ(engine.stores.groups.get(id)->members.size(), 4u);

  engine.deliver(creator, removal);
  EXPECT_TRUE(log.contains("[cr-sync] member removed from group " + id.substr(0, 8) + "..."));
  // Carries no peer id: the sender can only take itself off the list. Four members became three
  // with the creator's notice and become two here.
  engine.deliver(member, Json{{"type", "group-leave"}, {"groupId", id}});
  EXPECT_TRUE(log.contains("[cr-sync] " + peer8(member) + " left group " + id.substr(0, 8) + "..."));
  EXPECT_EQ(engine.stores.groups.get(id)->members, (std::vector<std::string>{creator, me()}));

  // An invitation without creator cannot be shortened by anyone's notice.
  const std::string open = make_ulid();
  Json noCreator = invite(open, {creator, me()}, "");
  engine.deliver(creator, noCreator);
  engine.deliver(creator, Json{{"type", "group-member-removed"}, {"groupId", open}, {"removedPeerId", me()}});
  EXPECT_EQ(engine.stores.groups.get(open)->members.size(), 2u);

  groups.leaveGroup(id);
  ASSERT_TRUE(withKey.waitFor("group-leave"));
  EXPECT_FALSE(engine.stores.groups.isGroup(id));
  EXPECT_FALSE(engine.stores.groups.keyOf(id));
  EXPECT_TRUE(log.contains("[cr-sync] left group " + id.substr(0, 8) + "..."));
  // Lets pending work finish before the database is read; otherwise the group's row could still be
  // there.
  ASSERT_TRUE(drain(10s));
  for (const Json& row : engine.core.run("db_get_groups")) EXPECT_NE(row["id"], id);
}

TEST_F(GroupsTest, RemovalRotatesTheKeyAndTellsOnlyTheRemainingMembersNoticeFirst) {
  LogCapture log;
  const Group group = made({withKey.peerId(), withoutKey.peerId()});
  ASSERT_TRUE(withKey.waitFor("group-invite") && withoutKey.waitFor("group-invite"));
  // A copy taken before the removal, because the store replaces the key during it.
  const std::string oldKey = *engine.stores.groups.keyOf(group.id);

  ASSERT_TRUE(run_task(groups.removeGroupMember(group.id, withoutKey.peerId())).ok());
  const std::string newKey = *engine.stores.groups.keyOf(group.id);
  EXPECT_NE(newKey, oldKey);
  EXPECT_TRUE(log.contains("rotated group key after removing " + peer8(withoutKey.peerId())));
  // Counts from the start of the link: the first invitation came with the creation, the second
  // brings the new key.
  ASSERT_TRUE(withKey.waitFor("group-invite", 2));
  EXPECT_EQ(withKey.kinds(),
            (std::vector<std::string>{"group-invite", "group-member-removed", "group-invite"}));
  EXPECT_EQ(withKey.ofKind("group-member-removed")[0]["removedPeerId"], withoutKey.peerId());
  EXPECT_EQ(openedFromPeer(withKey.ofKind("group-invite")[1]["encryptedGroupKey"]), newKey);
  // Proves that something was not sent. The flush text arrives after whatever was sent earlier, so
  // a notice or new key for the removed member would show up before it in the list.
  ASSERT_TRUE(withoutKey.flush());
  EXPECT_EQ(withoutKey.kinds(), (std::vector<std::string>{"group-invite", "flush"}));

  // The new key is the stored one after a restart of the store.
  ASSERT_TRUE(drain(10s));
  // A second set of stores on the same core starts empty and sees only what load() reads back from
  // the database.
  test::StoreSet reloaded(engine.core);
  run_task(reloaded.groups.load());
  EXPECT_EQ(reloaded.groups.keyOf(group.id), newKey);
  // An unknown group is an error here, unlike in sendGroupMessage, which succeeds with an empty
  // id.
  EXPECT_FALSE(run_task(groups.removeGroupMember(make_ulid(), withKey.peerId())).ok());
}

TEST_F(GroupsTest, OnLinkOpenSharedGroupsGetTheirKeyAndEveryGroupOfThePeerIsAnnounced) {
  LogCapture log;
  const Group shared = made({withKey.peerId()});
  const std::string foreign = make_ulid();  // the peer's group without the local user
  engine.deliver(withoutKey.peerId(),
                 invite(foreign, {withoutKey.peerId(), withKey.peerId()}, withoutKey.peerId()));
  ASSERT_TRUE(withKey.waitFor("group-invite"));

  // The order of these two calls fixes the indexes checked below: the re-sent key comes first,
  // then the announcements.
  run_task(resend_group_keys(engine.ctx, withKey.peerId()));
  announce_groups(engine.ctx, withKey.peerId());
  // One invitation from the creation, one with the re-sent key for `shared`, and two keyless
  // announcements make four. `foreign` gets no key because the engine holds none for it.
  ASSERT_TRUE(withKey.waitFor("group-invite", 4));
  const auto invites = withKey.ofKind("group-invite");
  EXPECT_EQ(openedFromPeer(invites[1]["encryptedGroupKey"]), *engine.stores.groups.keyOf(shared.id));
  EXPECT_EQ(invites[2]["group"]["id"], shared.id);
  EXPECT_FALSE(invites[2].contains("encryptedGroupKey"));
  EXPECT_EQ(invites[3]["group"]["id"], foreign);
  EXPECT_TRUE(log.contains("[crypto] re-sent group key for " + shared.id.substr(0, 8) + "... to " +
                           peer8(withKey.peerId())));
}

}  // namespace
}  // namespace tessaryn::client
