// The order of writes and flushes behind every transfer, judged against what a power cut may keep.
//
// A model on the system-call seam stands for the disk: a directory's names are on it as they were
// at its last fsync (where the file system does not keep name changes in order; elsewhere as they
// are now), and a file's data only once it was flushed. After every change the model asks what a
// power cut right then could leave, and each case checks the promises on it: the original always
// has a name on the disk, and no rename gives a patch's name to bytes that may not be there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/operations.h"
#include "core/places.h"
#include "core/transfer.h"
#include "platform/console/headless.h"
#include "platform/files/safe_files.h"
#include "platform/files/system_calls.h"
#include "support/call_recorder.h"
#include "support/fixture.h"
#include "support/run.h"
#include "ui/progress_window.h"

namespace {

// A name this program gives only to its temporaries, which the next run removes.
bool IsTemporary(const std::string& path) {
  return path.compare(path.rfind('/') + 1, 8, ".tlmenu.") == 0;
}

struct DiskModel {
  static inline unsigned long type = 0;
  static inline bool namesInOrder = false;
  static inline bool linksRefused = false;  // as on FAT and exFAT
  // Per directory: name -> inode, as the disk holds it.
  static inline std::map<std::string, std::map<std::string, ino_t>> flushed;
  static inline std::set<ino_t> unflushedData;
  // The history's records (by inode) as the disk holds them: the text at their last flush.
  static inline std::map<ino_t, std::string> recordOnDisk, recordWritten;
  // The bytes of the patches that must never be lost.
  static inline std::vector<std::string> originals;
  static inline std::vector<std::string> faults;
  static inline std::vector<std::string> watched;   // midi/ and backup/
  static inline std::map<int, ino_t> open;          // the process's descriptors
  static inline std::set<std::string> renamedInto;  // directories whose renames are not flushed
  static inline std::set<ino_t> renamedFiles;       // files written here, renamed, not flushed
  // ext4 without a journal: what an fsync or a syncfs wrote that the disk has not flushed yet.
  static inline std::map<std::string, std::map<std::string, ino_t>> writtenNames;
  static inline std::set<ino_t> writtenData, writtenRenamedFiles;
  static inline bool renamedIntoWritten = false;
  static inline std::set<ino_t> written;
  static inline ino_t moved = 0;  // what the rename under way moves
  static inline decltype(seam::sys.syncfs) realSyncfs;
  static inline std::string installedDir, backupDir;
  static inline int syncfsCalls = 0;
  // exFAT: installed names removed for a copy to take, that no copy has taken yet.
  static inline std::set<std::string> removedInstalled;
  // Without a journal a directory that grows may split a block of its index, which a power cut
  // can tear: where a run works in batches, midi/ must gain no name it did not hold at the start
  // (a rename over a name it has, or onto one it just gave up, takes that name's room).
  static inline bool growthWatched = false;
  // On exFAT a directory kept as one run of clusters is given a chain when it grows into a cluster
  // that is not the next, and a cut between the chain and the directory's own entry has fsck cut
  // it after its first cluster: midi/ must gain no name there either. (backup/ is given its chain
  // while it is empty.)
  static inline bool installedGrowthWatched = false;
  static bool MayGrowTorn(const std::string& dir) {
    if (growthWatched)
      return dir == installedDir || dir == backupDir || dir == backupDir + "/spare";
    return installedGrowthWatched && dir == installedDir;
  }
  static inline std::set<std::string> installedAtStart;
  static void CheckNoGrowth(const std::string& path, const char* change) {
    if (!MayGrowTorn(installedDir) || DirOf(path) != RecordedPath(installedDir)) return;
    if (installedAtStart.count(NameOf(path)) != 0) return;
    faults.push_back(std::string(change) + " " + path + " grew the installed patches' directory");
  }
  // There a rename over a file that then has no other name may reach the disk as that file freed
  // while midi/ still names it, and e2fsck clears the name: the disk must hold a mark in the
  // working folder that tells the next run to put the original back.
  static void CheckReplacingMarked(const std::string& installedPath) {
    if (!growthWatched || DirOf(installedPath) != RecordedPath(installedDir)) return;
    if (IsTemporary(installedPath)) return;
    if (!HasMark(flushed[backupDir + "/.tlmenu.work"], NameOf(installedPath)))
      faults.push_back("replaced " + installedPath + " with no mark of it on the disk");
  }

  static std::map<std::string, ino_t> Names(const std::string& dir) {
    // Every name, the history's folder too (which ListDir leaves out).
    std::map<std::string, ino_t> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
      struct stat info {};
      if (lstat(entry.path().c_str(), &info) == 0) names[entry.path().filename()] = info.st_ino;
    }
    return names;
  }
  static ino_t InodeOf(int fd) {
    struct stat info {};
    fstat(fd, &info);
    return info.st_ino;
  }

  // The history's folders under backup/: "history" and each run's folder in it.
  static std::vector<std::string> HistoryDirs() {
    std::vector<std::string> found;
    if (backupDir.empty()) return found;
    const std::string history = backupDir + "/history";
    struct stat info {};
    if (lstat(history.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return found;
    found.push_back(history);
    for (const std::string& name : ListDir(history)) {
      if (lstat((history + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        found.push_back(history + "/" + name);
    }
    return found;
  }
  // The records of the history's runs, by inode, with their text now.
  static std::map<ino_t, std::string> Records() {
    std::map<ino_t, std::string> records;
    for (const std::string& dir : HistoryDirs()) {
      struct stat info {};
      if (lstat((dir + "/journal").c_str(), &info) == 0)
        records[info.st_ino] = ReadFile(dir + "/journal");
    }
    return records;
  }
  // A version kept in a run's folder is found by the undo only through a line of that run's
  // record: on the disk under its name, the line among the text the disk holds.
  static bool RecordOnDiskNames(const std::string& runDir, const std::string& kept) {
    const auto names = Names(runDir);
    const auto journal = names.find("journal");
    if (journal == names.end() || !NameOnDiskIgnoringData(runDir, "journal")) return false;
    if (type == TMPFS_MAGIC) return true;  // a power cut keeps nothing there anyway
    const std::string& text = recordOnDisk[journal->second];
    const std::string field = "/" + kept;
    for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + 1)) {
      const size_t end = at + field.size();
      if (end == text.size() || text[end] == ' ' || text[end] == '\n') return true;
    }
    return false;
  }
  // btrfs's fsync of a file logs that file alone, not the names made before it in other files'
  // directories: a line of the record that its fsync puts on the disk may name a kept version only
  // once the run's folder has been flushed with it.
  static void CheckRecordNamesOnlyFlushedVersions(const std::string& journalDir) {
    for (const std::string& dir : HistoryDirs()) {
      if (RecordedPath(dir) != journalDir) continue;
      const auto names = Names(dir);
      const auto journal = names.find("journal");
      if (journal == names.end()) continue;
      const std::string& text = recordOnDisk[journal->second];
      for (const auto& [name, inode] : names) {
        const auto disk = flushed[dir].find(name);
        if (name == "journal" || (disk != flushed[dir].end() && disk->second == inode)) continue;
        const std::string field = "/" + name;
        for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + 1)) {
          const size_t end = at + field.size();
          if (end == text.size() || text[end] == ' ' || text[end] == '\n') {
            faults.push_back("the record on the disk names " + name +
                             ", whose name in the run's folder is not on the disk");
            break;
          }
        }
      }
    }
  }
  // Every directory whose names the model follows.
  static std::vector<std::string> AllDirs() {
    std::vector<std::string> all = watched;
    // The runs' working folder, where the temporaries and marks of changes to midi/ are made.
    if (!backupDir.empty()) all.push_back(backupDir + "/.tlmenu.work");
    for (const std::string& dir : HistoryDirs()) all.push_back(dir);
    if (!backupDir.empty()) all.push_back(backupDir + "/spare");
    for (const auto& [dir, names] : flushed) {
      if (std::find(all.begin(), all.end(), dir) == all.end()) all.push_back(dir);
    }
    return all;
  }
  static std::map<std::string, ino_t> DiskNames(const std::string& dir) {
    return namesInOrder ? Names(dir) : flushed[dir];
  }
  // A name that a power cut now keeps: on the disk as its directory was last flushed, untouched
  // since, its data flushed too.
  static bool NameOnDisk(const std::string& dir, const std::string& name) {
    return NameOnDiskIgnoringData(dir, name) && unflushedData.count(Names(dir)[name]) == 0;
  }
  static bool NameOnDiskIgnoringData(const std::string& dir, const std::string& name) {
    const auto now = Names(dir);
    const auto disk = DiskNames(dir);
    const auto current = now.find(name), kept = disk.find(name);
    return current != now.end() && kept != disk.end() && current->second == kept->second;
  }
  // A history folder is reached from backup/ only through names on the disk: a run's folder that
  // the disk does not list in history/ is lost with all it holds.
  static bool HistoryDirOnDisk(const std::string& dir) {
    const std::string parent = DirOf(dir);
    if (parent == backupDir) return NameOnDisk(parent, NameOf(dir));
    return NameOnDisk(parent, NameOf(dir)) && HistoryDirOnDisk(parent);
  }

  // backup/ is reached from midi/ only through its name there, which the start-up may just have
  // made.
  static bool BackupDirOnDisk() {
    if (backupDir.empty() || DirOf(backupDir) != installedDir) return true;
    return NameOnDiskIgnoringData(installedDir, NameOf(backupDir));
  }

  // Without a journal a folder that gained names since the disk last held it whole may have split
  // a block of its index, and a cut that tears the split makes e2fsck clear any of its names, the
  // old ones too: none of them is sure until the growth is flushed.
  // A name that midi/ gave up and takes again (exFAT's removal before its copy takes the name, a
  // lost name put back) takes the room it left: only a name midi/ never held is growth there.
  static bool MayTearGrowth(const std::string& dir) {
    if (!MayGrowTorn(dir)) return false;
    const auto& disk = flushed[dir];
    // What the last syncfs wrote (a folder no syncfs has written yet is as the disk holds it).
    const auto written = writtenNames.find(dir);
    for (const auto& names : {Names(dir), written != writtenNames.end() ? written->second : disk}) {
      for (const auto& [name, inode] : names) {
        if (disk.count(name) == 0 && (dir != installedDir || installedAtStart.count(name) == 0))
          return true;
      }
    }
    return false;
  }

  // Whether a power cut now leaves each original (or hand edit) a name: one that the disk holds
  // and that no change since its directory's flush has touched, which the disk might have kept
  // instead; a version the history keeps counts only once its folder is on the disk too.
  static bool HasAName(const std::string& original) {
    const std::vector<std::string> history = HistoryDirs();
    for (const std::string& dir : AllDirs()) {
      const bool inHistory = std::find(history.begin(), history.end(), dir) != history.end();
      if (inHistory && !HistoryDirOnDisk(dir)) continue;
      if ((dir == backupDir || inHistory) && !BackupDirOnDisk()) continue;
      if (MayTearGrowth(dir)) continue;
      for (const auto& [name, inode] : DiskNames(dir)) {
        if (!NameOnDisk(dir, name)) continue;
        if (inHistory && dir != backupDir + "/history" && !RecordOnDiskNames(dir, name)) continue;
        struct stat info {};
        if (lstat((dir + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (ReadFile(dir + "/" + name) == original) return true;
      }
    }
    return false;
  }
  // The record of the newest run, on the disk whole with its folder, once the run has ended.
  static bool NewestRecordOnDisk() {
    std::string newest;
    int number = 0;
    for (const std::string& dir : HistoryDirs()) {
      const std::string name = NameOf(dir);
      if (name.find_first_not_of("0123456789") == std::string::npos && std::stoi(name) > number)
        number = std::stoi(name), newest = dir;
    }
    return !newest.empty() && HistoryDirOnDisk(newest) && NameOnDisk(newest, "journal");
  }
  static void CheckOriginalHasAName(const char* after) {
    if (watched.empty()) return;
    for (const std::string& original : originals) {
      if (!HasAName(original))
        faults.push_back(std::string("after ") + after +
                         ", a power cut may leave the original of " +
                         std::to_string(original.size()) + " bytes no name");
    }
  }

  // Where names are not kept in order, renames must be on the disk before a link or an erase
  // (their directory flushed, and each renamed file where it was written here), and the files
  // they replace open meanwhile: FAT and ext2 may free a replaced file's blocks on the disk
  // before they write the entry that names the new one. A batch's renames may follow each other,
  // each replaced file held.
  static void CheckRenamesFlushedBefore(const char* change) {
    if (!renamedInto.empty() || !renamedFiles.empty())
      faults.push_back(std::string(change) + " before the renames into " +
                       (renamedInto.empty() ? std::string("a file") : *renamedInto.begin()) +
                       " were flushed");
  }
  static bool HeldOpen(ino_t inode) {
    for (const auto& [fd, held] : open) {
      if (held == inode) return true;
    }
    return false;
  }

  // A rename that gives a patch's name to a file whose data may not be on the disk yet.
  static void CheckRenamedData(const char* to, ino_t inode, bool replacing) {
    const std::string name(to);
    if (IsTemporary(name) || unflushedData.count(inode) == 0) return;
    const bool ordered = type == TMPFS_MAGIC || (type == BTRFS_SUPER_MAGIC && replacing);
    if (!ordered) faults.push_back("renamed to " + name + " before its data was flushed");
  }

  // Where names are not kept in order, a backup's name may hold torn bytes on the disk while it
  // is given to a copy or while its file is erased (FAT writes the entry and the clusters apart).
  // The disk must then hold the mark that tells the next run to erase that backup; and no
  // installed patch may be replaced while the disk may still hold a mark for its backup, which the
  // next run would take for a reason to erase the original's only copy.
  static bool HasMark(const std::map<std::string, ino_t>& names, const std::string& name) {
    const std::string ending = "+" + name;
    for (const auto& [entry, inode] : names) {
      if (IsTemporary(entry) && entry.size() > ending.size() &&
          entry.compare(entry.size() - ending.size(), ending.size(), ending) == 0)
        return true;
    }
    return false;
  }
  static bool MarkOnDisk(const std::string& name) {
    return HasMark(namesInOrder ? Names(backupDir) : flushed[backupDir], name);
  }
  static bool MarkMayBeOnDisk(const std::string& name) {
    return HasMark(Names(backupDir), name) || (!namesInOrder && HasMark(flushed[backupDir], name));
  }
  static std::string DirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
  static std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  static void CheckBackupNameChange(const std::string& path, bool freesFile, const char* change) {
    if (namesInOrder || backupDir.empty() || IsTemporary(path)) return;
    if (DirOf(path) != RecordedPath(backupDir) || !freesFile) return;
    if (!MarkOnDisk(NameOf(path)))
      faults.push_back(std::string(change) + " " + path + " with no mark of doubt on the disk");
  }
  // exFAT rewrites a renamed file's entries in place and removes those of the file it replaces
  // apart, so a cut between them can keep two files of one name; and a rename's entries torn at
  // a cut are deleted by fsck. So an installed name is removed first, and given to its copy only
  // once that removal and a mark that makes the next run put the original back are on the disk.
  static void CheckExfatRename(const std::string& to, bool replacing) {
    if (type != EXFAT_SUPER_MAGIC || IsTemporary(to)) return;
    if (replacing) faults.push_back("renamed over " + to + ", which exFAT may keep as two files");
    if (DirOf(to) != RecordedPath(installedDir) || removedInstalled.erase(NameOf(to)) == 0) return;
    if (flushed[installedDir].count(NameOf(to)) != 0)
      faults.push_back("gave " + to + " to its copy before its removal was on the disk");
    if (!HasMark(flushed[installedDir], NameOf(to)) &&
        !HasMark(flushed[backupDir + "/.tlmenu.work"], NameOf(to)))
      faults.push_back("gave " + to + " to its copy with no mark of doubt on the disk");
  }
  static void NoteRemoval(const std::string& path) {
    if (type != EXFAT_SUPER_MAGIC || IsTemporary(path)) return;
    if (DirOf(path) == RecordedPath(installedDir)) removedInstalled.insert(NameOf(path));
  }
  static void CheckNoMarkFor(const std::string& installedPath) {
    if (backupDir.empty() || IsTemporary(installedPath)) return;
    if (DirOf(installedPath) != RecordedPath(installedDir)) return;
    if (MarkMayBeOnDisk(NameOf(installedPath)))
      faults.push_back("replaced " + installedPath + " while the disk may hold a mark of doubt");
  }

  // The kernel writes a directory's names back on its own, some seconds after they changed: from
  // then on a power cut keeps them, flushed or not.
  static void WriteBack(const std::string& dir) { flushed[dir] = Names(dir); }

  static void Start(CallRecorder& recorder, unsigned long kind,
                    const std::vector<std::string>& dirs,
                    const std::vector<std::string>& originalBytes) {
    ForgetSafeFileFacts();
    type = kind;
    namesInOrder =
        kind != MSDOS_SUPER_MAGIC && kind != EXT4_SUPER_MAGIC && kind != EXFAT_SUPER_MAGIC;
    // exFAT has no hard links.
    if (kind == EXFAT_SUPER_MAGIC) linksRefused = true;
    removedInstalled.clear();
    watched = dirs;
    installedDir = dirs.size() == 2 ? dirs[0] : "";
    backupDir = dirs.size() == 2 ? dirs[1] : "";
    originals = originalBytes;
    flushed.clear();
    unflushedData.clear();
    recordOnDisk = Records();
    recordWritten = recordOnDisk;
    open.clear();
    renamedInto.clear();
    renamedFiles.clear();
    writtenNames.clear();
    writtenData.clear();
    writtenRenamedFiles.clear();
    renamedIntoWritten = false;
    written.clear();
    faults.clear();
    syncfsCalls = 0;
    growthWatched = installedGrowthWatched = false;
    for (const std::string& dir : AllDirs()) flushed[dir] = Names(dir);
    installedAtStart.clear();
    if (!installedDir.empty()) {
      for (const auto& [name, inode] : Names(installedDir)) installedAtStart.insert(name);
    }
    recorder.FileSystemType(kind);
    // No device is known to have a journal, whatever this machine's disk has.
    recorder.Fail(CallFault::On("readlinkat").Error(ENOENT));
    recorder.Fail(CallFault::On("openat").AfterCall([](const RecordedCall& call) {
      if ((call.flags & O_CREAT) != 0) CheckNoGrowth(call.path, "made");
      if (call.result >= 0)
        open[static_cast<int>(call.result)] = InodeOf(static_cast<int>(call.result));
    }));
    recorder.Fail(
        CallFault::On("close").BeforeCall([](const RecordedCall& call) { open.erase(call.fd); }));
    // ext4 without a journal: an fsync may leave the writes in the disk's cache; syncfs does not.
    realSyncfs = seam::sys.syncfs;
    // Without a journal, ext4's syncfs flushes the disk before it writes the directories' and
    // inodes' blocks, which then wait for the next flush: its flush keeps on the disk what an
    // fsync or the syncfs before it wrote, and what it wrote itself only the next one keeps.
    seam::sys.syncfs = [](int fd) {
      const int result = realSyncfs(fd);
      ++syncfsCalls;
      if (type == EXT4_SUPER_MAGIC) {
        for (auto& [dir, names] : writtenNames) flushed[dir] = names;
        for (const auto& [inode, text] : recordWritten) recordOnDisk[inode] = text;
        recordWritten = Records();
        for (const ino_t inode : writtenData) {
          unflushedData.erase(inode);
          renamedFiles.erase(inode);
        }
        for (const ino_t inode : writtenRenamedFiles) renamedFiles.erase(inode);
        if (renamedIntoWritten) renamedInto.clear();
        for (const std::string& dir : AllDirs()) writtenNames[dir] = Names(dir);
        writtenData = unflushedData;
        writtenRenamedFiles = renamedFiles;
        renamedIntoWritten = !renamedInto.empty();
        CheckOriginalHasAName("a flush of the file system");
        return result;
      }
      for (const std::string& dir : AllDirs()) flushed[dir] = Names(dir);
      for (const auto& [inode, text] : Records()) recordOnDisk[inode] = text;
      unflushedData.clear();
      renamedInto.clear();
      renamedFiles.clear();
      CheckOriginalHasAName("a flush of the file system");
      return result;
    };
    // The file written (the copy's target) has data the disk may not hold yet.
    for (const char* written : {"write", "copy_file_range"}) {
      recorder.Fail(CallFault::On(written).BeforeCall([](const RecordedCall& call) {
        unflushedData.insert(InodeOf(call.fd));
        DiskModel::written.insert(InodeOf(call.fd));
        // Written again after a syncfs wrote it: the next syncfs flushes the old bytes only.
        writtenData.erase(InodeOf(call.fd));
      }));
    }
    recorder.Fail(CallFault::On("fsync").AfterCall([](const RecordedCall& call) {
      struct stat info {};
      fstat(call.fd, &info);
      if (type == EXT4_SUPER_MAGIC) {
        // A file's fsync writes its data but not always its inode (only while the kernel counts
        // the inode dirty, which writeback may have ended): without the inode the data has no
        // file on the disk, so only syncfs, which writes every inode, counts.
        if (!S_ISDIR(info.st_mode)) return;
        for (const std::string& dir : AllDirs()) {
          if (RecordedPath(dir) == call.path) writtenNames[dir] = Names(dir);
        }
        if (renamedInto.count(call.path) != 0 && renamedInto.size() == 1) renamedIntoWritten = true;
        return;
      }
      if (S_ISDIR(info.st_mode)) {
        renamedInto.erase(call.path);
        for (const std::string& dir : AllDirs()) {
          if (RecordedPath(dir) == call.path) flushed[dir] = Names(dir);
        }
        CheckOriginalHasAName("a directory flush");
      } else {
        unflushedData.erase(info.st_ino);
        renamedFiles.erase(info.st_ino);
        if (NameOf(call.path) == "journal") {
          recordOnDisk[info.st_ino] = ReadFile(call.path);
          if (type == BTRFS_SUPER_MAGIC) CheckRecordNamesOnlyFlushedVersions(DirOf(call.path));
        }
      }
    }));
    recorder.Fail(CallFault::On("linkat")
                      .Error(linksRefused ? EPERM : 0)
                      .BeforeCall([](const RecordedCall& call) {
                        CheckRenamesFlushedBefore("a link");
                        CheckNoGrowth(call.path2, "linked");
                      })
                      .AfterCall([](const RecordedCall&) { CheckOriginalHasAName("a link"); }));
    recorder.Fail(CallFault::On("mkdirat").BeforeCall(
        [](const RecordedCall& call) { CheckNoGrowth(call.path, "made"); }));
    recorder.Fail(CallFault::On("renameat2")
                      .BeforeCall([](const RecordedCall& call) {
                        CheckNoGrowth(call.path2, "renamed to");
                        struct stat from = {}, replaced = {};
                        lstat(call.path.c_str(), &from);
                        moved = from.st_ino;
                        const bool replacing = lstat(call.path2.c_str(), &replaced) == 0;
                        CheckRenamedData(call.path2.c_str(), moved, replacing);
                        CheckBackupNameChange(RecordedPath(call.path2), !replacing, "named");
                        CheckExfatRename(RecordedPath(call.path2), replacing);
                        if (replacing) CheckNoMarkFor(RecordedPath(call.path2));
                        if (replacing) CheckReplacingMarked(RecordedPath(call.path2));
                        if (!namesInOrder && replacing && !HeldOpen(replaced.st_ino))
                          faults.push_back("renamed over " + call.path2 +
                                           " while nothing held it open");
                      })
                      .AfterCall([](const RecordedCall& call) {
                        if (!namesInOrder && call.result == 0) {
                          // FAT writes a renamed file's entry when the file is written back.
                          if (written.count(moved) != 0 && !IsTemporary(call.path2))
                            renamedFiles.insert(moved);
                          renamedInto.insert(call.path2.substr(0, call.path2.rfind('/')));
                        }
                        CheckOriginalHasAName("a rename");
                      }));
    recorder.Fail(CallFault::On("unlinkat")
                      .BeforeCall([](const RecordedCall& call) {
                        CheckRenamesFlushedBefore("an erase");
                        struct stat erased = {};
                        const bool last =
                            lstat(call.path.c_str(), &erased) == 0 && erased.st_nlink == 1;
                        CheckBackupNameChange(RecordedPath(call.path), last, "erased");
                        // A file that loses its last name takes its unflushed data with it; its
                        // inode number may go to the next new file, which has none yet.
                        if (last) {
                          unflushedData.erase(erased.st_ino);
                          writtenData.erase(erased.st_ino);
                          DiskModel::written.erase(erased.st_ino);
                        }
                        // The removal of an installed name before its copy takes it is the
                        // first half of replacing it.
                        if (type == EXFAT_SUPER_MAGIC) CheckNoMarkFor(RecordedPath(call.path));
                        NoteRemoval(RecordedPath(call.path));
                      })
                      .AfterCall([](const RecordedCall&) { CheckOriginalHasAName("an erase"); }));
  }
};

struct FileSystemKind {
  const char* what;
  unsigned long type;
};
const std::vector<FileSystemKind> kKinds = {
    {"names and the data of replacing renames kept in order (btrfs)", BTRFS_SUPER_MAGIC},
    {"names kept in order, data not (xfs)", XFS_SUPER_MAGIC},
    {"nothing kept in order (FAT)", MSDOS_SUPER_MAGIC},
    {"nothing kept in order, a rename over a name not whole, no hard links (exFAT)",
     EXFAT_SUPER_MAGIC},
    {"nothing kept in order, and fsync may not reach the disk (ext4 without a journal)",
     EXT4_SUPER_MAGIC},
    {"nothing lost at all (tmpfs)", TMPFS_MAGIC},
};

class CommitOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessStart();
    ShowProcessingBox();
    MakeDirs(dirs.backup);
    SetDirectories(dirs.collection, dirs.sound);
    dirs.CollectionPatch("BRIGHT.pat", std::string(70000, 'b'));
  }
  void TearDown() override {
    DiskModel::linksRefused = false;
    SetDirectories("", "");
  }
  void ExpectNoFaults() const {
    for (const std::string& fault : DiskModel::faults) ADD_FAILURE() << fault;
  }
  TempDir root;
  PatchDirs dirs{root};
  const std::string installed = dirs.midi + "/acpiano.pat";
  const std::string backup = dirs.backup + "/acpiano.pat";
  const std::string original = std::string(50000, 'o');
};

// The first install of a patch (its backup by link, or by copy where links are refused), a second
// install over the backup, and the restore, on every kind of file system.
TEST_F(CommitOrderTest, APowerCutAtAnyStepLeavesTheOriginalANameAndNoTornPatch) {
  for (const bool linksRefused : {false, true}) {
    for (const FileSystemKind& kind : kKinds) {
      SCOPED_TRACE(std::string(kind.what) + (linksRefused ? ", no hard links" : ""));
      ::remove(backup.c_str());
      dirs.InstalledPatch("acpiano.pat", original);
      DiskModel::linksRefused = linksRefused;
      CallRecorder recorder;
      DiskModel::Start(recorder, kind.type, {dirs.midi, dirs.backup}, {original});
      InstallPatch("BRIGHT", "acpiano");
      InstallPatch("BRIGHT", "acpiano");
      // Once the install's rename is on the disk, the installed name no longer holds the original:
      // the restore must get its rename onto the disk before the backup's name may go.
      DiskModel::WriteBack(dirs.midi);
      RestorePatch("acpiano");
      ExpectNoFaults();
      EXPECT_EQ(ReadFile(installed), original);
      EXPECT_FALSE(FileExists(backup));
      EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{});
    }
  }
}

// Where names are kept in order but a copy's data is not (XFS), and on ext4 without a journal, a
// run works in batches: every backup of the batch, then every copy, their data flushed once, then
// every rename. Without a journal the copies are made in the working folder in backup/, so that
// midi/ sees only renames over the names it has and gains none: a growth of midi/ that a cut tore
// could clear any name there, also that of a patch no run has backed up (the organ here, which
// the collection has no patch for). Elsewhere each patch is done whole before the next, with its
// own flushes where names are not kept in order. The disk model checks every step against a power
// cut on the way, for all the patches at once.
TEST_F(CommitOrderTest, ARunOfSeveralPatchesIsDoneInPhasesWhereFlushesAreNeeded) {
  const std::vector<std::string> names = {"piano1.pat", "piano2.pat", "piano3.pat", "piano4.pat"};
  const std::string untouched(30000, 'u');
  dirs.InstalledPatch("organ.pat", untouched);
  for (const bool linksRefused : {false, true}) {
    for (const FileSystemKind& kind : kKinds) {
      SCOPED_TRACE(std::string(kind.what) + (linksRefused ? ", no hard links" : ""));
      std::vector<std::string> originals = {untouched};
      for (size_t i = 0; i < names.size(); ++i) {
        originals.push_back(std::string(40000 + 1000 * i, static_cast<char>('p' + i)));
        dirs.InstalledPatch(names[i], originals.back());
        dirs.CollectionPatch(names[i], std::string(60000 + 1000 * i, static_cast<char>('A' + i)));
      }
      DiskModel::linksRefused = linksRefused;
      // Batches where names are kept in order but data is not (XFS), and on ext4 without a
      // journal; elsewhere one patch at a time.
      const bool batches = kind.type == XFS_SUPER_MAGIC || kind.type == EXT4_SUPER_MAGIC;
      const bool namesInOrder = kind.type != MSDOS_SUPER_MAGIC && kind.type != EXT4_SUPER_MAGIC &&
                                kind.type != EXFAT_SUPER_MAGIC;
      CallRecorder recorder;
      DiskModel::Start(recorder, kind.type, {dirs.midi, dirs.backup}, originals);
      DiskModel::growthWatched = kind.type == EXT4_SUPER_MAGIC;
      DiskModel::installedGrowthWatched = kind.type == EXFAT_SUPER_MAGIC;
      InstallAllPatches();
      ExpectNoFaults();
      // Where each kind of change came first and last in the recorded calls.
      struct Span {
        size_t first = SIZE_MAX, last = 0;
        void Add(size_t at) { first = std::min(first, at), last = std::max(last, at); }
      };
      auto spans = [&](bool restore) {
        std::map<std::string, Span> found;
        std::map<std::string, int> dirFlushes;
        const std::vector<RecordedCall>& calls = recorder.Calls();
        for (size_t at = 0; at < calls.size(); ++at) {
          const RecordedCall& call = calls[at];
          // The working folder in backup/ holds temporaries for midi/, not backups.
          const auto inBackups = [](const std::string& path) {
            return path.find("/backup/") != std::string::npos &&
                   path.find("/.tlmenu.work/") == std::string::npos;
          };
          const bool inBackup = inBackups(call.path2);
          if (call.name == "fsync" &&
              (call.path == RecordedPath(dirs.midi) || call.path == RecordedPath(dirs.backup)))
            ++dirFlushes[call.path];
          if (call.name == "linkat" && inBackup) found["backup"].Add(at);
          if (call.name == "openat" && (call.flags & O_CREAT) && IsTemporary(call.path) &&
              !inBackups(call.path))
            found["copy"].Add(at);
          if (call.name == "linkat" && !inBackup && restore) found["copy"].Add(at);
          if (call.name == "renameat2" && !IsTemporary(call.path2) && !inBackup)
            found["rename"].Add(at);
          if (call.name == "unlinkat" && call.path.find("/backup/") != std::string::npos)
            found["erase"].Add(at);
        }
        return std::make_pair(found, dirFlushes);
      };
      auto [install, installFlushes] = spans(false);
      if (batches) {
        if (!linksRefused) {
          EXPECT_LT(install["backup"].last, install["copy"].first) << CallLines(recorder.Calls());
        }
        EXPECT_LT(install["copy"].last, install["rename"].first);
        // One flush of each directory for the batch where names are not kept in order; backups by
        // copy there take one more for their marks of doubt and one for the marks' removal. A
        // flush a patch would take four.
        const int most = linksRefused && !namesInOrder ? 3 : 1;
        for (const auto& [dir, count] : installFlushes) EXPECT_LE(count, most) << dir;
      } else {
        EXPECT_LT(install["rename"].first, install["copy"].last);
      }
      for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ReadFile(dirs.midi + "/" + names[i]).size(), 60000 + 1000 * i);
      }
      // The installs' renames are on the disk: from now on only the backups hold the originals.
      DiskModel::WriteBack(dirs.midi);
      recorder.Clear();
      RestoreAllPatches();
      ExpectNoFaults();
      auto [restore, restoreFlushes] = spans(true);
      if (batches && !namesInOrder) {
        EXPECT_LT(restore["copy"].last, restore["rename"].first) << CallLines(recorder.Calls());
        EXPECT_LT(restore["rename"].last, restore["erase"].first);
        for (const auto& [dir, count] : restoreFlushes) EXPECT_LE(count, 3) << dir;
      }
      for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ReadFile(dirs.midi + "/" + names[i]), originals[i + 1]);
      }
      EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{});
      EXPECT_EQ(ListDir(dirs.midi).size(), names.size() + 2) << "a temporary is left";
      EXPECT_EQ(ReadFile(dirs.midi + "/organ.pat"), untouched);
      for (const std::string& name : names) ::remove((dirs.collection + "/" + name).c_str());
    }
  }
}

// A hand edit that a run replaces lives on in the history only: from the moment its installed
// name may be gone from the disk its kept name must be there, with the run's folder and the way
// to it from backup/; and once a run has ended its record is on the disk, which the undo needs.
// An install over one edit (which makes the history's folder), a restore over another, the undo
// of that restore, which puts the edit back and makes the backup again, and the undo of that undo
// over a third edit, on every kind of file system.
TEST_F(CommitOrderTest, AHandEditThatARunReplacesAlwaysHasANameOnTheDisk) {
  const std::string firstEdit(45000, 'e'), secondEdit(46000, 'f'), thirdEdit(47000, 'g');
  for (const bool linksRefused : {false, true}) {
    for (const FileSystemKind& kind : kKinds) {
      SCOPED_TRACE(std::string(kind.what) + (linksRefused ? ", no hard links" : ""));
      std::filesystem::remove_all(dirs.backup + "/history");
      std::filesystem::remove_all(dirs.backup + "/spare");
      ::remove(backup.c_str());
      dirs.InstalledPatch("acpiano.pat", original);
      DiskModel::linksRefused = linksRefused;
      const auto modelled = [&](const std::vector<std::string>& mustStay, auto run) {
        CallRecorder recorder;
        DiskModel::Start(recorder, kind.type, {dirs.midi, dirs.backup}, mustStay);
        // The undo's steps, too, make their temporaries where midi/ does not grow.
        DiskModel::installedGrowthWatched =
            kind.type == EXT4_SUPER_MAGIC || kind.type == EXFAT_SUPER_MAGIC;
        run();
        ExpectNoFaults();
        // Where names are kept in order the record's end is left to the kernel's write-back: what
        // it loses there names no kept version.
        if (!DiskModel::namesInOrder) {
          EXPECT_TRUE(DiskModel::NewestRecordOnDisk()) << "the run's record may be lost";
        }
      };
      // The backup made by a run that kept no history (TLMENU_HISTORY=0): the install over the
      // edit makes the history's folder.
      StartHistoryForm("0 1");
      InstallPatch("BRIGHT", "acpiano");
      std::filesystem::remove_all(dirs.backup + "/history");
      dirs.InstalledPatch("acpiano.pat", firstEdit);
      modelled({original, firstEdit}, [] {
        StartHistoryForm("0 1");
        InstallPatch("BRIGHT", "acpiano");
      });
      dirs.InstalledPatch("acpiano.pat", secondEdit);
      modelled({original, firstEdit, secondEdit}, [] {
        StartHistoryForm("R");
        RestorePatch("acpiano");
      });
      EXPECT_TRUE(ReadFile(installed) == original);
      modelled({original, firstEdit, secondEdit}, [] { UndoRuns(2); });
      EXPECT_TRUE(ReadFile(installed) == secondEdit);
      EXPECT_TRUE(ReadFile(backup) == original);
      // An undo over a hand edit keeps it too: the undo of the undo, which makes the backup the
      // installed patch again. The edit is saved as a new file, as editors do: written in place it
      // would change the version that the history keeps under the same inode.
      ::remove(installed.c_str());
      dirs.InstalledPatch("acpiano.pat", thirdEdit);
      modelled({original, firstEdit, secondEdit, thirdEdit}, [] { UndoRuns(3); });
      EXPECT_TRUE(ReadFile(installed) == original);
      EXPECT_FALSE(FileExists(backup));
    }
  }
}

// The start-up makes backup/ when it is missing, and a first install relies on it: its name in
// midi/ is on the disk before any installed name that its backups stand for is replaced.
TEST_F(CommitOrderTest, ABackupDirectoryMadeAtStartUpIsOnTheDiskBeforeItIsReliedOn) {
  dirs.CollectionPatch("acpiano.pat", std::string(70000, 'c'));
  for (const bool linksRefused : {false, true}) {
    for (const FileSystemKind& kind : kKinds) {
      SCOPED_TRACE(std::string(kind.what) + (linksRefused ? ", no hard links" : ""));
      std::filesystem::remove_all(dirs.backup);
      dirs.InstalledPatch("acpiano.pat", original);
      DiskModel::linksRefused = linksRefused;
      CallRecorder recorder;
      DiskModel::Start(recorder, kind.type, {dirs.midi, dirs.backup}, {original});
      EXPECT_EQ(RunInProcess({"S"}, &dirs.collection, &dirs.sound), 0);
      ExpectNoFaults();
      EXPECT_EQ(ReadFile(installed), std::string(70000, 'c'));
      EXPECT_TRUE(ReadFile(backup) == original);
    }
  }
}

// A collection patch installed under a name that no patch had yet: no file system here writes
// its data before such a rename but tmpfs.
TEST_F(CommitOrderTest, ANewNameIsGivenOnlyToFlushedData) {
  for (const FileSystemKind& kind : kKinds) {
    SCOPED_TRACE(kind.what);
    ::remove(installed.c_str());
    CallRecorder recorder;
    DiskModel::Start(recorder, kind.type, {dirs.midi, dirs.backup}, {});
    DiskModel::watched.clear();  // no original to follow
    CopyFileKeepTime(dirs.collection + "/BRIGHT.pat", installed);
    ExpectNoFaults();
    EXPECT_EQ(ReadFile(installed), std::string(70000, 'b'));
  }
}

}  // namespace

namespace {

// A hand edit that an install replaces is kept by a second name in the history, and the record's
// line names it. Without a journal the line and the name may reach the disk in either order, so
// the name is on the disk (two syncfs) before the line is written: a line never names a version
// the disk lacks.
TEST_F(CommitOrderTest, ARecordsLineNamesOnlyAKeptVersionOnTheDisk) {
  dirs.InstalledPatch("acpiano.pat", original);
  InstallPatch("BRIGHT", "acpiano");
  WriteFile(installed, "edited by hand");
  CallRecorder recorder;
  DiskModel::Start(recorder, EXT4_SUPER_MAGIC, {dirs.midi, dirs.backup}, {original});
  // The flushes (syncfs, which the model answers) counted when the edit is kept and when the line
  // that names it is written.
  static int keptAt, lineAt;
  keptAt = lineAt = -1;
  recorder.Fail(CallFault::On("linkat").PathHolds("/history/").AfterCall([](const RecordedCall&) {
    keptAt = DiskModel::syncfsCalls;
  }));
  recorder.Fail(CallFault::On("write").PathHolds("/journal").BeforeCall([](const RecordedCall&) {
    if (keptAt >= 0 && lineAt < 0) lineAt = DiskModel::syncfsCalls;
  }));
  InstallPatch("BRIGHT", "acpiano");
  ExpectNoFaults();
  ASSERT_GE(keptAt, 0) << CallLines(recorder.Calls());
  EXPECT_GE(lineAt - keptAt, 2) << CallLines(recorder.Calls());
  EXPECT_EQ(ReadFile(installed), std::string(70000, 'b'));
}

// Without a journal a run that grows backup/ may lose, at a cut, any name the folder held: the
// originals backed up before (by an older run, or by the run's own earlier batch), whose installed
// names hold collection patches now, must keep a name in the other folder, backup/spare/. `before`
// originals are in backup/ alone, their collection patches installed by an older run that kept no
// spare names (backup/spare/ made since: its making in a filled backup/ is the one window left to
// chance); `now` are installed for the first time, in batches of `batch`. Then everything is
// restored, and the spare names go with the backups, never before the restored names are on the
// disk.
TEST_F(CommitOrderTest, BackupsKeepANameWhileTheirFolderGrows) {
  struct Case {
    const char* name;
    size_t before, now, batch;
  };
  const std::vector<Case> cases = {
      {"backups made before spare names", 2, 2, 0},
      {"the first batch's backups while the second grows their folder", 0, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here(fresh);
    MakeDirs(here.backup);
    SetDirectories(here.collection, here.sound);
    std::vector<std::string> originals;
    for (size_t i = 0; i < c.before + c.now; ++i) {
      const std::string name = "p" + std::to_string(i) + ".pat";
      originals.push_back(std::string(3000 + i, 'o'));
      if (i < c.before) {
        WriteFile(here.backup + "/" + name, originals.back());
        WriteFile(here.midi + "/" + name, std::string(5000 + i, 'c'));
      } else {
        here.InstalledPatch(name, originals.back());
      }
      here.CollectionPatch(name, std::string(5000 + i, 'c'));
    }
    if (c.before > 0) MakeDirs(here.backup + "/spare");
    SetBatchPatchesForTest(c.batch);
    {
      CallRecorder recorder;
      DiskModel::Start(recorder, EXT4_SUPER_MAGIC, {here.midi, here.backup}, originals);
      DiskModel::growthWatched = true;
      DiskModel::flushed[here.backup + "/.tlmenu.work"] = {};
      InstallAllPatches();
      for (const std::string& fault : DiskModel::faults) ADD_FAILURE() << fault;
      for (size_t i = 0; i < originals.size(); ++i)
        EXPECT_EQ(ReadFile(here.backup + "/spare/p" + std::to_string(i) + ".pat"), originals[i]);
      DiskModel::faults.clear();
      RestoreAllPatches();
      for (const std::string& fault : DiskModel::faults) ADD_FAILURE() << fault;
    }
    SetBatchPatchesForTest(0);
    for (size_t i = 0; i < originals.size(); ++i)
      EXPECT_EQ(ReadFile(here.midi + "/p" + std::to_string(i) + ".pat"), originals[i]);
    EXPECT_EQ(ListDir(here.backup + "/spare"), std::vector<std::string>{});
  }
}

}  // namespace
