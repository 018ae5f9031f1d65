// The power-cut test's own tool, run inside the guest: it makes the patches of the scenario, reads
// the log that the kernel's dm-log-writes target wrote of every write and flush to the test disk,
// picks the crash points, writes the disk as a power cut at one of them could have left it, and
// checks the patches on that disk.
//
// The log, as the kernel documents it: its first sector holds the super block (magic, version,
// number of entries, sector size, little-endian), then each entry is one sector of header (the
// sector written to, how many, the flags, the length of a mark's text, which follows the header
// in the same sector) and, unless it is a flush without data or a discard, the sectors written.
// Writes are logged as they complete, and a flush once everything before it is on the disk; a
// write with FUA is on the disk when it completes. So at a power cut the disk holds every entry
// up to the last flush, every FUA write after it, and any subset of the other writes after it.
//
//   power_tool make-data COLLECTION MIDI COUNT SEED
//   power_tool points LOG FLUSHES PREFIXES SUBSETS SEED [FROM-MARK]
//   power_tool apply LOG DEVICE POINT...          (POINT: "prefix:N" or "subset:N:SEED")
//   power_tool edit MIDI COUNT SEED
//   power_tool mark LOG NAME                      (how many entries up to the mark NAME)
//   power_tool where LOG POINT                    (the last mark before the point, and how many
//                                                 entries and flushes lie between them)
//   power_tool check WAVEHOME COUNT SEED crash|installed|restored [none|during|made] [nohistory]
//                                                 (the hand edits: not begun, under way, made;
//                                                 nohistory for a program that keeps no history)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMagic = 0x6a736677736872ULL;
constexpr uint64_t kFlush = 1 << 0, kFua = 1 << 1, kDiscard = 1 << 2, kMark = 1 << 3;

struct Entry {
  uint64_t sector = 0, sectors = 0, flags = 0;
  uint64_t dataOffset = 0;  // in the log
  std::string mark;
};

struct Log {
  int fd = -1;
  uint32_t sectorSize = 512;
  std::vector<Entry> entries;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "power_tool: %s\n", what.c_str());
  std::exit(2);
}

uint64_t Le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = pread(fd, out, size, static_cast<off_t>(offset));
    if (got <= 0) Fail("short read of the log");
    out += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
}

void WriteAt(int fd, const void* buffer, size_t size, uint64_t offset) {
  const auto* in = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t put = pwrite(fd, in, size, static_cast<off_t>(offset));
    if (put <= 0) Fail("short write to the device");
    in += put;
    size -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
}

Log ReadLog(const char* path) {
  Log log;
  log.fd = open(path, O_RDONLY);
  if (log.fd < 0) Fail(std::string("cannot open ") + path);
  unsigned char super[512];
  ReadAt(log.fd, super, sizeof super, 0);
  if (Le64(super) != kMagic || Le64(super + 8) != 1) Fail("not a dm-log-writes log");
  const uint64_t count = Le64(super + 16);
  log.sectorSize = static_cast<uint32_t>(super[24] | super[25] << 8 | super[26] << 16 |
                                         static_cast<uint32_t>(super[27]) << 24);
  if (log.sectorSize < 512 || log.sectorSize > 65536) Fail("odd sector size in the log");
  std::vector<unsigned char> header(log.sectorSize);
  uint64_t at = log.sectorSize;
  for (uint64_t i = 0; i < count; ++i) {
    ReadAt(log.fd, header.data(), header.size(), at);
    Entry e;
    e.sector = Le64(header.data());
    e.sectors = Le64(header.data() + 8);
    e.flags = Le64(header.data() + 16);
    const uint64_t markLength = Le64(header.data() + 24);
    if ((e.flags & ~uint64_t{0x1f}) != 0) Fail("odd flags in entry " + std::to_string(i));
    if ((e.flags & kMark) != 0 && markLength < log.sectorSize - 32)
      e.mark.assign(reinterpret_cast<const char*>(header.data() + 32), markLength);
    e.dataOffset = at + log.sectorSize;
    at = e.dataOffset + ((e.flags & kDiscard) != 0 ? 0 : e.sectors * log.sectorSize);
    log.entries.push_back(e);
  }
  return log;
}

void ApplyEntry(const Log& log, const Entry& e, int device) {
  if ((e.flags & kMark) != 0 || e.sectors == 0) return;
  const uint64_t bytes = e.sectors * log.sectorSize;
  std::vector<char> data(bytes, 0);
  // A discarded range reads back as zeros here, the worst a disk may give.
  if ((e.flags & kDiscard) == 0) ReadAt(log.fd, data.data(), bytes, e.dataOffset);
  WriteAt(device, data.data(), bytes, e.sector * log.sectorSize);
}

// "prefix:N" is the first N entries, as the disk wrote them in order; "subset:N:SEED" the first N
// as a disk that reorders could have kept them: all up to the last flush among them, every FUA
// write after it, and a random half of the other writes after it.
void Apply(const Log& log, int device, const std::string& point) {
  unsigned long long n = 0, seed = 0;
  const bool subset = std::sscanf(point.c_str(), "subset:%llu:%llu", &n, &seed) == 2;
  if (!subset && std::sscanf(point.c_str(), "prefix:%llu", &n) != 1) Fail("odd point " + point);
  if (n > log.entries.size()) Fail("point past the log's end: " + point);
  size_t lastFlush = 0;
  for (size_t i = 0; i < n; ++i) {
    if ((log.entries[i].flags & kFlush) != 0) lastFlush = i + 1;
  }
  std::mt19937_64 random(seed);
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = log.entries[i];
    const bool kept = !subset || i < lastFlush || (e.flags & kFua) != 0 || (random() & 1) != 0;
    if (kept) ApplyEntry(log, e, device);
  }
}

// Evenly spread flushes (the state right after each), random prefixes and random subsets, all
// after the entry that bears the mark `from`, if given.
void Points(const Log& log, size_t flushes, size_t prefixes, size_t subsets, uint64_t seed,
            const char* from) {
  size_t start = 0;
  if (from != nullptr) {
    for (size_t i = 0; i < log.entries.size(); ++i) {
      if (log.entries[i].mark == from) start = i + 1;
    }
  }
  const size_t end = log.entries.size();
  if (end <= start) Fail("no entries after the start mark");
  std::vector<size_t> flushPoints;
  for (size_t i = start; i < end; ++i) {
    if ((log.entries[i].flags & kFlush) != 0) flushPoints.push_back(i + 1);
  }
  // What each stretch between two marks holds, to tell the phases of a scenario apart.
  std::string stretches, mark = "(start)";
  size_t stretchEntries = 0, stretchFlushes = 0;
  for (size_t i = 0; i <= end; ++i) {
    if (i == end || !log.entries[i].mark.empty()) {
      if (stretchEntries > 0)
        stretches += " " + mark + ": " + std::to_string(stretchEntries) + " entries, " +
                     std::to_string(stretchFlushes) + " flushes;";
      if (i < end) mark = log.entries[i].mark;
      stretchEntries = stretchFlushes = 0;
    } else {
      ++stretchEntries;
      stretchFlushes += (log.entries[i].flags & kFlush) != 0;
    }
  }
  std::set<std::string> points;
  // The state at each mark: what the scenario had put on the disk when it passed it (the hand
  // edits synced before R, at "edited").
  for (size_t i = start; i < end; ++i) {
    if (!log.entries[i].mark.empty()) points.insert("prefix:" + std::to_string(i + 1));
  }
  if (!flushPoints.empty()) {
    const size_t take = std::min(flushes, flushPoints.size());
    for (size_t k = 0; k < take; ++k)
      points.insert("prefix:" + std::to_string(flushPoints[k * flushPoints.size() / take]));
  }
  std::mt19937_64 random(seed);
  for (size_t k = 0; k < prefixes; ++k)
    points.insert("prefix:" + std::to_string(start + 1 + random() % (end - start)));
  for (size_t k = 0; k < subsets; ++k)
    points.insert("subset:" + std::to_string(start + 1 + random() % (end - start)) + ":" +
                  std::to_string(random() % 1000000));
  for (const std::string& p : points) std::printf("%s\n", p.c_str());
  std::fprintf(stderr, "power_tool:%s %zu points\n", stretches.c_str(), points.size());
}

// The patches of a scenario, the same for the same seed: an original and a collection patch of
// each name, of different sizes and bytes.
std::string PatchName(size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "P%03zu.PAT", i);
  return name;
}

std::string PatchBytes(size_t i, uint64_t seed, bool collection) {
  std::mt19937_64 random(seed * 7919 + i * 2 + (collection ? 1 : 0));
  std::string bytes(1000 + random() % 60000, '\0');
  for (size_t at = 0; at < bytes.size(); at += 8) {
    const uint64_t word = random();
    std::memcpy(&bytes[at], &word, std::min<size_t>(8, bytes.size() - at));
  }
  return bytes;
}

void WriteWhole(const std::string& path, const std::string& bytes, time_t stamp) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  WriteAt(fd, bytes.data(), bytes.size(), 0);
  const timespec times[2] = {{stamp, 0}, {stamp, 0}};
  futimens(fd, times);
  close(fd);
}

void MakeData(const std::string& collection, const std::string& midi, size_t count, uint64_t seed) {
  for (size_t i = 0; i < count; ++i) {
    // Stamps years apart, so that no original passes for its collection patch.
    WriteWhole(collection + "/" + PatchName(i), PatchBytes(i, seed, true), 1000000000);
    WriteWhole(midi + "/" + PatchName(i), PatchBytes(i, seed, false), 900000000);
  }
}

// Every tenth installed patch is edited by hand between S and R (a copy renamed over it, as a
// careful editor saves), so that R replaces versions that only the history then holds.
bool Edited(size_t i) {
  return i % 10 == 0;
}
std::string EditedBytes(size_t i, uint64_t seed) {
  return PatchBytes(i, seed * 31 + 5, true);
}
constexpr time_t kEditStamp = 1100000000;

void Edit(const std::string& midi, size_t count, uint64_t seed) {
  for (size_t i = 0; i < count; ++i) {
    if (!Edited(i)) continue;
    const std::string temporary = midi + "/.edit-" + PatchName(i);
    WriteWhole(temporary, EditedBytes(i, seed), kEditStamp);
    if (rename(temporary.c_str(), (midi + "/" + PatchName(i)).c_str()) != 0)
      Fail("cannot save the edit of " + PatchName(i));
  }
}

enum class Holds { kNothing, kOriginal, kCollection, kOther, kEdited };

// Where bytes that are neither differ from the collection patch, to tell a cut file from zeros.
std::string HowTorn(const std::string& bytes, const std::string& original,
                    const std::string& collection) {
  const std::string& nearer = bytes.size() == original.size() ? original : collection;
  size_t same = 0;
  while (same < bytes.size() && same < nearer.size() && bytes[same] == nearer[same]) ++same;
  size_t zeros = 0;
  for (char c : bytes) zeros += c == 0;
  return " (" + std::to_string(bytes.size()) + " bytes, the " +
         (&nearer == &original ? "original's " : "collection patch's ") +
         std::to_string(nearer.size()) + "; the first " + std::to_string(same) + " right, " +
         std::to_string(zeros) + " zeros)";
}

std::string ReadAll(const std::string& path, bool& opened) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY);
  opened = fd >= 0;
  if (fd < 0) return bytes;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  close(fd);
  return bytes;
}

Holds WhatIsAt(const std::string& path, const std::string& original, const std::string& collection,
               std::string& torn, const std::string* edited = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return Holds::kNothing;
  std::string bytes;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  close(fd);
  if (bytes == original) return Holds::kOriginal;
  if (bytes == collection) return Holds::kCollection;
  if (edited != nullptr && bytes == *edited) return Holds::kEdited;
  torn = HowTorn(bytes, original, collection);
  return Holds::kOther;
}

const char* Named(Holds h) {
  switch (h) {
    case Holds::kNothing:
      return "nothing";
    case Holds::kOriginal:
      return "the original";
    case Holds::kCollection:
      return "the collection patch";
    case Holds::kEdited:
      return "the hand edit";
    case Holds::kOther:
      break;
  }
  return "other bytes (torn)";
}

// FAT and exFAT find a name in any case; a temporary keeps the case the run gave it.
std::string Upper(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The names that temporaries in `dir` (".tlmenu.<pid>.<name>") stand beside.
std::set<std::string> TemporaryTargets(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const size_t dot = name.find('.', 8);
    if (name.rfind(".tlmenu.", 0) == 0 && dot != std::string::npos && name.find('+') > dot)
      names.insert(Upper(name.substr(dot + 1)));
  }
  closedir(dir);
  return names;
}

// The history under backup/history/<run>/: each journal line "patch N name=... before=kept
// beforev=DEVICE,INODE,SIZE,SECONDS,NANOSECONDS,... beforekept=PATH" names a kept version, which
// must be there and whole (the size and stamp the line gives), and every hand edit that its
// installed name no longer holds must be in some kept version, byte for byte. Gives the faults
// found, and what the history holds.
struct HistoryFacts {
  std::vector<std::string> faults;
  std::set<std::string> keptBytes;  // of every file in the run folders but the journals
  size_t named = 0;                 // kept versions that journal lines name
};

std::vector<std::string> Listing(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

HistoryFacts LookAtHistory(const std::string& historyDir) {
  HistoryFacts facts;
  for (const std::string& run : Listing(historyDir)) {
    const std::string folder = historyDir + "/" + run;
    for (const std::string& name : Listing(folder)) {
      if (name == "journal") continue;
      bool opened = false;
      const std::string bytes = ReadAll(folder + "/" + name, opened);
      if (opened) facts.keptBytes.insert(bytes);
    }
    bool opened = false;
    const std::string journal = ReadAll(folder + "/journal", opened);
    size_t start = 0;
    while (opened && start < journal.size()) {
      size_t end = journal.find('\n', start);
      if (end == std::string::npos) end = journal.size();
      const std::string line = journal.substr(start, end - start);
      start = end + 1;
      if (line.rfind("patch ", 0) != 0 || Field(line, "before") != "kept") continue;
      ++facts.named;
      // The path as the run saw it; the disk is mounted elsewhere now.
      const std::string recorded = Field(line, "beforekept");
      const size_t tail = recorded.rfind("/history/");
      const std::string kept =
          tail == std::string::npos ? recorded : historyDir + recorded.substr(tail + 8);
      unsigned long long device = 0, inode = 0, size = 0;
      long long seconds = 0;
      std::sscanf(Field(line, "beforev").c_str(), "%llu,%llu,%llu,%lld", &device, &inode, &size,
                  &seconds);
      struct stat info {};
      if (stat(kept.c_str(), &info) != 0) {
        facts.faults.push_back("run " + run + ": a journal line names " + kept +
                               ", which is missing");
      } else if (static_cast<unsigned long long>(info.st_size) != size ||
                 info.st_mtime != seconds) {
        facts.faults.push_back("run " + run + ": " + kept + " is not what its line says (" +
                               std::to_string(info.st_size) + " bytes, not " +
                               std::to_string(size) + ")");
      }
    }
  }
  return facts;
}

// The backups that a mark of doubt (".tlmenu.<pid>+<name>" in backup/) says the next run erases:
// their names may hold torn bytes, and their installed patches must hold the originals. In midi/
// the same mark names an installed name being replaced.
std::set<std::string> BackupsInDoubt(const std::string& backupDir) {
  std::set<std::string> names;
  DIR* dir = opendir(backupDir.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const size_t mark = name.find('+');
    if (name.rfind(".tlmenu.", 0) == 0 && mark != std::string::npos)
      names.insert(Upper(name.substr(mark + 1)));
  }
  closedir(dir);
  return names;
}

// The promises at a crash point ("crash"), after a second S ("installed") and after R
// ("restored"). Prints one line per broken promise and a summary; false when any was broken.
bool Check(const std::string& wavehome, size_t count, uint64_t seed, const std::string& stage,
           const std::string& edits, bool keepsHistory) {
  size_t broken = 0, originals = 0, collections = 0, backups = 0;
  size_t spared = 0;  // backups whose own name the cut took, their spare names left
  const std::set<std::string> doubted = BackupsInDoubt(wavehome + "/midi/backup");
  std::set<std::string> interrupted = TemporaryTargets(wavehome + "/midi");
  // exFAT: an installed name removed before its copy takes it, under a mark of doubt in midi/.
  const std::set<std::string> namesInDoubt = BackupsInDoubt(wavehome + "/midi");
  interrupted.insert(namesInDoubt.begin(), namesInDoubt.end());
  if (stage != "crash" && !namesInDoubt.empty()) {
    ++broken;
    std::printf("  a mark of doubt in midi/ outlived the run (%s)\n",
                namesInDoubt.begin()->c_str());
  }
  // A run in batches makes its temporaries in the working folder in backup/, and marks there
  // each installed name it is about to replace.
  const std::string work = wavehome + "/midi/backup/.tlmenu.work";
  for (const std::set<std::string>& names : {TemporaryTargets(work), BackupsInDoubt(work)})
    interrupted.insert(names.begin(), names.end());
  // A plain cp install keeps no history: its restore moves each backup over a hand edit in any
  // run, cut or not, so a hand edit gone tells nothing of a power cut there and is not counted.
  const HistoryFacts history = LookAtHistory(wavehome + "/midi/backup/history");
  std::multiset<std::string> midiNames;
  for (const std::string& entry : Listing(wavehome + "/midi")) midiNames.insert(Upper(entry));
  for (const std::string& fault : history.faults) {
    ++broken;
    if (broken <= 3) std::printf("  %s\n", fault.c_str());
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string name = PatchName(i);
    const std::string original = PatchBytes(i, seed, false);
    const std::string collection = PatchBytes(i, seed, true);
    const bool editMade = Edited(i) && edits == "made";
    // An edit cut short is the editor's own: FAT cannot save one safely.
    const bool editCut = Edited(i) && edits == "during";
    const std::string edited = Edited(i) ? EditedBytes(i, seed) : std::string();
    // FAT and exFAT keep the names as written; the other file systems keep them as given.
    std::string tornInstalled, tornBackup;
    const Holds installed = WhatIsAt(wavehome + "/midi/" + name, original, collection,
                                     tornInstalled, editMade || editCut ? &edited : nullptr);
    Holds backup = WhatIsAt(wavehome + "/midi/backup/" + name, original, collection, tornBackup);
    // Without a journal a cut that tears backup/'s growth may take a backup's name; its spare name
    // then holds the original, and the next run names it again.
    std::string tornSpare;
    if (stage == "crash" && backup == Holds::kNothing &&
        WhatIsAt(wavehome + "/midi/backup/spare/" + name, original, collection, tornSpare) ==
            Holds::kOriginal) {
      backup = Holds::kOriginal;
      ++spared;
    }
    originals += installed == Holds::kOriginal;
    collections += installed == Holds::kCollection;
    backups += backup != Holds::kNothing;
    std::string fault;
    // An installed name that the disk lost beside the temporary that was to replace it, under the
    // mark of its removal, or with a mark in the working folder that it was about to be replaced,
    // with the original in backup/: the next run puts it back.
    const bool lostAndKept = stage == "crash" && installed == Holds::kNothing &&
                             interrupted.count(name) != 0 && backup == Holds::kOriginal;
    // A save by a rename over the patch, cut short, may also leave the name gone, its original in
    // backup/: on exFAT the editor's rename, as any, is not whole; without a journal it is made
    // with no flush, and the disk may keep the new name and not the new file's inode, which e2fsck
    // then clears. S has no installed patch to replace there, and R puts the original back.
    const bool editLost = editCut && installed == Holds::kNothing && backup == Holds::kOriginal &&
                          (stage == "crash" || stage == "installed");
    // Without a journal the cut may also leave the name on the collection patch's inode, its
    // size and stamp, over blocks the editor's new file had taken: S's quick check judges by size
    // and stamp and passes it over, and R puts the original back from backup/.
    const bool editTornAsInstalled =
        editCut && stage == "installed" && installed == Holds::kOther && backup == Holds::kOriginal;
    // On exFAT the editor's rename cut short may also keep the old entry and the new one, two
    // files of one name: tlmenu then refuses to choose between them ("two installed files"), in S
    // and in R, and the original stays in backup/.
    const bool editTwice = editCut && backup == Holds::kOriginal && midiNames.count(name) > 1;
    if ((editCut && stage == "crash" && installed == Holds::kOther) || editLost ||
        editTornAsInstalled || editTwice) {
      // the editor's
    } else if (editMade && installed != Holds::kEdited && history.keptBytes.count(edited) == 0 &&
               keepsHistory) {
      fault = "the hand edit is neither installed nor kept in the history";
    } else if (installed == Holds::kEdited && backup != Holds::kOriginal) {
      fault = "the hand edit is installed and the original is not in backup/";
    } else if (installed == Holds::kEdited && stage != "crash") {
      fault = std::string(stage == "installed" ? "a second S" : "R") + " left the hand edit";
    } else if (lostAndKept || installed == Holds::kEdited) {
      // as the protocol allows
    } else if (installed == Holds::kNothing || installed == Holds::kOther) {
      fault = "the installed name holds " + std::string(Named(installed)) + tornInstalled;
    } else if (doubted.count(name) != 0) {
      if (stage != "crash") {
        fault = "a mark of doubt outlived the run";
      } else if (installed != Holds::kOriginal) {
        fault =
            "the backup is in doubt and the installed name holds " + std::string(Named(installed));
      }
    } else if (backup == Holds::kOther || backup == Holds::kCollection) {
      fault = "the backup holds " + std::string(Named(backup)) + tornBackup;
    } else if (installed == Holds::kCollection && backup != Holds::kOriginal) {
      fault = "the collection patch is installed and the original is not in backup/";
    } else if (stage == "installed" && installed != Holds::kCollection) {
      fault = "a second S left it holding " + std::string(Named(installed));
    } else if (stage == "restored" &&
               (installed != Holds::kOriginal || backup != Holds::kNothing)) {
      fault =
          "R left it holding " + std::string(Named(installed)) + ", the backup " + Named(backup);
    }
    if (!fault.empty()) {
      ++broken;
      if (broken <= 3) std::printf("  %s: %s\n", name.c_str(), fault.c_str());
    }
  }
  // The working folder stays in backup/, empty after each run, and never stands in midi/.
  struct stat folder {};
  if (stat((wavehome + "/midi/.tlmenu.work").c_str(), &folder) == 0) {
    ++broken;
    std::printf("  a working folder in midi/\n");
  }
  if (stage != "crash" && !Listing(work).empty()) {
    ++broken;
    std::printf("  the working folder is not empty after the run\n");
  }
  // A spare name left once every backup is put back would name its backup again at the next run.
  if (stage == "restored" && !Listing(wavehome + "/midi/backup/spare").empty()) {
    ++broken;
    std::printf("  spare names left after R\n");
  }
  std::printf("  %s: %zu broken; %zu originals, %zu collection patches installed, %zu backups",
              stage.c_str(), broken, originals, collections, backups);
  if (spared != 0) std::printf(" (%zu by their spare names alone)", spared);
  std::printf("\n");
  return broken == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "make-data" && argc == 6) {
    MakeData(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
             std::strtoull(argv[5], nullptr, 10));
    return 0;
  }
  if (verb == "points" && (argc == 7 || argc == 8)) {
    Points(ReadLog(argv[2]), std::strtoull(argv[3], nullptr, 10),
           std::strtoull(argv[4], nullptr, 10), std::strtoull(argv[5], nullptr, 10),
           std::strtoull(argv[6], nullptr, 10), argc == 8 ? argv[7] : nullptr);
    return 0;
  }
  if (verb == "apply" && argc >= 5) {
    const Log log = ReadLog(argv[2]);
    const int device = open(argv[3], O_WRONLY);
    if (device < 0) Fail(std::string("cannot open ") + argv[3]);
    for (int i = 4; i < argc; ++i) Apply(log, device, argv[i]);
    if (fsync(device) != 0) Fail("cannot flush the device");
    close(device);
    return 0;
  }
  if (verb == "edit" && argc == 5) {
    Edit(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    return 0;
  }
  if (verb == "mark" && argc == 4) {
    const Log log = ReadLog(argv[2]);
    for (size_t i = 0; i < log.entries.size(); ++i) {
      if (log.entries[i].mark == argv[3]) std::printf("%zu\n", i + 1);
    }
    return 0;
  }
  if (verb == "where" && argc == 4) {
    const Log log = ReadLog(argv[2]);
    unsigned long long n = 0;
    if (std::sscanf(argv[3], "%*[a-z]:%llu", &n) != 1 || n > log.entries.size())
      Fail(std::string("odd point ") + argv[3]);
    std::string mark = "(start)";
    size_t since = 0, flushes = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!log.entries[i].mark.empty()) {
        mark = log.entries[i].mark;
        since = flushes = 0;
      } else {
        ++since;
        flushes += (log.entries[i].flags & kFlush) != 0;
      }
    }
    std::printf("%zu entries and %zu flushes after the mark %s\n", since, flushes, mark.c_str());
    return 0;
  }
  if (verb == "check" && argc >= 6 && argc <= 8) {
    const bool keepsHistory = argc < 8 || std::strcmp(argv[7], "nohistory") != 0;
    return Check(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10),
                 argv[5], argc >= 7 ? argv[6] : "none", keepsHistory)
               ? 0
               : 1;
  }
  std::fprintf(stderr, "usage: see the opening comment of tests/power/power_tool.cpp\n");
  return 64;
}
