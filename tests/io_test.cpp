/*
 * Exercises the output and input helpers against real files in a temporary directory. The output
 * tests stage text through Put, which creates, fills and closes one target, then either commit the
 * set or let it go out of scope, and compare the directory with an expected map of names to
 * contents. The input test runs one reader over a table of paths and checks both the result and
 * the reason it gives.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "io/files.h"
#include "test_util.h"

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

// Links are listed as "link" before any read is tried, since a dangling one has no content to
// read. The map sorts by name, so directory iteration order does not matter.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = entry.is_symlink() ? "link" : testing::ReadFile(entry.path());
  }
  return files;
}

// A failed ASSERT here returns from this helper only; the calling test goes on.
void Put(OutputSet& set, const fs::path& target, const std::string& text) {
  std::string reason;
  const int fd = set.Create(target.string(), reason);
  ASSERT_GE(fd, 0) << reason;
  ASSERT_TRUE(WriteAll(fd, text.data(), text.size()));
  ASSERT_EQ(close(fd), 0);
}

TEST(OutputSet, ASetReplacesItsTargetsTogetherOrNotAtAll) {
  const fs::path dir = testing::MakeTempDir();
  testing::WriteFile(dir / "a", "old a");
  testing::WriteFile(dir / "b", "old b");
  {
    // Dropped before its commit: nothing changes, nothing is left.
    OutputSet set;
    Put(set, dir / "a", "new a");
    Put(set, dir / "c", "new c");
  }
  EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{{"a", "old a"}, {"b", "old b"}}));
  {
    // The second target cannot be replaced: the first gets its old file back.
    OutputSet set;
    Put(set, dir / "a", "new a");
    Put(set, dir / "c", "new c");
    Put(set, dir / "b", "new b");
    // The swap comes after Put has staged b, so the failure has to arise in Commit, not in Create.
    fs::remove(dir / "b");
    fs::create_directory(dir / "b");
    testing::WriteFile(dir / "b" / "x", "");
    std::string failed, reason;
    EXPECT_FALSE(set.Commit(failed, reason));
    EXPECT_EQ(failed, (dir / "b").string());
    // The test puts b back itself, so the comparison below really tells whether a was restored and
    // c taken away.
    fs::remove_all(dir / "b");
    testing::WriteFile(dir / "b", "old b");
  }
  EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{{"a", "old a"}, {"b", "old b"}}));
  {
    OutputSet set;
    Put(set, dir / "a", "new a");
    Put(set, dir / "c", "new c");
    std::string failed, reason;
    EXPECT_TRUE(set.Commit(failed, reason)) << reason;
  }
  EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{{"a", "new a"}, {"b", "old b"}, {"c", "new c"}}));
  fs::remove_all(dir);
}

TEST(OutputSet, ALinkIsWrittenWhereItPointsAndAFileKeepsItsMode) {
  const fs::path dir = testing::MakeTempDir();
  testing::WriteFile(dir / "real", "old");
  chmod((dir / "real").c_str(), 0640);
  // Relative link targets resolve from the link's own directory, so both stay inside dir.
  fs::create_symlink("real", dir / "link");
  fs::create_symlink("missing", dir / "dangling");
  OutputSet set;
  Put(set, dir / "link", "new");
  Put(set, dir / "dangling", "made");
  std::string failed, reason;
  ASSERT_TRUE(set.Commit(failed, reason)) << reason;
  EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{
                            {"dangling", "link"}, {"link", "link"}, {"missing", "made"}, {"real", "new"}}));
  struct stat info;
  ASSERT_EQ(stat((dir / "real").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  fs::remove_all(dir);
}

TEST(InputFile, OnlyRegularFilesAreRead) {
  const fs::path dir = testing::MakeTempDir();
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang here.
  mkfifo((dir / "fifo").c_str(), 0644);
  fs::create_directory(dir / "dir");
  testing::WriteFile(dir / "file", "bytes");
  const struct {
    fs::path path;
    bool read;
    std::string reason;
  } cases[] = {{dir / "fifo", false, "a FIFO, not a regular file"},
               {dir / "dir", false, "a directory, not a regular file"},
               {"/dev/zero", false, "a device, not a regular file"},
               {dir / "missing", false, "No such file or directory"},
               {dir / "file", true, ""}};
  for (const auto& c : cases) {
    std::string bytes, reason;
    EXPECT_EQ(ReadWholeFile(c.path.string(), bytes, reason), c.read) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
    if (c.read) EXPECT_EQ(bytes, "bytes");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrelon
