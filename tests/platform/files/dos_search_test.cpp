// The DOS directory search over POSIX: masks, attributes, and a search that goes on while its
// matches are erased.
#include "platform/files/dos_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/dos_files_fixture.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/process.h"
#include "support/call_recorder.h"
#include "support/capture.h"

namespace fs = std::filesystem;

namespace {

// Runs the DOS directory search against small trees built under the fixture's directory. Results
// are read as DOS codes: 0 for a match, 18 for no match or no further match, 3 for a path that
// cannot be followed. SearchFirst fills a SearchRec and SearchNext moves that same record on, so
// the record carries the search from call to call until DosResult turns 18. Matches are expected
// in byte order, capitals before small letters, whatever order the directory itself has.
TEST_F(DosFilesTest, SearchFindsByMaskAndWildcards) {
  Write("d/a.pat", "apple");
  Write("d/B.PAT", "b");
  Write("d/c.txt", "c");
  Write("d/README", "r");
  Write("d/.hidden.pat", "h");
  Write("d/Long Name Of A Patch.pat", "l");
  Directory("d/sub.pat");
  Directory("empty");
  Write("plain", "p");
  // A pipe fits the mask but is neither a file nor a directory to the search: it stays out of the
  // lists and gives 18 even when named outright.
  ASSERT_EQ(mkfifo(Posix("d/fifo.pat").c_str(), 0666), 0);
  fs::create_symlink("a.pat", Posix("d/link.pat"));
  // A link is judged by its target, so this one, leading nowhere, is never found, while
  // dirlink.pat below shows up only where directories are asked for.
  fs::create_symlink("nowhere.pat", Posix("d/dangling.pat"));
  fs::create_directory_symlink("sub.pat", Posix("d/dirlink.pat"));
  // Longer than the 255 bytes a Linux file name may have, so the system refuses the look-up
  // itself; that gives 3 rather than 18, even as the last part of a path.
  const std::string tooLong(300, 'x');
  const std::string longName = "Long Name Of A Patch.pat";
  // Built by count, because a "\0" literal would be read as an empty C string and add nothing.
  const std::string nul(1, '\0');

  using Names = std::vector<std::string>;
  struct Case {
    std::string pattern;  // below the test directory
    uint8_t attr;
    int result;
    Names names;
  };
  // Attributes widen a search and do not narrow it: without the directory or hidden bit such
  // entries are withheld, yet plain files still match when only kAttrDirectory is given.
  const uint8_t kFiles = kAttrArchive;
  const uint8_t kWithDirs = kAttrArchive | kAttrDirectory;
  const uint8_t kWithHidden = kAttrArchive | kAttrHidden;
  // The directory part decides between the two failures: empty\*.pat gives 18 because the
  // directory is there, missing\*.pat and plain\*.pat give 3 because there is none to search. Case
  // is ignored in every part of the path, and *.* takes names without a dot, such as README.
  const Case cases[] = {
      {"d\\*.pat", kFiles, 0, {"B.PAT", longName, "a.pat", "link.pat"}},
      {"d\\*.PAT",
       kWithDirs,
       0,
       {"B.PAT", longName, "a.pat", "dirlink.pat", "link.pat", "sub.pat"}},
      {"d\\*.pat", kWithHidden, 0, {".hidden.pat", "B.PAT", longName, "a.pat", "link.pat"}},
      {"d\\?.pat", kFiles, 0, {"B.PAT", "a.pat"}},
      {"d\\*", kFiles, 0, {"B.PAT", longName, "README", "a.pat", "c.txt", "link.pat"}},
      {"d\\*.*", kFiles, 0, {"B.PAT", longName, "README", "a.pat", "c.txt", "link.pat"}},
      {"d\\*e*", kFiles, 0, {longName, "README"}},
      {"d\\*.mid", kFiles, 18, {}},
      {"empty\\*.pat", kWithDirs, 18, {}},
      {"d\\b.pat", kFiles, 0, {"B.PAT"}},
      {"D\\A.PAT", kFiles, 0, {"a.pat"}},
      {"d\\long name of a patch.PAT", kFiles, 0, {longName}},
      {"d\\link.pat", kFiles, 0, {"link.pat"}},
      {"d\\fifo.pat", kWithDirs, 18, {}},
      {"d\\dangling.pat", kWithDirs, 18, {}},
      {"d\\sub.pat", kFiles, 18, {}},
      {"d\\SUB.PAT", kAttrDirectory, 0, {"sub.pat"}},
      {"d\\.hidden.pat", kFiles, 18, {}},
      {"d\\.hidden.pat", kWithHidden, 0, {".hidden.pat"}},
      {"d\\nothere.pat", kFiles, 18, {}},
      {"d", kAttrDirectory, 0, {"d"}},          // the backup directory look-up at start
      {"plain", kAttrDirectory, 0, {"plain"}},  // which a plain file of that name satisfies too
      {"missing\\*.pat", kFiles, 3, {}},
      {"missing\\a.pat", kFiles, 3, {}},
      {"plain\\*.pat", kFiles, 3, {}},
      {"plain\\a.pat", kFiles, 3, {}},
      {"d\\" + tooLong + "\\*.pat", kFiles, 3, {}},
      {"d\\" + tooLong, kFiles, 3, {}},
      // The system would read these names only up to the NUL and find "plain" and "d\a.pat".
      {"plain" + nul + ".pat", kFiles, 18, {}},
      {"d\\a.pat" + nul, kFiles, 18, {}},
      {"d" + nul + "x\\a.pat", kFiles, 3, {}},
      {"d" + nul + "x\\*.pat", kFiles, 3, {}},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters so that the rows with the 300-character name stay readable.
    SCOPED_TRACE(c.pattern.substr(0, 40) + " attr " + std::to_string(c.attr));
    Listing listing = Search(Dos(c.pattern), c.attr);
    EXPECT_EQ(listing.first, c.result);
    EXPECT_EQ(listing.names, c.names);
    // Only a search that found something runs on to an end, and that end must be 18.
    if (c.result == 0) {
      EXPECT_EQ(listing.last, 18);
    }
  }
}

TEST_F(DosFilesTest, SearchEntriesCarryAttributesSizeAndTime) {
  Write("d/a.pat", "apple");
  Write("d/.h.pat", "hid");
  Directory("d/Sub");
  fs::create_symlink("a.pat", Posix("d/link.pat"));
  // The odd second is deliberate: packed DOS time counts in steps of two seconds, so 7 must come
  // back as 6 below.
  const time_t when = LocalTime(2001, 2, 3, 4, 5, 7);
  // Stamped after everything is made, since adding an entry changes a directory's time. The link
  // is left out because it has to report the time of a.pat.
  for (const char* name : {"d/a.pat", "d/.h.pat", "d/Sub"}) {
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Posix(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  struct Expected {
    uint8_t attr;
    uint64_t size;
  };
  const std::pair<std::string, Expected> expected[] = {
      {".h.pat", {kAttrArchive | kAttrHidden, 3}},
      {"Sub", {kAttrDirectory, 0}},
      {"a.pat", {kAttrArchive, 5}},
      {"link.pat", {kAttrArchive, 5}},  // a link counts as the file it leads to
  };
  SearchRec rec;
  // With directories and hidden names both asked for, "." and ".." would sort ahead of .h.pat; the
  // first match expected shows that they are not delivered.
  SearchFirst(Dos("d\\*"), kAttrArchive | kAttrDirectory | kAttrHidden, rec);
  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(DosResult(), 0);
    EXPECT_EQ(rec.entry.name, name);
    EXPECT_EQ(rec.entry.attr, want.attr);
    EXPECT_EQ(rec.entry.size, want.size);
    EXPECT_EQ(rec.entry.time, Packed(2001, 2, 3, 4, 5, 6));
    SearchNext(rec);
  }
  EXPECT_EQ(DosResult(), 18);
}

TEST_F(DosFilesTest, ErasingDuringASearchNeitherSkipsNorRepeats) {
  std::vector<std::string> all;
  for (int i = 0; i < 40; ++i) {
    char name[16];
    // Two digits keep byte order equal to the order of creation; unpadded, p10 would come before
    // p2.
    std::snprintf(name, sizeof name, "p%02d.pat", i);
    all.push_back(name);
    Write(std::string("backup/") + name, "x");
  }
  std::vector<std::string> seen;
  SearchRec rec;
  SearchFirst(Dos("backup\\*.pat"), kAttrArchive, rec);
  int created = 0;
  while (DosResult() == 0) {
    seen.push_back(rec.entry.name);
    EraseFile(Dos("backup\\" + rec.entry.name));
    // New names, before and after the ones still to come, change nothing the search delivers.
    BlockFile file;
    // Even counts make q0.pat, q2.pat and so on, which sort after the p names; odd ones make
    // a1.pat, a3.pat, which sort before them. All fit the mask of the running search.
    CreateFile(
        file,
        Dos("backup\\" + std::string(created % 2 ? "a" : "q") + std::to_string(created) + ".pat"),
        1);
    ++created;
    CloseFile(file);
    // Last in the loop, because the loop condition reads DosResult, which has to be the search's
    // own by then.
    SearchNext(rec);
  }
  EXPECT_EQ(seen, all);
  // A fresh search sees the directory as it now is: the p files are gone, and one new file per
  // round remains.
  EXPECT_EQ(Search(Dos("backup\\p*.pat"), kAttrArchive).first, 18);
  EXPECT_EQ(Search(Dos("backup\\*.pat"), kAttrArchive).names.size(), static_cast<size_t>(created));
}

}  // namespace
