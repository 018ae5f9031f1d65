/*
 * Builds two file trees of invented patch files and menus: a small demo from fixed tables, and a
 * timing set of a chosen size. Contents and sizes come from name hashes or a fixed seed, and times
 * from fixed epochs, so they do not depend on when or where it runs. Both builders make
 * directories parent first, then hand finished byte strings to WriteNewFile, which creates the
 * file and stamps its time. The demo accepts a file that already exists, while the timing set goes
 * through WriteFreshFile and treats one as an error. The first failure stops the run, and its
 * message travels back through the error string.
 */
#include "demo_data.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Fixed clock readings, so a demo or a timing set made twice is identical
// down to the times that the quick check compares.
constexpr std::int64_t kCollectionEpoch = 1052222400;  // 2003-05-06 12:00
constexpr std::int64_t kInstalledEpoch = 905428800;    // 1998-09-10 12:00
constexpr std::int64_t kInifileEpoch = 1100000000;     // 2004-11-09
constexpr std::int64_t kTimeStep = 3607;               // keeps every demo time distinct

// Sizes and contents of all bench patches follow from this seed; a changed value makes new timings
// incomparable with old ones.
constexpr std::uint64_t kBenchSeed = 0x746c6d656e75ULL;
// Applies to each side separately: 16 collection-only and 16 installed-only files. The usage text
// and the header comment state the number too, so change them together.
constexpr int kBenchExtras = 16;
constexpr int kBenchMaxPatches = 100000;
constexpr double kBenchMinSize = 2048.0;
constexpr double kBenchMaxSize = 204800.0;

// SplitMix64: the state moves on by a constant and the result is a scrambled copy of it. One call
// uses up one step, so the number and order of calls decide what every later caller gets.
std::uint64_t NextRandom(std::uint64_t* state) {
  *state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = *state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// 64-bit FNV-1a. Unlike std::hash, its result is the same with every standard library, which demo
// sizes and seeds rely on.
std::uint64_t HashText(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Unsigned, so that a byte above 127 is not sign-extended into the upper bits of the hash.
  for (unsigned char c : text) {
    hash = (hash ^ c) * 0x100000001b3ULL;
  }
  return hash;
}

// Shifts instead of copying memory, so the bytes come out alike on any host: 0x1234 becomes 34 12
// 00 00.
void PutLittleEndian32(std::string* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

// A header loose enough to look like a patch in a hex dump, and the
// flavour byte ('C' collection, 'I' installed) makes an install visible
// even where the sizes happen to match.
std::string MakePatchBytes(std::string_view name, char flavour, std::size_t size,
                           std::uint64_t seed) {
  // The header takes 40 bytes: 15 of text, 1 flavour byte, 16 of name, then 4 each for the size
  // and the low half of the seed.
  std::string bytes = "TLDEMO PATCH\r\n\x1a";
  bytes.push_back(flavour);
  std::string padded(name.substr(0, 16));
  // Pads short names with zeros, after substr has cut long ones, so the fields behind the name
  // stay at fixed offsets.
  padded.resize(16, '\0');
  bytes += padded;
  PutLittleEndian32(&bytes, static_cast<std::uint32_t>(size));
  PutLittleEndian32(&bytes, static_cast<std::uint32_t>(seed));
  std::uint64_t state = seed;
  // The loop below adds whole 8-byte words and can overshoot by up to 7 bytes; the extra 8 avoid a
  // reallocation.
  bytes.reserve(size + 8);
  while (bytes.size() < size) {
    std::uint64_t word = NextRandom(&state);
    for (int i = 0; i < 8; ++i) {
      bytes.push_back(static_cast<char>((word >> (8 * i)) & 0xff));
    }
  }
  // Trims the overshoot: for size 2050 the loop stops at 40 + 252 * 8 = 2056 and six bytes go. A
  // size under 40 would cut into the header, but the callers here ask for about 2048 or more.
  bytes.resize(size);
  return bytes;
}

// Returns false in every case, so callers can report and leave in one statement. An errorNumber of
// 0 means there is no system reason to append, and a null error drops the message.
bool Fail(std::string* error, const std::string& what, const std::string& path, int errorNumber) {
  if (error != nullptr) {
    *error = what + " " + path;
    if (errorNumber != 0) {
      *error += ": ";
      *error += std::strerror(errorNumber);
    }
  }
  return false;
}

// An empty dir yields the bare name, and a trailing slash is not doubled: "/" and "coll" give
// "/coll".
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') {
    return dir + name;
  }
  return dir + "/" + name;
}

// Creates one level only, so the parent must exist. A directory that is already there counts as
// success.
bool EnsureDirectory(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0755) == 0) {
    return true;
  }
  // Saved at once, because the stat call below may overwrite errno before the message is built.
  int mkdirError = errno;
  struct stat info {};
  // stat follows symbolic links, so a link to a directory is accepted as one.
  if (mkdirError == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return true;
  }
  if (mkdirError == EEXIST) {
    return Fail(error, "not a directory:", path, 0);
  }
  return Fail(error, "cannot create directory", path, mkdirError);
}

// Works through the path from left to right: for "/a/b/c" it handles "/a", then "/a/b", and the
// last line makes the whole path. The search starts at index 1 so that a leading slash does not
// give an empty prefix.
bool EnsureDirectories(const std::string& path, std::string* error) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    struct stat info {};
    if (stat(prefix.c_str(), &info) != 0 && !EnsureDirectory(prefix, error)) {
      return false;
    }
  }
  return EnsureDirectory(path, error);
}

// O_EXCL is what keeps a file the user already has: an existing one is
// reported as left alone, never truncated.
bool WriteNewFile(const std::string& path, const std::string& bytes, std::int64_t mtime,
                  bool* leftAlone, std::string* error) {
  *leftAlone = false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) {
      *leftAlone = true;
      return true;
    }
    return Fail(error, "cannot create", path, errno);
  }
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped; a call
  // interrupted by a signal is simply repeated.
  while (done < bytes.size()) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // A return of 0 sets no errno and would loop forever if retried, so it is reported as EIO.
    if (written <= 0) {
      int writeError = written < 0 ? errno : EIO;
      close(fd);
      // A half-written file must go: the next demo run would otherwise find it, take it for the
      // user's own and keep it.
      unlink(path.c_str());
      return Fail(error, "cannot write", path, writeError);
    }
    done += static_cast<std::size_t>(written);
  }
  // Entry 0 is the access time and entry 1 the modification time. They are set after the last
  // write, since writing would move the modification time to now.
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(mtime);
  times[1].tv_sec = static_cast<time_t>(mtime);
  if (futimens(fd, times) != 0) {
    int timeError = errno;
    close(fd);
    return Fail(error, "cannot set the time of", path, timeError);
  }
  if (close(fd) != 0) {
    return Fail(error, "cannot close", path, errno);
  }
  return true;
}

// For callers that need exactly their own bytes on disk: a file already present is a failure here,
// though its contents stay untouched.
bool WriteFreshFile(const std::string& path, const std::string& bytes, std::int64_t mtime,
                    std::string* error) {
  bool leftAlone = false;
  if (!WriteNewFile(path, bytes, mtime, &leftAlone, error)) {
    return false;
  }
  if (leftAlone) {
    return Fail(error, "already exists:", path, 0);
  }
  return true;
}

// Menu files are DOS text: the lines are written here with bare "\n" for
// readability and get their CR LF on the way out.
std::string ToDosText(std::string_view text) {
  std::string dos;
  for (char c : text) {
    if (c == '\n') {
      dos += "\r\n";
    } else {
      dos.push_back(c);
    }
  }
  return dos;
}

// The key is the start of the file name, so "0" is written as 0pats.ini; the text is kept with
// bare line feeds.
struct DemoInifile {
  const char* key;
  const char* text;
};

// Names in the collection are relative paths without ".pat"; a backslash
// is written as DOS users wrote it, the demo files live under "/".
const DemoInifile kDemoInifiles[] = {
    {"0",
     "Tone menu 0: pianos. Made-up demo data, change it freely.\n"
     "#*Pianos*Original patches*Collection pianos*Bright pianos*Game pianos\n"
     "#*Pianos (old layout)*Originals*Bright\n"
     "Acoustic grand*acpiano*_*GAMES\\EPBRIGHT*GAMES\\PIANO\n"
     "Bright acoustic**britepno*_*_*GAMES\\EPBRIGHT\n"
     "Electric grand*synpiano*_*epiano2*GAMES\\PIANO\n"
     "Honky-tonk*honky*_*/*GAMES\\HONKY\n"
     "Electric piano*epiano1*_*GAMES\\EPBRIGHT*/\n"
     "Harpsichord*hrpschrd*/*clavinet*_\n"},
    {"1",
     "Tone menu 1: organs and strings.\n"
     "#*Organs & Strings*Original patches*Collection organs*Church organs"
     "*Warm strings*Game set\n"
     "Drawbar organ*organ1*_*church1*organ1*GAMES\\ORGAN\n"
     "Rock organ*organ3*_*church1*/*GAMES\\ORGAN\n"
     "Church organ*church1*_*_*/*GAMES\\ORGAN\n"
     "String ensemble*strings*_*/*slowstr*GAMES\\STRINGS\n"
     "Slow strings*slowstr*_*/*_*GAMES\\STRINGS\n"
     "Violin*violin*_*/*_*/\n"
     "Cello*cello*/*/*violin*GAMES\\STRINGS\n"},
    {"2",
     "Tone menu 2: the drum kit.\n"
     "#*Drums and percussion*Original kit*Collection kit*Game kit\n"
     "# the game kit was tried on the first sound card only\n"
     "Kick drum*kick1*_*GAMES\\KICK\n"
     "Snare drum*snare1*_*GAMES\\SNARE\n"
     "Closed hi-hat*hihatc*_*/\n"
     "Open hi-hat*hihato*_*hihatc\n"
     "Crash cymbal*crash1*_*GAMES\\CRASH\n"
     "Timpani*timpani*_*/\n"
     "Xylophone*xylophon*/*_\n"},
    {"P",
     "Games play best on the original patches of these instruments.\n"
     "#*Prepare for games\n"
     "Acoustic grand*acpiano\n"
     "Drawbar organ*organ1*only the first name counts here\n"
     "Kick drum*kick1\n"
     "Snare drum*snare1\n"
     "Crash cymbal*crash1\n"},
    {"Q",
     "ORBITA 3.xx expects its own sounds for these.\n"
     "#*Prepare for ORBITA 3.xx\n"
     "Electric piano*epiano1\n"
     "String ensemble*strings*_*GAMES\\STRINGS\n"
     "Slow strings*slowstr\n"
     "Timpani*timpani\n"},
};

// Collection patches, relative to the collection directory.
const char* const kDemoCollection[] = {
    "acpiano",     "britepno",      "synpiano",   "honky",          "epiano1",     "epiano2",
    "clavinet",    "celesta",       "organ1",     "organ3",         "church1",     "strings",
    "slowstr",     "violin",        "kick1",      "snare1",         "hihatc",      "hihato",
    "crash1",      "timpani",       "xylophon",   "GAMES/EPBRIGHT", "GAMES/PIANO", "GAMES/HONKY",
    "GAMES/ORGAN", "GAMES/STRINGS", "GAMES/KICK", "GAMES/SNARE",    "GAMES/CRASH",
};

// Installed patches; hrpschrd, cello, seashore and applause have no
// collection namesake, as on a card whose owner added sounds of their own.
const char* const kDemoInstalled[] = {
    "acpiano", "britepno", "synpiano", "honky",    "epiano1",  "hrpschrd", "organ1", "organ3",
    "church1", "strings",  "slowstr",  "violin",   "cello",    "kick1",    "snare1", "hihatc",
    "hihato",  "crash1",   "timpani",  "xylophon", "seashore", "applause",
};

// A few KB each; the installed size is pushed away from the collection
// size so that even a size-only comparison tells them apart.
std::size_t DemoPatchSize(std::string_view name, char flavour) {
  // Both sizes come from one hash but from different bits of it, so they vary independently from
  // name to name.
  std::uint64_t hash = HashText(name);
  std::size_t collectionSize = 2048 + static_cast<std::size_t>(hash % 4096);
  if (flavour == 'C') {
    return collectionSize;
  }
  std::size_t installedSize = 2048 + static_cast<std::size_t>((hash >> 20) % 4096);
  // Two sizes in the same 128-byte block are moved three blocks apart. For example, 3000 and 2950
  // both fall in block 23, so the installed size becomes 3334, in block 26.
  if (installedSize / 128 == collectionSize / 128) {
    installedSize += 384;
  }
  return installedSize;
}

std::string BaseName(std::string_view relative) {
  std::size_t slash = relative.rfind('/');
  return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

// The size and the header use the last path part, while the seed uses the whole relative path plus
// the flavour: "acpianoC" and "acpianoI" give unlike contents. An existing file counts as success,
// as leftAlone is not passed on.
bool WriteDemoPatch(const std::string& dir, std::string_view relative, char flavour,
                    std::int64_t mtime, std::string* error) {
  std::string name = BaseName(relative);
  std::size_t size = DemoPatchSize(name, flavour);
  std::uint64_t seed = HashText(std::string(relative) + flavour);
  bool leftAlone = false;
  return WriteNewFile(JoinPath(dir, std::string(relative) + ".pat"),
                      MakePatchBytes(name, flavour, size, seed), mtime, &leftAlone, error);
}

// Only ENOENT counts as missing. Any other failure to open, such as a plain file at that path, is
// reported.
bool IsEmptyOrMissingDirectory(const std::string& path, std::string* error) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) {
      return true;
    }
    return Fail(error, "cannot read directory", path, errno);
  }
  bool empty = true;
  while (struct dirent* entry = readdir(dir)) {
    // These two entries do not count as content; the first other name, hidden files included,
    // settles the answer.
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  if (!empty) {
    return Fail(error, "refusing to write into non-empty directory", path, 0);
  }
  return true;
}

// Spreads sizes evenly over their logarithm, so small files are as common per doubling as large
// ones. The top 53 bits make a fraction from 0 up to 1; a fraction of 0.5 gives 2048 * sqrt(100) =
// 20480. Each call takes one step of the random state.
std::size_t LogUniformSize(std::uint64_t* state) {
  double unit = static_cast<double>(NextRandom(state) >> 11) * 0x1.0p-53;
  return static_cast<std::size_t>(kBenchMinSize *
                                  std::exp(unit * std::log(kBenchMaxSize / kBenchMinSize)));
}

// digits is a minimum width: with 4, number 7 gives PATCH0007 and 12345 gives PATCH12345.
std::string NumberedName(const char* prefix, int number, int digits) {
  char buffer[32] = {};
  std::snprintf(buffer, sizeof buffer, "%s%0*d", prefix, digits, number);
  return buffer;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

}  // namespace

bool MakeDemoData(const std::string& root, std::string* error) {
  const std::string collection = JoinPath(root, "timbrex");
  const std::string tonedex = JoinPath(collection, "tonedex");
  const std::string wavehome = JoinPath(root, "wavehome");
  const std::string midi = JoinPath(wavehome, "midi");
  // Parents come before children, because EnsureDirectory makes a single level. GAMES is needed
  // too: some collection names contain it, and the file writer creates no directories.
  if (!EnsureDirectories(root, error) || !EnsureDirectory(collection, error) ||
      !EnsureDirectory(tonedex, error) || !EnsureDirectory(JoinPath(collection, "GAMES"), error) ||
      !EnsureDirectory(wavehome, error) || !EnsureDirectory(midi, error)) {
    return false;
  }
  // The step advances for files left alone as well, so a time depends only on the place in the
  // table. A deleted demo file gets its old time back on the next run; inserting an entry shifts
  // the times of those behind it.
  std::int64_t step = 0;
  for (const DemoInifile& inifile : kDemoInifiles) {
    bool leftAlone = false;
    std::string path = JoinPath(tonedex, std::string(inifile.key) + "pats.ini");
    if (!WriteNewFile(path, ToDosText(inifile.text), kInifileEpoch + kTimeStep * step++, &leftAlone,
                      error)) {
      return false;
    }
  }
  step = 0;
  for (const char* relative : kDemoCollection) {
    if (!WriteDemoPatch(collection, relative, 'C', kCollectionEpoch + kTimeStep * step++, error)) {
      return false;
    }
  }
  step = 0;
  for (const char* name : kDemoInstalled) {
    if (!WriteDemoPatch(midi, name, 'I', kInstalledEpoch + kTimeStep * step++, error)) {
      return false;
    }
  }
  return true;
}

namespace {

// The bench set's Inifiles: 25 menus over its patches (patch i in menu (i - 1) mod 25), each with
// three choices (the originals, the namesakes, the next patch of the set in its place), and P and
// Q naming the first and the second 16 patches. Every run reads their title lines at start, and
// --status and --check read them whole.
bool WriteBenchInifiles(const std::string& collection, int patches, std::string* error) {
  const std::string tonedex = JoinPath(collection, "tonedex");
  if (!EnsureDirectory(tonedex, error)) return false;
  // One menu per character. P and Q are left out because those two files are written separately
  // below.
  const std::string keys = "0123456789ABCDEFGHIJKLMNO";
  std::vector<std::string> menus(keys.size());
  for (std::size_t m = 0; m < keys.size(); ++m) {
    menus[m] = "#*Bench menu " + std::string(1, keys[m]) + "*Originals*Collection*Neighbours\n";
  }
  std::string games = "#*Games\n", orbita = "#*Orbita\n";
  for (int i = 1; i <= patches; ++i) {
    const std::string name = NumberedName("PATCH", i, 4);
    // The last patch wraps round to the first: with 100 patches, 100 % 100 + 1 = 1. With no
    // patches the loop never runs, so there is no division by zero.
    const std::string next = NumberedName("PATCH", i % patches + 1, 4);
    // Deals the patches out in turn: patch 27 goes to index 26 % 25 = 1, the menu with key 1. The
    // fields after the label follow the order of the title line.
    menus[(i - 1) % keys.size()] += "Patch " + std::to_string(i) + "*" + name + "*_*" + next + "\n";
    if (i <= 16) games += "x*" + name + "\n";
    if (i > 16 && i <= 32) orbita += "x*" + name + "\n";
  }
  for (std::size_t m = 0; m < keys.size(); ++m) {
    if (!WriteFreshFile(JoinPath(tonedex, std::string(1, keys[m]) + "pats.ini"),
                        ToDosText(menus[m]), kCollectionEpoch, error)) {
      return false;
    }
  }
  return WriteFreshFile(JoinPath(tonedex, "Ppats.ini"), ToDosText(games), kCollectionEpoch,
                        error) &&
         WriteFreshFile(JoinPath(tonedex, "Qpats.ini"), ToDosText(orbita), kCollectionEpoch, error);
}

}  // namespace

bool MakeBenchSet(const std::string& root, int patches, bool lowerInstalled, std::string* error) {
  if (patches < 0 || patches > kBenchMaxPatches) {
    return Fail(error, "patch count out of range (0.." + std::to_string(kBenchMaxPatches) + "):",
                std::to_string(patches), 0);
  }
  const std::string collection = JoinPath(root, "coll");
  const std::string midi = JoinPath(root, "midi");
  // Both emptiness checks run before anything is created, so a refusal leaves the disk as it was.
  if (!IsEmptyOrMissingDirectory(collection, error) || !IsEmptyOrMissingDirectory(midi, error) ||
      !EnsureDirectories(root, error) || !EnsureDirectory(collection, error) ||
      !EnsureDirectory(midi, error) || !EnsureDirectory(JoinPath(midi, "backup"), error)) {
    return false;
  }
  std::uint64_t state = kBenchSeed;
  // Affects the file name alone; the header inside keeps the upper-case name, so both variants
  // hold the same bytes.
  auto installedName = [lowerInstalled](std::string name) {
    return lowerInstalled ? LowerCase(std::move(name)) : name;
  };
  for (int i = 1; i <= patches; ++i) {
    std::string name = NumberedName("PATCH", i, 4);
    // The three draws are separate statements to fix their order, which C++ leaves open between
    // function arguments. Moving or adding one would change this patch and all that follow.
    // PATCH0001 is the same in a set of 100 as in one of 1000.
    std::size_t collectionSize = LogUniformSize(&state);
    std::size_t installedSize = LogUniformSize(&state);
    std::uint64_t seed = NextRandom(&state);
    if (!WriteFreshFile(JoinPath(collection, name + ".pat"),
                        MakePatchBytes(name, 'C', collectionSize, seed), kCollectionEpoch + i,
                        error) ||
        !WriteFreshFile(JoinPath(midi, installedName(name) + ".pat"),
                        MakePatchBytes(name, 'I', installedSize, ~seed), kInstalledEpoch + i,
                        error)) {
      return false;
    }
  }
  // These times count down from the epochs while the namesakes count up, so the two groups never
  // share a time: CONLY003 is 3 seconds before the epoch, PATCH0003 3 seconds after.
  for (int i = 1; i <= kBenchExtras; ++i) {
    std::string collectionOnly = NumberedName("CONLY", i, 3);
    std::string installedOnly = NumberedName("IONLY", i, 3);
    std::uint64_t seed = NextRandom(&state);
    if (!WriteFreshFile(JoinPath(collection, collectionOnly + ".pat"),
                        MakePatchBytes(collectionOnly, 'C', LogUniformSize(&state), seed),
                        kCollectionEpoch - i, error) ||
        !WriteFreshFile(JoinPath(midi, installedName(installedOnly) + ".pat"),
                        MakePatchBytes(installedOnly, 'I', LogUniformSize(&state), ~seed),
                        kInstalledEpoch - i, error)) {
      return false;
    }
  }
  // Comes last, as it needs the collection directory; it creates tonedex inside it.
  return WriteBenchInifiles(collection, patches, error);
}
