// The file access commands through tessaryn-cmd, with HOME pointing at a
// temporary folder so that the desktop directory is $HOME/Desktop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/support/process.hpp"

using namespace tessaryn;
using namespace tessaryn::test;
namespace fs = std::filesystem;

namespace {

// Exercises directory listing, chunked reading and saving through a real tessaryn-cmd process
// whose home and configuration folders lie in a temporary directory. Tests arrange files directly
// on disk, send a command, then check both the JSON answer and what is on disk. For refused saves
// they compare a listing of all paths from before with one from after, so a stray folder or temp
// file is noticed. The case of an absent desktop does without the fixture, since SetUp creates
// that folder.
class FileCommands : public ::testing::Test {
 protected:
  // Declared first because the members below are built from it in order; being destroyed last, it
  // also outlives the process object that works inside it.
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path desktop = home / "Desktop";
  CmdProcess cmd{tmp / "data", {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (tmp / "config").string()}}};

  // Members are constructed before SetUp runs, so the process object exists before the desktop
  // folder does.
  void SetUp() override {
    fs::create_directories(desktop);
    fs::create_directories(tmp / "config");
    // Waiting for this answer keeps a late data directory from appearing between two tree listings
    // and being taken for something a save created.
    cmd.ok("db_get_migration_version");  // start-up has made the data directory
  }

  static void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the content is written
    // out before the next command looks at the file.
    std::ofstream(path, std::ios::binary) << content;
  }

  // A missing file also reads as an empty string, so a caller expecting empty content has to check
  // separately that the file exists.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static Json bytes(const std::string& text) {
    Json out = Json::array();
    // Going through unsigned char keeps the numbers within 0 to 255; with a signed char, byte 0xFF
    // would become -1.
    for (unsigned char c : text) out.push_back(c);
    return out;
  }

  // Every path below `root`, to show that a refused save created nothing.
  static std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // The iterator does not follow links to folders by default, so a link counts as one entry and
    // its target's content is not listed through it. Sorting is needed because the iteration order
    // is unspecified.
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FileCommands, ListingPutsFoldersFirstSortsByLowerCaseAndHidesDotFiles) {
  const fs::path dir = tmp / "offer";
  for (const char* name : {"b.txt", "a.txt", ".hidden"}) write(dir / name, "12345");
  for (const char* name : {"Z", "A"}) fs::create_directories(dir / name);
  write(dir / "B.md", "x");
  Json entries = cmd.ok("list_directory", {{"path", dir.string()}});
  std::vector<std::string> names;
  for (const Json& e : entries) names.push_back(e["name"]);
  // In plain byte order "B.md" would come before "a.txt". Compared as a.txt, b.md, b.txt, it lands
  // between the two, and ".hidden" is absent.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Z", "a.txt", "B.md", "b.txt"}));
  EXPECT_EQ(
      entries[2].dump(),
      Json({{"name", "a.txt"}, {"size", 5}, {"is_dir", false}, {"path", (dir / "a.txt").string()}}).dump());
  EXPECT_EQ(entries[0]["is_dir"], true);
}

TEST_F(FileCommands, SymbolicLinkToAFolderIsAFileOfTheLinksSize) {
  const fs::path dir = tmp / "offer";
  fs::create_directories(dir / "real");
  const std::string target = (dir / "real").string();
  fs::create_directory_symlink(target, dir / "link");
  Json entries = cmd.ok("list_directory", {{"path", dir.string()}});
  ASSERT_EQ(entries.size(), 2u);
  // By name alone "link" would come first; "real" leads because it is the only entry counted as a
  // folder.
  EXPECT_EQ(entries[0]["name"], "real");
  EXPECT_EQ(entries[1]["name"], "link");
  EXPECT_EQ(entries[1]["is_dir"], false);
  // The size of a symbolic link is the length of the path stored in it, not anything about the
  // folder it points to.
  EXPECT_EQ(entries[1]["size"], target.size());
}

TEST_F(FileCommands, NamesThatAreNotUtf8AreDecodedWithReplacements) {
  const fs::path dir = tmp / "offer";
  // A stray byte, a truncated three-byte sequence, a surrogate, an overlong form.
  write(dir / "caf\xC3\xA9-\xFF\xE2\x82.\xED\xA0\x80\xC0\xAF", "");
  Json entries = cmd.ok("list_directory", {{"path", dir.string()}});
  ASSERT_EQ(entries.size(), 1u);
  const std::string r = "\xEF\xBF\xBD";
  // The stray 0xFF gives one replacement and the truncated pair E2 82 gives one for both bytes.
  // After the dot, the surrogate's three bytes and the overlong form's two are replaced one by
  // one, which makes five.
  EXPECT_EQ(entries[0]["name"], "caf\xC3\xA9-" + r + r + "." + r + r + r + r + r);
}

TEST_F(FileCommands, ListingFailuresCarryTheSystemText) {
  EXPECT_EQ(cmd.err("list_directory", {{"path", (tmp / "missing").string()}}),
            "failed to read directory: No such file or directory");
  write(tmp / "plain", "x");
  EXPECT_EQ(cmd.err("list_directory", {{"path", (tmp / "plain").string()}}),
            "failed to read directory: Not a directory");
}

TEST_F(FileCommands, ChunksAreBoundedAndBase64) {
  std::string big(300000, '\0');
  // The values wrap at 256 and repeat only every 256 bytes, so data taken from a slightly wrong
  // offset does not match. Byte 37, for instance, is 259 - 256 = 3.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write(tmp / "big.bin", big);
  write(tmp / "five.txt", "hello");
  // Base64 text is never shorter than the data it encodes, so a buffer of its length is enough and
  // is then cut to the decoded size.
  auto decoded = [](const std::string& b64) {
    std::string out(b64.size(), '\0');
    size_t len = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                                b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    out.resize(len);
    return out;
  };
  struct Case {
    const char* file;
    uint64_t offset;
    uint64_t length;
    size_t expected_bytes;
  };
  // A request for 1000000 bytes is capped at 262144. At offset 299990 only 10 of the 300000 bytes
  // are left, and an offset at or past the end gives an empty chunk, not an error.
  const Case cases[] = {{"big.bin", 0, 1000000, 262144}, {"big.bin", 0, 65536, 65536},
                        {"big.bin", 299990, 65536, 10},  {"big.bin", 300000, 65536, 0},
                        {"big.bin", 400000, 10, 0},      {"big.bin", 5, 0, 0},
                        {"five.txt", 0, 65536, 5}};
  for (const Case& c : cases) {
    const std::string b64 = cmd.ok(
        "read_file_chunk", {{"path", (tmp / c.file).string()}, {"offset", c.offset}, {"length", c.length}});
    const std::string data = decoded(b64);
    EXPECT_EQ(data.size(), c.expected_bytes) << c.file << " " << c.offset << " " << c.length;
    if (std::string(c.file) == "big.bin") {
      // substr throws when the start lies past the end, so offset 400000 is clamped to 300000
      // before comparing.
      EXPECT_EQ(data, big.substr(std::min<size_t>(c.offset, big.size()), data.size()));
    }
  }
  // A literal answer pins the exact encoding, standard alphabet with padding: 5 bytes become 8
  // characters ending in one equals sign.
  EXPECT_EQ(
      cmd.ok("read_file_chunk", {{"path", (tmp / "five.txt").string()}, {"offset", 0}, {"length", 65536}}),
      "aGVsbG8=");
  EXPECT_EQ(cmd.err("read_file_chunk", {{"path", (tmp / "none").string()}, {"offset", 0}, {"length", 1}}),
            "failed to open file: No such file or directory");
  // This offset is 2^64 - 1, which does not fit a signed 64-bit file position. Unlike an offset
  // merely past the end, it must be reported as an error.
  EXPECT_EQ(
      cmd.err("read_file_chunk",
              {{"path", (tmp / "five.txt").string()}, {"offset", 18446744073709551615ull}, {"length", 1}}),
      "failed to seek: Invalid argument");
  EXPECT_EQ(cmd.err("read_file_chunk", {{"path", tmp.path().string()}, {"offset", 0}, {"length", 1}}),
            "failed to open file: Is a directory");
}

// A FIFO without a writer would hold the reading worker forever, a device
// would feed it without end: only regular files are read.
TEST_F(FileCommands, ChunksAreReadFromRegularFilesOnly) {
  ASSERT_EQ(mkfifo((tmp / "pipe").c_str(), 0600), 0);
  for (const std::string& path :
       {(tmp / "pipe").string(), std::string("/dev/zero"), std::string("/dev/null")}) {
    // /dev/null could be read without harm and would give an empty chunk, so an error here shows
    // that the kind of file decides, not how the read turns out.
    EXPECT_EQ(cmd.err("read_file_chunk", {{"path", path}, {"offset", 0}, {"length", 16}}),
              "failed to open file: not a regular file")
        << path;
  }
}

// The system would read each path only up to the NUL, which names another file.
TEST_F(FileCommands, PathsWithANulCharacterAreRefusedByEveryCommand) {
  write(desktop / "a", "kept");
  write(tmp / "offer/x", "x");
  const std::string nul(1, '\0');
  const auto before = tree(tmp.path());
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // Each path, cut at its NUL, would name something usable: the existing file "a", a new file
  // "new", the readable "x" and the folder "offer". A command that passed the path on unchecked
  // would therefore succeed.
  const Case cases[] = {
      {"save_file",
       {{"path", (desktop / "a").string() + nul + "b"}, {"data", bytes("new")}},
       "failed to canonicalize path: path contains a NUL character"},
      {"save_file",
       {{"path", (desktop / "new").string() + nul}, {"data", bytes("new")}},
       "failed to canonicalize path: path contains a NUL character"},
      {"read_file_chunk",
       {{"path", (tmp / "offer/x").string() + nul + "y"}, {"offset", 0}, {"length", 1}},
       "failed to open file: path contains a NUL character"},
      {"list_directory",
       {{"path", (tmp / "offer").string() + nul + "/x"}},
       "failed to read directory: path contains a NUL character"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cmd.err(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  // The tree lists only paths, so an overwritten "a" has to be detected by its content.
  EXPECT_EQ(read(desktop / "a"), "kept");
  EXPECT_EQ(tree(tmp.path()), before);
}

TEST_F(FileCommands, DownloadsDirIsTheDesktop) { EXPECT_EQ(cmd.ok("get_downloads_dir"), desktop.string()); }

TEST_F(FileCommands, SaveWritesInsideTheDesktopCreatingMissingFolders) {
  struct Case {
    std::string path;
    std::string content;
    fs::path expected_file;
  };
  // The last two paths contain dot segments but end inside the desktop, one through a folder "x"
  // that does not exist and one by leaving home and coming back. What counts is where the path
  // ends up.
  const Case cases[] = {
      {(desktop / "new.txt").string(), "fresh", desktop / "new.txt"},
      {(desktop / "empty.bin").string(), "", desktop / "empty.bin"},
      {(desktop / "deep/er/file.txt").string(), "nested", desktop / "deep/er/file.txt"},
      {(desktop / "x/../back.txt").string(), "dotdot inside", desktop / "back.txt"},
      {(home / "../home/Desktop/./round.txt").string(), "round", desktop / "round.txt"},
  };
  for (const Case& c : cases) {
    cmd.ok("save_file", {{"path", c.path}, {"data", bytes(c.content)}});
    // Needed besides the content check: for empty.bin a missing file would read as the same empty
    // string.
    EXPECT_TRUE(fs::is_regular_file(c.expected_file)) << c.path;
    EXPECT_EQ(read(c.expected_file), c.content) << c.path;
  }
}

TEST_F(FileCommands, SaveReplacesTheWholeFileAndLeavesSiblingsAndNoTempFiles) {
  // Much longer than the new content, so any part of the old file that survived the save would
  // show.
  write(desktop / "report.pdf", std::string(10000, 'o'));
  write(desktop / "report.txt", "sibling");
  cmd.ok("save_file", {{"path", (desktop / "report.pdf").string()}, {"data", bytes("short")}});
  EXPECT_EQ(read(desktop / "report.pdf"), "short");
  EXPECT_EQ(read(desktop / "report.txt"), "sibling");
  EXPECT_EQ(tree(desktop),
            (std::vector<std::string>{(desktop / "report.pdf").string(), (desktop / "report.txt").string()}));
  struct stat st {};
  ASSERT_EQ(stat((desktop / "report.pdf").c_str(), &st), 0);
  // The saved file must have the permissions of an ordinarily created one, for example 0644 under
  // a umask of 022, and not the tighter mode a temp file may be given.
  EXPECT_EQ(
      st.st_mode & 0777, 0666 & ~[] {
        // The umask can only be read by setting it, so it is set to 0 for a moment and put back at
        // once.
        const mode_t mask = umask(0);
        umask(mask);
        return mask;
      }());
}

TEST_F(FileCommands, SaveRefusesPathsOutsideTheDesktopAndCreatesNothing) {
  fs::create_directories(tmp / "outside");
  fs::create_directory_symlink(tmp / "outside", desktop / "escape-link");
  const auto before = tree(tmp.path());
  // These leave the desktop by a plain path elsewhere, by more ".." than folders entered, or
  // through the link. "Desktop2" begins with the same text as the allowed folder, so comparing
  // string prefixes alone would let it through.
  const std::string cases[] = {
      (tmp / "data/evil.txt").string(),
      (desktop / "../evil.txt").string(),
      (desktop / "new/../../evil.txt").string(),
      (desktop / "a/b/../../../outside/evil.txt").string(),
      (desktop / "escape-link/evil.txt").string(),
      (desktop / "escape-link/newdir/evil.txt").string(),
      (home / "Desktop2/evil.txt").string(),
  };
  for (const std::string& path : cases) {
    const std::string error = cmd.err("save_file", {{"path", path}, {"data", bytes("x")}});
    EXPECT_TRUE(error.starts_with("path escapes allowed directory: ")) << path << ": " << error;
  }
  // The comparison covers the whole temporary directory, so it would also show "newdir" made
  // through the link or folders such as "a/b" left in the desktop.
  EXPECT_EQ(tree(tmp.path()), before);
}

TEST_F(FileCommands, SaveToAFolderIsRefusedBeforeAnythingIsCreated) {
  fs::create_directories(desktop / "photos");
  const auto before = tree(tmp.path());
  // The same kind of target spelled four ways: the desktop itself, a folder in it, that folder
  // with a trailing slash, and the desktop with a final dot.
  for (const fs::path& path : {desktop, desktop / "photos", desktop / "photos/", home / "Desktop/."}) {
    EXPECT_EQ(cmd.err("save_file", {{"path", path.string()}, {"data", bytes("x")}}),
              "failed to rename temp file: Is a directory")
        << path;
  }
  EXPECT_EQ(tree(tmp.path()), before);
}

// A local process swaps a folder inside the desktop for a link to another
// place while files are saved into it: nothing may land there.
TEST_F(FileCommands, SaveStaysInsideWhileAFolderIsSwappedForALink) {
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  fs::create_directories(desktop / "inbox");
  fs::create_directory_symlink(outside, desktop / "swap");
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    // Bounded in count and in time whatever the saves do.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // RENAME_EXCHANGE swaps both names in one atomic step, so "inbox" exists at every moment, as
    // either the real folder or the link to outside.
    for (int i = 0; i < 5000000 && !stop && std::chrono::steady_clock::now() < deadline; ++i)
      renameat2(AT_FDCWD, (desktop / "inbox").c_str(), AT_FDCWD, (desktop / "swap").c_str(), RENAME_EXCHANGE);
  });
  int saved = 0, refused = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < until; ++i) {
    // Uses request because success and refusal are both valid answers here, depending on which one
    // "inbox" is at that moment.
    const Json answer = cmd.request(
        "save_file",
        {{"path", (desktop / "inbox" / ("f" + std::to_string(i))).string()}, {"data", bytes("payload")}});
    (answer.contains("error") ? refused : saved)++;
  }
  stop = true;
  // The swapping has to end before the checks, so that they look at a state that no longer
  // changes.
  swapper.join();
  EXPECT_TRUE(fs::is_empty(outside)) << tree(outside).size() << " entries written outside";
  // Both counts must be above zero: with no save accepted or none refused, an empty outside folder
  // would say little about the race.
  EXPECT_GT(saved, 0);
  EXPECT_GT(refused, 0) << "the swap never caught a save";
}

TEST_F(FileCommands, SaveRejectsPathsWithoutParentOrName) {
  EXPECT_EQ(cmd.err("save_file", {{"path", "/"}, {"data", Json::array()}}),
            "path escapes allowed directory: /");
  EXPECT_EQ(cmd.err("save_file", {{"path", ""}, {"data", Json::array()}}), "path has no parent directory");
  // The last component is "..", which names a folder to go up from and not a file to create.
  EXPECT_EQ(cmd.err("save_file", {{"path", (desktop / "nothere/..").string()}, {"data", Json::array()}}),
            "path has no file name");
  // 256 is one more than a byte can hold. The valid 1 before it must not lead to a partly written
  // file, which the last check confirms.
  EXPECT_NE(cmd.err("save_file", {{"path", (desktop / "x").string()}, {"data", {1, 256}}}).find("byte"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(desktop / "x"));
}

TEST(FileCommandsWithoutDesktop, SaveFailsWhenTheDesktopCannotBeResolved) {
  TempDir tmp;
  CmdProcess cmd{tmp / "data",
                 {{"HOME", (tmp / "nohome").string()}, {"XDG_CONFIG_HOME", (tmp / "c").string()}}};
  // "nohome" is never created, so the allowed folder itself cannot be resolved, and the save must
  // fail on that instead of creating the desktop.
  EXPECT_EQ(cmd.err("save_file", {{"path", (tmp / "nohome/Desktop/f").string()}, {"data", Json::array()}}),
            "failed to canonicalize base dir: No such file or directory");
}

}  // namespace
