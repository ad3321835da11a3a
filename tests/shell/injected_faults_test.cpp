// Faults injected into real engines: a database that refuses writes in the
// middle of a session, a full disk, a corrupt preferences file, a truncated
// identity key file, a discovery server that closes every connection after
// one message, and the desktop folder removed while a file is received. Each
// is reported with its error text, the process goes on answering, and what
// was stored before the fault is still there after a restart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/shell/linked_pair.hpp"
#include "tests/support/fixtures.hpp"

namespace tessaryn::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls `done` every 100 ms until it holds or the limit passes.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(100ms))
    if (done()) return true;
  return done();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The IDs of the messages table, read from the file itself.
std::vector<std::string> stored_ids(const EngineProcess& engine) {
  auto db = open_database(engine.database());
  return query_column(db, "SELECT id FROM messages ORDER BY id");
}

bool holds_all(const std::vector<std::string>& stored, const std::vector<std::string>& ids) {
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
    return std::find(stored.begin(), stored.end(), id) != stored.end();
  });
}

bool logged(const EngineProcess& engine, const std::string& text) {
  return engine.log().find(text) != std::string::npos;
}

// The process is up and its bridge still answers.
void expect_running(EngineProcess& engine) {
  EXPECT_EQ(::kill(engine.pid(), 0), 0) << engine.options().username << " is gone";
  EXPECT_TRUE(engine.bridge().ok("has_identity").is_boolean()) << engine.log();
}

// Writes to a file fail at once for the holder of an open descriptor too:
// the immutable flag is checked on every write, unlike the mode bits, which
// only count when a file is opened (and never for root).
class ImmutableFiles {
 public:
  explicit ImmutableFiles(std::vector<fs::path> paths) : paths_(std::move(paths)) {
    for (const auto& path : paths_)
      if (!set(path, true)) return;
    ok_ = true;
  }
  ~ImmutableFiles() { release(); }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  void release() {
    for (const auto& path : paths_) set(path, false);
    paths_.clear();
  }

 private:
  bool set(const fs::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!done) error_ = path.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return done;
  }

  std::vector<fs::path> paths_;
  bool ok_ = false;
  std::string error_;
};

// A small tmpfs, detached when the test ends (lazily: an engine may still hold files on it).
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at_);
    const std::string options = "size=" + size + ",mode=0700";
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

// Fills the file system holding `path` until a write is refused; answers whether it got there.
bool fill_until_full(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 100000 && out; ++i)
    out.write(block.data(), static_cast<std::streamsize>(block.size())) << std::flush;
  return !out;
}

class LinkedFaults : public LinkedPair {};

TEST_F(LinkedFaults, ADatabaseThatRefusesWritesMidSessionKeepsItsRowsAndRecovers) {
  const auto before = sendAll(*alice, *bob, texts("stored", 3));
  ASSERT_TRUE(wait_for([&] { return holds_all(stored_ids(*bob), before); })) << bob->log();

  ImmutableFiles frozen({bob->database(), bob->database().string() + "-wal"});
  if (!frozen.ok()) GTEST_SKIP() << "cannot make the database refuse writes here: " << frozen.error();
  const auto refused = sendAll(*alice, *bob, texts("refused", 2));
  // Shown from memory while every write fails, then given up on after three tries.
  const Json shown =
      awaitConversation(*bob, *alice, [&](const Json& c) { return sentBy(c, alice->peerId()).size() == 5; });
  EXPECT_EQ(sentBy(shown, alice->peerId()).back()["id"], refused.back());
  EXPECT_TRUE(wait_for([&] { return logged(*bob, "failed to persist message after 3 attempts:"); }, 30s))
      << bob->log();
  EXPECT_TRUE(logged(*bob, "persist failed (attempt 1/3), retrying:"));
  // Reads go on through the engine's own connection.
  std::vector<std::string> read_back;
  for (const Json& row : bob->bridge().ok("db_get_all_messages")) read_back.push_back(row.value("id", ""));
  EXPECT_TRUE(holds_all(read_back, before));
  expect_running(*bob);

  // Once writes are possible again the same process stores what comes next.
  frozen.release();
  const auto after = sendAll(*alice, *bob, texts("after", 1));
  EXPECT_TRUE(wait_for([&] { return holds_all(stored_ids(*bob), after); })) << bob->log();
  ASSERT_TRUE(bob->restart());
  EXPECT_TRUE(holds_all(stored_ids(*bob), before));
  EXPECT_TRUE(holds_all(stored_ids(*bob), after));
}

// Bob's data directory is a 24 MiB tmpfs, filled to the last block mid-session.
class FullDiskFaults : public LinkedPair {
 protected:
  void SetUp() override {
    if (!mount_.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount_.error();
    LinkedPair::SetUp();
  }
  EngineOptions engineOptions(const std::string& name) override {
    EngineOptions options(name);
    if (name == "bob") options.dataDir = disk_.path() / "data";
    return options;
  }
  TempDir disk_;
  TmpfsMount mount_{disk_.path() / "data", "24m"};
};

TEST_F(FullDiskFaults, AFullDiskRefusesWritesLosesNothingAndStoresAgainOnceThereIsRoom) {
  const auto before = sendAll(*alice, *bob, texts("stored", 3));
  ASSERT_TRUE(wait_for([&] { return holds_all(stored_ids(*bob), before); })) << bob->log();
  const Json preferences = Json::parse(read_file(bob->dataDir() / "preferences.json"), nullptr, false);
  ASSERT_TRUE(preferences.is_object());
  // A preference write refused for want of room leaves the whole file as it was.
  const auto preferences_kept = [&] {
    const Json now = Json::parse(read_file(bob->dataDir() / "preferences.json"), nullptr, false);
    if (!now.is_object()) return false;
    for (const auto& [key, value] : preferences.items())
      if (!now.contains(key)) return false;
    return true;
  };

  const fs::path filler = bob->dataDir() / "filler";
  ASSERT_TRUE(fill_until_full(filler));
  // Writes that fit in pages the database already holds may still succeed: send until one is refused.
  std::vector<std::string> during;
  for (int i = 0; i < 40 && !logged(*bob, "persist failed (attempt 1/3), retrying:"); ++i) {
    const auto sent = sendAll(*alice, *bob, {"while full " + std::to_string(i)});
    during.insert(during.end(), sent.begin(), sent.end());
    awaitConversation(*bob, *alice,
                      [&](const Json& c) { return sentBy(c, alice->peerId()).size() == 3 + during.size(); });
  }
  EXPECT_TRUE(wait_for([&] { return logged(*bob, "failed to persist message after 3 attempts:"); }, 30s))
      << bob->log();
  EXPECT_NE(bob->log().find("full"), std::string::npos) << "the error names the full disk";
  expect_running(*bob);
  EXPECT_TRUE(preferences_kept());

  fs::remove(filler);
  const auto after = sendAll(*alice, *bob, texts("after", 1));
  EXPECT_TRUE(wait_for([&] { return holds_all(stored_ids(*bob), after); })) << bob->log();
  ASSERT_TRUE(bob->restart());
  EXPECT_TRUE(holds_all(stored_ids(*bob), before));
  EXPECT_TRUE(holds_all(stored_ids(*bob), after));
  EXPECT_TRUE(preferences_kept());
}

TEST_F(LinkedFaults, TheDesktopFolderRemovedDuringAReceiveFailsTheTransferAndWritesNothingElsewhere) {
  constexpr std::int64_t kChunk = 65536, kChunks = 320;
  TempDir source;
  const fs::path file = source.path() / "removed.bin";
  write_file(file, std::string(kChunks * kChunk, 'r'));
  // The record or offer of the file, an empty object when there is none.
  const auto find = [](const Json& list, const std::string& id) -> Json {
    for (const Json& entry : list)
      if (entry.is_object() && entry.value("fileId", "") == id) return entry;
    return Json::object();
  };
  const Json id =
      alice->bridge().ok("session.sendFileOffer", {{"peerId", bob->peerId()}, {"path", file.string()}});
  ASSERT_TRUE(id.is_string());
  const std::string fileId = id.get<std::string>();
  ASSERT_TRUE(bob->bridge().poll("session.state", Json::object(),
                                 [&](const Json& s) { return !find(s["fileOffers"], fileId).empty(); }));
  bob->bridge().ok("session.acceptFileOffer", {{"peerId", alice->peerId()}, {"fileId", fileId}});
  ASSERT_TRUE(bob->bridge().poll("session.state", Json::object(), [&](const Json& s) {
    return find(s["fileTransfers"], fileId).value("receivedChunks", 0) >= 8;
  }));
  const fs::path home = bob->desktopDir().parent_path();
  fs::remove_all(bob->desktopDir());

  auto state = bob->bridge().poll(
      "session.state", Json::object(),
      [&](const Json& s) {
        const Json record = find(s["fileTransfers"], fileId);
        return record.value("status", "") == "complete" || record.value("status", "") == "error";
      },
      120s);
  ASSERT_TRUE(state) << bob->log();
  EXPECT_EQ(find((*state)["fileTransfers"], fileId)["status"], "error") << bob->log();
  EXPECT_TRUE(logged(*bob, "save error:")) << bob->log();
  expect_running(*bob);
  for (const auto& entry : fs::recursive_directory_iterator(home))
    EXPECT_EQ(entry.path().filename().string().find("removed"), std::string::npos)
        << "written: " << entry.path();
  if (const char* user_home = std::getenv("HOME")) {
    EXPECT_FALSE(fs::exists(fs::path(user_home) / "Desktop" / "removed.bin")) << "fell back to ~/Desktop";
  }

  // The offer's conversation row, stored before the fault, is still there.
  const auto offers = stored_ids(*bob);
  ASSERT_TRUE(bob->restart());
  EXPECT_TRUE(holds_all(stored_ids(*bob), offers));
  EXPECT_FALSE(offers.empty());
}

// One crash report, a row of the database that no fault below may cost.
Json add_marker_row(EngineProcess& engine) {
  const Json report{{"id", "crash-marker"},  {"timestamp", 1700000000}, {"error", "marker"}, {"stack", ""},
                    {"appVersion", "0.6.1"}, {"os", "linux"},           {"source", "test"}};
  engine.bridge().ok("db_add_crash_report", {{"report", report}});
  return engine.bridge().ok("db_get_crash_reports");
}

TEST(EngineFaults, ACorruptPreferencesFileIsKeptAsideAndTheEngineStartsWithDefaults) {
  EngineProcess engine(EngineOptions("nora"));
  ASSERT_TRUE(engine.started());
  const Json reports = add_marker_row(engine);
  const std::string peer = engine.peerId();
  engine.stop();
  const std::string corrupt = "{\"tessaryn:theme\": \"dark\", ";
  write_file(engine.dataDir() / "preferences.json", corrupt);

  ASSERT_TRUE(engine.start()) << engine.log();
  expect_running(engine);
  EXPECT_EQ(engine.bridge().ok("get_identity_info")["public_key"], peer);
  EXPECT_EQ(engine.bridge().ok("db_get_crash_reports"), reports);
  // Set aside when first read, so that the next change cannot overwrite it.
  EXPECT_TRUE(logged(engine, "is not a JSON object; starting with default preferences")) << engine.log();
  EXPECT_EQ(read_file(engine.dataDir() / "preferences.json.corrupt"), corrupt);
  const fs::path rewritten = engine.dataDir() / "preferences.json";
  EXPECT_TRUE(!fs::exists(rewritten) || Json::accept(read_file(rewritten)));
}

// An identity kept in a password-sealed key file, damaged on disk: unlocking
// fails with its text, the files stay as they are, the engine goes on.
TEST(EngineFaults, ATruncatedIdentityKeyFileFailsTheUnlockAndLeavesEverythingInPlace) {
  EngineOptions options("nora");
  options.signIn = false;
  EngineProcess engine(options);
  ASSERT_TRUE(engine.started());
  const fs::path sealed = engine.dataDir() / "identity.key.enc", legacy = engine.dataDir() / "identity.key";
  write_file(legacy, std::string(32, '\x2a'));
  engine.bridge().ok("migrate_identity", {{"password", options.password}});
  ASSERT_TRUE(fs::exists(sealed));
  const std::string whole = read_file(sealed);
  const Json reports = add_marker_row(engine);
  ASSERT_TRUE(engine.restart());

  struct Damage {
    std::string file;
    std::size_t keep;
    std::string command;
    std::string error;
  };
  const Damage cases[] = {
      {"identity.key.enc", 40, "unlock_identity", "wrong password or corrupted key file"},
      {"identity.key.enc", 20, "unlock_identity", "encrypted key blob too short"},
      {"identity.key", 31, "migrate_identity", "old key file has invalid length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " cut to " + std::to_string(c.keep));
    fs::remove(sealed);
    fs::remove(legacy);
    const std::string damaged =
        (c.file == "identity.key" ? std::string(32, '\x2a') : whole).substr(0, c.keep);
    write_file(engine.dataDir() / c.file, damaged);
    EXPECT_EQ(engine.bridge().err(c.command, {{"password", options.password}}), c.error);
    EXPECT_EQ(engine.bridge().ok("is_unlocked"), false);
    EXPECT_EQ(engine.bridge().ok("has_identity"), true) << "the page would offer a new identity";
    EXPECT_EQ(read_file(engine.dataDir() / c.file), damaged);
    expect_running(engine);
  }
  EXPECT_EQ(engine.bridge().ok("db_get_crash_reports"), reports);
}

// A discovery server that closes every WebSocket once the client's first
// message (the register) has arrived, on a thread and main context of its own.
class OneMessageServer {
 public:
  OneMessageServer() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, 10s, [this] { return port_ != 0 || failed_; });
  }
  ~OneMessageServer() {
    {
      std::lock_guard lock(mutex_);
      if (loop_) g_main_loop_quit(loop_);
    }
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  std::vector<Clock::time_point> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_websocket_handler(server, nullptr, nullptr, nullptr, &OneMessageServer::onWebsocket, this,
                                      nullptr);
    GError* error = nullptr;
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      if (soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        GSList* uris = soup_server_get_uris(server);
        port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        loop_ = loop;
      } else {
        failed_ = true;
        g_clear_error(&error);
      }
    }
    ready_.notify_all();
    if (!failed_) g_main_loop_run(loop);
    {
      std::lock_guard lock(mutex_);
      loop_ = nullptr;
    }
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void onWebsocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                          gpointer self) {
    auto* server = static_cast<OneMessageServer*>(self);
    {
      std::lock_guard lock(server->mutex_);
      server->opened_.push_back(Clock::now());
    }
    g_object_ref(connection);
    g_signal_connect(connection, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection* ws, gint, GBytes*, gpointer) {
                       if (soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_OPEN)
                         soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_NORMAL, "one message only");
                     }),
                     nullptr);
    g_signal_connect(connection, "closed",
                     G_CALLBACK(+[](SoupWebsocketConnection* ws, gpointer) { g_object_unref(ws); }), nullptr);
  }

  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  GMainLoop* loop_ = nullptr;
  std::uint16_t port_ = 0;
  bool failed_ = false;
  std::vector<Clock::time_point> opened_;
};

// Each connection that the server cuts right away counts as a failed attempt:
// the waits grow about 1, 2, 4 and 8 seconds, the attempts are logged, and
// the engine keeps its identity and answers throughout.
TEST(EngineFaults, ADiscoveryServerThatClosesEveryConnectionIsRetriedWithGrowingWaits) {
  OneMessageServer server;
  ASSERT_FALSE(server.url().ends_with(":0"));
  EngineOptions options("nora");
  options.discoveryUrl = server.url();
  EngineProcess engine(options);
  ASSERT_TRUE(engine.started());
  const Json reports = add_marker_row(engine);
  ASSERT_TRUE(wait_for([&] { return server.opened().size() >= 5; }, 40s)) << engine.log();

  const auto opened = server.opened();
  for (std::size_t n = 1; n < 5; ++n) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(opened[n] - opened[n - 1]);
    EXPECT_GE(gap, std::chrono::milliseconds(1000 << (n - 1))) << "wait before attempt " << n;
    EXPECT_TRUE(logged(engine, "will try " + server.url() + " (attempt #" + std::to_string(n) + ")"))
        << engine.log();
  }
  expect_running(engine);
  EXPECT_EQ(engine.bridge().ok("get_identity_info")["public_key"], engine.peerId());
  EXPECT_EQ(engine.bridge().ok("session.state")["identity"]["public_key"], engine.peerId());
  EXPECT_EQ(engine.bridge().ok("db_get_crash_reports"), reports);
}

}  // namespace
}  // namespace tessaryn::test
