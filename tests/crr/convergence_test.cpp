// Three sites write random inserts, updates, edits, deletions and delivery
// raises to their messages, and exchange changes in random orders and batch
// sizes, with repeats and partial batches; once every change has travelled,
// all three hold the same messages. Many seeds, bounded in count and time.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <random>

#include "tests/crr/replica_site.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::test {
namespace {

constexpr unsigned kMinSeeds = 3;
constexpr unsigned kMaxSeeds = 400;
constexpr auto kTimeBudget = std::chrono::seconds(8);
constexpr int kSites = 3;

class Exchange {
 public:
  Exchange(std::array<std::unique_ptr<ReplicaSite>, kSites>& sites, std::mt19937& rng)
      : sites_(sites), rng_(rng) {
    for (int i = 0; i < kSites; ++i) site_ids_[i] = sites_[i]->siteId();
  }

  // `to` asks `from` for what it has not seen and applies some or all of it;
  // returns how many changes were offered.
  size_t pull(int to, int from, bool whole) {
    const Json changes = sites_[from]->ok("db_get_changes_since",
                                          {{"peerSiteId", site_ids_[to]}, {"sinceVersion", seen_[to][from]}});
    size_t take = changes.size();
    if (!whole && take > 0) take = std::uniform_int_distribution<size_t>(0, take)(rng_);
    for (size_t at = 0; at < take;) {
      const size_t batch = whole ? take - at : std::uniform_int_distribution<size_t>(1, take - at)(rng_);
      const Json part(changes.begin() + static_cast<long>(at),
                      changes.begin() + static_cast<long>(at + batch));
      const int repeats = !whole && rng_() % 5 == 0 ? 2 : 1;
      for (int r = 0; r < repeats; ++r) sites_[to]->ok("db_apply_changes", {{"changes", part}});
      at += batch;
    }
    // Only versions taken whole count as seen.
    if (take == changes.size()) {
      if (take) seen_[to][from] = changes.back()["dbVersion"].get<int64_t>();
    } else {
      seen_[to][from] = std::max(seen_[to][from], changes[take]["dbVersion"].get<int64_t>() - 1);
    }
    return changes.size();
  }

 private:
  std::array<std::unique_ptr<ReplicaSite>, kSites>& sites_;
  std::mt19937& rng_;
  std::array<std::string, kSites> site_ids_;
  std::array<std::array<int64_t, kSites>, kSites> seen_{};
};

void random_write(ReplicaSite& site, std::mt19937& rng, std::vector<std::string>& ids) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string any_id =
      ids.empty() ? "m0" : ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))];
  const std::string n = std::to_string(pick(1000));
  switch (pick(6)) {
    case 0:
    case 1: {
      // Mostly new IDs; sometimes one that exists or was deleted elsewhere.
      const std::string id = pick(4) == 0 ? any_id : "m" + std::to_string(ids.size());
      if (id == "m" + std::to_string(ids.size())) ids.push_back(id);
      site.exec(
          "INSERT OR IGNORE INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, "
          "timestamp, encrypted, message_type, expires_at) VALUES ('" +
          id + "', 'alice', 'Alice', 'bob', 'b" + n + "', " + n + ", " + std::to_string(pick(2)) +
          ", 'text', 0)");
      break;
    }
    case 2:
      site.exec("UPDATE messages SET sender_name = 'name" + n + "', expires_at = " + n + " WHERE id = '" +
                any_id + "'");
      break;
    case 3:
      site.exec("UPDATE messages SET body = 'edit" + n + "', encrypted = " + std::to_string(pick(2)) +
                ", edited = 1, edited_at = " + n + " WHERE id = '" + any_id + "'");
      break;
    case 4:
      site.exec("INSERT OR IGNORE INTO deleted_messages (id, deleted_at) VALUES ('" + any_id + "', 1);" +
                "DELETE FROM messages WHERE id = '" + any_id + "'");
      break;
    default:
      site.exec("UPDATE messages SET delivered = MAX(delivered, " + std::to_string(1 + pick(3)) +
                ") WHERE id = '" + any_id + "'");
      break;
  }
}

void run_seed(unsigned seed, const std::filesystem::path& template_file) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  TempDir tmp;
  std::array<std::unique_ptr<ReplicaSite>, kSites> sites;
  for (int i = 0; i < kSites; ++i) {
    const auto file = tmp / ("site" + std::to_string(i) + ".db");
    std::filesystem::copy_file(template_file, file);
    sites[static_cast<size_t>(i)] = std::make_unique<ReplicaSite>(file);
    // Durability is not under test; syncing every commit would cost most of the budget.
    sites[static_cast<size_t>(i)]->exec("PRAGMA synchronous = OFF");
  }
  std::mt19937 rng(seed);
  std::vector<std::string> ids;
  Exchange exchange(sites, rng);
  for (int round = 0; round < 6; ++round) {
    for (auto& site : sites)
      for (int w = static_cast<int>(rng() % 6); w > 0; --w) random_write(*site, rng, ids);
    for (int e = static_cast<int>(rng() % 5); e > 0; --e) {
      const int to = static_cast<int>(rng() % kSites);
      const int from = (to + 1 + static_cast<int>(rng() % (kSites - 1))) % kSites;
      exchange.pull(to, from, false);
    }
  }
  // Every change travels: whole pulls until nothing is offered anywhere.
  size_t offered = 1;
  for (int pass = 0; pass < 12 && offered > 0; ++pass) {
    offered = 0;
    for (int to = 0; to < kSites; ++to)
      for (int from = 0; from < kSites; ++from)
        if (to != from) offered += exchange.pull(to, from, true);
  }
  EXPECT_EQ(offered, 0u) << "changes kept travelling";
  const std::string expected = sites[0]->messages();
  EXPECT_EQ(sites[1]->messages(), expected);
  EXPECT_EQ(sites[2]->messages(), expected);
}

TEST(Convergence, ThreeSitesEndWithTheSameMessagesForManySeeds) {
  TempDir tmp;
  {
    // One migrated file to copy: opening it only has to make it replicated.
    ReplicaSite blank(tmp / "template.db", false);
  }
  const auto start = std::chrono::steady_clock::now();
  int seeds = 0;
  const auto in_budget = [&] { return std::chrono::steady_clock::now() - start < kTimeBudget; };
  for (unsigned seed = 1; seed <= kMaxSeeds && (seed <= kMinSeeds || in_budget()); ++seed) {
    run_seed(seed, tmp / "template.db");
    ++seeds;
    if (HasFailure()) break;
  }
  std::printf("convergence: %d seeds\n", seeds);
}

}  // namespace
}  // namespace tessaryn::test
