// The DOS file services over POSIX, on real temporary directories.
#include "platform/files/dos_files.h"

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

// Root ignores the permission bits, so the read-only cases run as an ordinary user in a child.
TEST_F(DosFilesTest, ReadOnlyFilesShowTheirAttributeAndRefuseWriting) {
  Write("ro.pat", "r");
  Write("rw.pat", "w");
  ASSERT_EQ(chmod(Posix("ro.pat").c_str(), 0444), 0);
  ASSERT_EQ(chmod(Posix("rw.pat").c_str(), 0666), 0);
  // mkdtemp makes the directory for its owner alone, so the user the child turns into could not
  // search it otherwise.
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first, since after setuid the process has no right left to change
    // it. Exit code 100 lies outside the 0 to 15 that the checks below can give.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    // Each check that holds adds its own bit, so the exit code tells the parent which ones failed;
    // all four make 15.
    int seen = 0;
    SearchRec rec;
    SearchFirst(Dos("ro.pat"), kAttrArchive, rec);
    if (DosResult() == 0 && rec.entry.attr == (kAttrArchive | kAttrReadOnly)) seen |= 1;
    SearchFirst(Dos("rw.pat"), kAttrArchive, rec);
    if (DosResult() == 0 && rec.entry.attr == kAttrArchive) seen |= 2;
    Stop stop = CaptureStop([&] {
      BlockFile file;
      OpenFile(file, Dos("RO.PAT"), 1, FileAccess::kReadWrite);
    });
    if (stop.code == 5 && stop.out == "Runtime error 005 at 0F2A:0020.\n") seen |= 4;
    Stop reading = CaptureStop([&] {
      BlockFile file;
      OpenFile(file, Dos("RO.PAT"), 1, FileAccess::kReadOnly);
      char c = 0;
      if (ReadBlock(file, &c, 1) == 1 && c == 'r') std::printf("read");
      CloseFile(file);
    });
    if (!reading.stopped && reading.out == "read") seen |= 8;
    // Leaving through _exit keeps the child out of TearDown, which would delete the directory
    // under the parent, and out of the remaining tests.
    _exit(seen);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 15) << "1 attribute, 2 writable, 4 error 5, 8 read-only open";
}

TEST_F(DosFilesTest, TextLinesEndAtCrCrLfOrLfAndTextAtCtrlZ) {
  // Kept as a string of its own because in a literal such as "\x1ab" the b would be read as
  // another hex digit.
  const std::string z(1, '\x1a');
  // A line keeps at most 255 characters. The rest up to its line end is dropped, not carried into
  // the next line, so 255 x and "yz" still give "next" as the second line.
  const std::string x255(255, 'x');
  using Lines = std::vector<std::string>;
  struct Case {
    std::string content;
    Lines lines;
  };
  // A line end closes a line and does not open another: "\r\n" is one empty line, while an empty
  // file or one that starts with Ctrl-Z has none.
  const Case cases[] = {
      {"one\rtwo\r\nthree\nfour", {"one", "two", "three", "four"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR are two line ends
      {"a\n\nb\n", {"a", "", "b"}},
      {"\r\n", {""}},
      {"", {}},
      {z, {}},
      {"a\r\n" + z + "b\n", {"a"}},
      {"a" + z + "b\r\nc", {"a"}},
      {x255 + "\n", {x255}},
      {x255 + "yz\r\nnext", {x255, "next"}},
      {std::string(20000, 'x') + "\r\nnext\n", {x255, "next"}},
      {std::string(20000, 'x') + z + "tail", {x255}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.content));
    // The directory index may have been read before this file was written. The name is still found
    // because a name missing from the index is used as spelled, so it must be spelled here just as
    // it was written.
    std::string name = "t" + std::to_string(n++) + ".ini";
    Write(name, c.content);
    EXPECT_EQ(ReadAllLines(Dos(name)), c.lines);
  }
}

TEST_F(DosFilesTest, TextLinesSurviveEveryChunkBoundary) {
  // Lines of every length up to past the cut, with the three line ends in turn, so that some line
  // end, CR LF pair and cut falls on whatever boundary the reader reads at.
  const char* ends[] = {"\r\n", "\r", "\n"};
  std::string content;
  std::vector<std::string> expected;
  // Lengths run from 1 to 300 four times over, about 182,000 bytes in all. As 300 is a multiple of
  // 3, a given length meets the same line end each time: length 1 has CR LF, length 300 has LF.
  for (int i = 0; i < 1200; ++i) {
    // Never empty: an empty line ended by LF after one ended by CR would make a CR LF pair.
    std::string line(static_cast<size_t>(1 + i % 300), static_cast<char>('a' + i % 26));
    content += line + ends[i % 3];
    // From i = 255 on, the line is 256 characters or more and loses its tail; the shorter ones
    // come back whole.
    expected.push_back(line.substr(0, 255));
  }
  Write("big.ini", content);
  EXPECT_EQ(ReadAllLines(Dos("BIG.INI")), expected);
}

TEST_F(DosFilesTest, ErrnoValuesGiveTheirDosNumbers) {
  struct Case {
    int err;
    // Tells a missing file from a missing directory, which ENOENT alone cannot: 2 becomes 3.
    bool parentMissing;
    int dos;
  };
  // Several causes share a number, so a caller cannot tell a full disk, a used-up quota and a file
  // over its size limit apart: all three are 101.
  const Case cases[] = {
      {ENOENT, false, 2},   {ENOENT, true, 3},       {ENOTDIR, false, 3}, {ENAMETOOLONG, false, 3},
      {ELOOP, false, 3},    {EMFILE, false, 4},      {ENFILE, false, 4},  {EACCES, false, 5},
      {EPERM, false, 5},    {EISDIR, false, 5},      {EEXIST, false, 5},  {EBUSY, false, 5},
      {EINVAL, false, 5},   {EXDEV, false, 5},       {EROFS, false, 150}, {ENOSPC, false, 101},
      {EDQUOT, false, 101}, {EFBIG, false, 101},     {EIO, false, 152},   {ENXIO, false, 152},
      {ENODEV, false, 152}, {ENOMEDIUM, false, 152},
  };
  for (const Case& c : cases) {
    // strerrorname_np is a GNU extension and returns null for a number it does not know, which
    // std::string must not be given, so a new row needs an errno that the library names.
    SCOPED_TRACE(std::string(strerrorname_np(c.err)) + (c.parentMissing ? " parent missing" : ""));
    EXPECT_EQ(DosErrorFromErrno(c.err, c.parentMissing), c.dos);
  }
}

TEST_F(DosFilesTest, FailedOperationsStopWithTheirNumberAndSite) {
  Write("d/a.pat", "a");
  Directory("d/Sub");
  Write("plain", "p");
  // A plain blocking open of a FIFO for reading waits until a writer comes, so an open that let it
  // through would hang here instead of failing.
  ASSERT_EQ(mkfifo(Posix("d/fifo.pat").c_str(), 0666), 0);
  // Linux file systems commonly limit a name to 255 bytes, so 300 gives ENAMETOOLONG and with it
  // error 3.
  const std::string tooLong(300, 'x');
  // Built by count, since a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  struct Case {
    std::string what;
    std::function<void()> action;
    int number;
    std::string site;
    std::string operation;
  };
  // Returns the action instead of running it, so that the loop can run it under CaptureStop. The
  // name is captured by value because the parameter is gone by then.
  auto open = [this](std::string name) {
    return [this, name] {
      BlockFile file;
      OpenFile(file, Dos(name), 1, FileAccess::kReadOnly);
    };
  };
  auto create = [this](std::string name) {
    return [this, name] {
      BlockFile file;
      CreateFile(file, Dos(name), 1);
    };
  };
  auto erase = [this](std::string name) { return [this, name] { EraseFile(Dos(name)); }; };
  auto makeDir = [this](std::string name) { return [this, name] { MakeDirectory(Dos(name)); }; };
  const Case cases[] = {
      {"open missing file", open("d/b.pat"), 2, "0020", "open"},
      {"open in missing directory", open("e/a.pat"), 3, "0020", "open"},
      {"open below a plain file", open("plain/a.pat"), 3, "0020", "open"},
      {"open a directory", open("d/sub"), 5, "0020", "open"},
      {"open a FIFO", open("d/FIFO.pat"), 5, "0020", "open"},
      {"open a name too long", open("d/" + tooLong), 3, "0020", "open"},
      // A failed F_GETFL answers -1, which set as the file's flags made the next read fail.
      {"open when the file's flags cannot be read",
       [&open] {
         CallRecorder recorder;
         recorder.Fail(CallFault::On("fcntl").FlagsHold(F_GETFL).Error(EIO));
         open("d/a.pat")();
       },
       152, "0020", "open"},
      {"create in missing directory", create("e/a.pat"), 3, "0028", "create"},
      {"create over a directory", create("d/SUB"), 5, "0028", "create"},
      {"open missing text",
       [this] {
         TextFile text;
         OpenText(text, Dos("d/0pats.ini"));
       },
       2, "0010", "open"},
      {"write to a file opened for reading",
       [this] {
         // Opening succeeds, so the stop has to come from the write, with the write's own site.
         BlockFile file;
         OpenFile(file, Dos("d/A.PAT"), 1, FileAccess::kReadOnly);
         WriteBlock(file, "z", 1);
       },
       5, "0038", "write"},
      {"erase missing file", erase("d/b.pat"), 2, "0050", "erase"},
      {"erase in missing directory", erase("e/a.pat"), 3, "0050", "erase"},
      {"erase a directory", erase("d/sub"), 5, "0050", "erase"},
      {"make an existing directory", makeDir("D/SUB"), 5, "0058", "make directory"},
      {"make over a plain file", makeDir("plain"), 5, "0058", "make directory"},
      {"make with parent missing", makeDir("midi/backup"), 3, "0058", "make directory"},
      {"make a missing one over a plain file", [this] { MakeMissingDirectory(Dos("plain")); }, 5,
       "0058", "make directory"},
      // Cut at the NUL, these would open "plain", empty "plain" and erase "d/a.pat".
      {"open a name holding a NUL", open("plain" + nul + ".pat"), 5, "0080", "resolve"},
      {"create a name holding a NUL", create("plain" + nul), 5, "0080", "resolve"},
      {"erase a name holding a NUL", erase("d/a.pat" + nul + "x"), 5, "0080", "resolve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stop stop = CaptureStop(c.action);
    EXPECT_TRUE(stop.stopped);
    EXPECT_EQ(stop.code, c.number);
    char message[64];
    // The number is padded to three digits: 5 is shown as 005.
    std::snprintf(message, sizeof message, "Runtime error %03d at 0F2A:%s.\n", c.number,
                  c.site.c_str());
    EXPECT_EQ(stop.out, message);
    // Only the start is compared, as the rest of the path and the system's error text differ by
    // case. The path is the POSIX one, with a slash after the root although Dos put a backslash
    // there.
    EXPECT_EQ(stop.err.rfind("tlmenu: " + c.operation + " " + root + "/", 0), 0u) << stop.err;
  }
  // No failed operation may leave a trace: nothing was made or erased, and "plain" still has its
  // byte. The capital S sorts first because the names are in byte order.
  EXPECT_EQ(NamesIn("d"), (std::vector<std::string>{"Sub", "a.pat", "fifo.pat"}));
  EXPECT_EQ(Read("plain"), "p");
}

TEST_F(DosFilesTest, BlockFilesCountWholeRecords) {
  BlockFile file;
  CreateFile(file, Dos("Data.BIN"), 4);
  // The count is in records, not bytes: 3 records of 4 are the 12 letters.
  WriteBlock(file, "abcdefghijkl", 3);
  // Zero records write nothing, so it does not matter that the text is shorter than one record.
  WriteBlock(file, "mn", 0);
  WriteBlock(file, "mnop", 1);
  EXPECT_EQ(FileRecords(file), 4);
  CloseFile(file);
  EXPECT_EQ(Read("Data.BIN"), "abcdefghijklmnop");

  // The record size belongs to the open file, not to its data. The same 16 bytes now count as 16 /
  // 3 = 5 whole records with one byte over.
  OpenFile(file, Dos("data.bin"), 3, FileAccess::kReadOnly);
  EXPECT_EQ(FileRecords(file), 5);
  char buffer[32] = {};
  // Four records take 12 bytes and leave 4, which are one more record and the odd byte.
  EXPECT_EQ(ReadBlock(file, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 12), "abcdefghijkl");
  EXPECT_EQ(ReadBlock(file, buffer, 4), 1);  // the last byte is no whole record
  EXPECT_EQ(ReadBlock(file, buffer, 4), 0);
  CloseFile(file);

  // Opening for reading and writing neither empties the file nor moves to its end, so the two
  // bytes replace the first two.
  OpenFile(file, Dos("DATA.bin"), 1, FileAccess::kReadWrite);
  WriteBlock(file, "AB", 2);
  CloseFile(file);
  EXPECT_EQ(Read("Data.BIN"), "ABcdefghijklmnop");

  // An existing file in another case is emptied under its own name.
  CreateFile(file, Dos("DATA.BIN"), 1);
  CloseFile(file);
  // A single name shows that no second file was made beside the old one.
  EXPECT_EQ(NamesIn(""), std::vector<std::string>{"Data.BIN"});
  EXPECT_EQ(Read("Data.BIN"), "");
}

TEST_F(DosFilesTest, StampsCarryTheExactTime) {
  Write("source.pat", "s");
  // An odd second with a fraction, because the packed form counts in steps of two seconds: 21 is
  // stored as 20, and only the exact part can bring the rest back.
  const timespec exact = {LocalTime(2023, 11, 14, 22, 13, 21), 123456789};
  timespec times[2] = {exact, exact};
  ASSERT_EQ(utimensat(AT_FDCWD, Posix("source.pat").c_str(), times, 0), 0);

  BlockFile source, copy;
  OpenFile(source, Dos("SOURCE.PAT"), 1, FileAccess::kReadOnly);
  FileStamp stamp = GetFileTime(source);
  EXPECT_EQ(DosResult(), 0);
  EXPECT_EQ(stamp.dos, Packed(2023, 11, 14, 22, 13, 20));
  EXPECT_EQ(stamp.exact.tv_sec, exact.tv_sec);
  EXPECT_EQ(stamp.exact.tv_nsec, exact.tv_nsec);
  CreateFile(copy, Dos("copy.pat"), 1);
  WriteBlock(copy, "s", 1);
  // Comes after the write, which would otherwise set the modification time to now.
  SetFileTime(copy, stamp);
  EXPECT_EQ(DosResult(), 0);
  CloseFile(copy);
  CloseFile(source);
  struct stat info;
  ASSERT_EQ(stat(Posix("copy.pat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, exact.tv_sec);
  EXPECT_EQ(info.st_mtim.tv_nsec, exact.tv_nsec);

  // A stamp that holds only the packed time sets that time.
  const uint32_t packed = Packed(1999, 12, 31, 23, 59, 58);
  OpenFile(copy, Dos("copy.pat"), 1, FileAccess::kReadWrite);
  SetFileTime(copy, FileStamp{packed, {}});
  EXPECT_EQ(GetFileTime(copy).dos, packed);

  // A source stamped at the epoch itself still carries its exact time over.
  const timespec epoch = {0, 0};
  // The exact part of this stamp is the same zero that a stamp without an exact time holds. Were
  // it taken as absent, the packed time would be set instead, and that cannot go below 1980.
  timespec epochTimes[2] = {epoch, epoch};
  ASSERT_EQ(futimens(copy.fd, epochTimes), 0);
  const FileStamp atEpoch = GetFileTime(copy);
  // Moves the file away from the epoch first, so that the check below cannot pass on the time left
  // from before.
  SetFileTime(copy, FileStamp{packed, {}});
  SetFileTime(copy, atEpoch);
  ASSERT_EQ(fstat(copy.fd, &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 0);
  CloseFile(copy);

  // A file that is not open: only DosResult tells, and the time reads as zero.
  BlockFile closed;
  FileStamp none = GetFileTime(closed);
  EXPECT_NE(DosResult(), 0);
  EXPECT_EQ(none.dos, 0u);
  EXPECT_EQ(none.exact.tv_sec, 0);
  SearchRec rec;
  // A search that succeeds sets DosResult to 0, so the error checked after SetFileTime cannot be
  // the one left by GetFileTime.
  SearchFirst(Dos("copy.pat"), kAttrArchive, rec);
  ASSERT_EQ(DosResult(), 0);
  SetFileTime(closed, stamp);
  EXPECT_NE(DosResult(), 0);
}

TEST_F(DosFilesTest, PackedTimesHoldTheYearTo1980Through2107) {
  const uint32_t earliest = Packed(1980, 1, 1, 0, 0, 0);
  // The year is held as an offset from 1980, and 2107 gives 127, the most that its seven bits
  // hold. The seconds end at 58 because they are stored halved.
  const uint32_t latest = Packed(2107, 12, 31, 23, 59, 58);
  struct Case {
    std::string what;
    time_t when;
    uint32_t packed;
  };
  // Seconds round down: 3 is stored as 1, hence earliest + 1, and 37 as 18, which reads back as
  // 36. Times outside the range go to the nearer end, including one whose year is too large for
  // the C library's calendar.
  const Case cases[] = {
      {"1979-12-31 23:59:59", LocalTime(1979, 12, 31, 23, 59, 59), earliest},
      {"1980-01-01 00:00:00", LocalTime(1980, 1, 1, 0, 0, 0), earliest},
      {"1980-01-01 00:00:03", LocalTime(1980, 1, 1, 0, 0, 3), earliest + 1},
      {"2024-02-29 13:45:37", LocalTime(2024, 2, 29, 13, 45, 37), Packed(2024, 2, 29, 13, 45, 36)},
      {"2107-12-31 23:59:59", LocalTime(2107, 12, 31, 23, 59, 59), latest},
      {"2108-01-01 00:00:00", LocalTime(2108, 1, 1, 0, 0, 0), latest},
      {"the epoch", 0, earliest},
      {"before the epoch", -86400 * 365, earliest},
      {"beyond any calendar", std::numeric_limits<time_t>::max(), latest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PackDosTime(c.when), c.packed);
  }
}

TEST_F(DosFilesTest, WritingPastTheSizeLimitIsDiskFull) {
  // The hard limit is lowered too, and an ordinary process cannot raise it again, so this happens
  // in a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(1);
    // The signal for passing the limit ends a process by default. With it ignored, write fails
    // with EFBIG and the error can be reported.
    IgnoreFileSizeSignal();
    std::vector<char> data(10000, 'd');
    Stop stop = CaptureStop([&] {
      BlockFile file;
      CreateFile(file, Dos("big.pat"), 100);
      // 100 records of 100 bytes are 10,000, of which only the first 4,096 fit.
      WriteBlock(file, data.data(), 100);
    });
    bool told = stop.out == "Runtime error 101 at 0F2A:0038.\n" &&
                stop.err == "tlmenu: write " + Posix("big.pat") + ": File too large\n";
    // The error number serves as the exit code when both messages match; 1 and 2 stand for a limit
    // that could not be set and for wrong messages.
    _exit(told ? stop.code : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 101);
  // What was written before the failure stays on disk.
  EXPECT_EQ(fs::file_size(Posix("big.pat")), 4096u);
}

}  // namespace
