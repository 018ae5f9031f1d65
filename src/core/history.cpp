#include "core/history.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <map>
#include <string_view>
#include <utility>

#include "platform/files/dos_paths.h"
#include "platform/files/folder_chain.h"
#include "platform/files/plain_files.h"
#include "platform/files/safe_files.h"
#include "platform/process.h"

namespace {

constexpr int kDefaultRunsKept = 20;
constexpr uint64_t kDefaultBytesKept = 256ull << 20;
constexpr const char* kJournalName = "journal";
constexpr const char* kJournalHeader = "tlmenu history 1";

// The history of the run under way.
struct HistoryState {
  std::string folder;  // history/ (POSIX); empty: no run open
  std::string form;    // the form the changes belong to
  bool formChanged = true;
  // The record that this form's changes go to once one is needed, and the one that its earlier
  // operation wrote (to be carried on when no other run wrote one meanwhile).
  int record = 0;
  int formRecord = 0;
  AppendFile journal;
  std::string pending;  // "done" lines not yet written: they go out with the next line
  int lines = 0;
  // A line names a version kept since the record was last flushed: it must be on the disk before
  // the installed name that held that version can change (FlushHistory).
  bool keptUnflushed = false;
  // What the records say each installed name (POSIX) holds after the newest run that changed it;
  // read once per run, and kept up with this run's own changes.
  bool indexRead = false;
  std::map<std::string, HeldState> index;
  std::map<int, std::string> names;  // this run's lines: their installed paths
};
HistoryState history;

// Names and paths may hold any byte but '/': blanks, '%' and every byte that is no printable ASCII
// go as %XX, so that a field never holds a blank and a line never a second line.
std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Runs of bytes that go as they are are copied whole: a record names a full path or two per
  // patch, and a byte at a time they cost more than the rest of its line.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c > ' ' && c != '%' && c < 0x7f) continue;
    out.append(text, run, i - run);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
    run = i + 1;
  }
  out.append(text, run, text.size() - run);
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

template <typename Number>
Number ParseNumber(std::string_view text) {
  Number value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Every change writes two versions or more, so they are put together in place: built of a
// string for each number and each comma, they took more instructions than the patch's own copy.
void AppendVersion(std::string& out, const Version& v) {
  AppendNumber(out, v.device);
  out += ',';
  AppendNumber(out, v.inode);
  out += ',';
  AppendNumber(out, v.size);
  out += ',';
  AppendNumber(out, v.seconds);
  out += ',';
  AppendNumber(out, v.nanoseconds);
  out += ',';
  AppendNumber(out, v.mode);
  out += ',';
  AppendNumber(out, v.owner);
  out += ',';
  AppendNumber(out, v.group);
}

// The fields after the commas, as many as there are up to eight; a missing one is 0.
Version DecodeVersion(std::string_view text) {
  std::string_view parts[8];
  for (size_t i = 0; i < 8 && !text.empty(); ++i) {
    const size_t comma = text.find(',');
    parts[i] = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  Version v;
  v.device = ParseNumber<uint64_t>(parts[0]);
  v.inode = ParseNumber<uint64_t>(parts[1]);
  v.size = ParseNumber<uint64_t>(parts[2]);
  v.seconds = ParseNumber<int64_t>(parts[3]);
  v.nanoseconds = ParseNumber<long>(parts[4]);
  v.mode = ParseNumber<mode_t>(parts[5]);
  v.owner = ParseNumber<uid_t>(parts[6]);
  v.group = ParseNumber<gid_t>(parts[7]);
  return v;
}

constexpr const char* kHeldWords[] = {"absent", "original", "collection", "kept"};
constexpr const char* kBackupWords[] = {"none", "made", "consumed"};

template <size_t N>
int WordIndex(const char* const (&words)[N], std::string_view word) {
  for (size_t i = 0; i < N; ++i) {
    if (word == words[i]) return static_cast<int>(i);
  }
  return 0;
}

// A state as fields "P=held Pv=... Psrc=... Psv=... Pkept=...", P its prefix.
void AppendState(std::string& out, std::string_view prefix, const HeldState& state) {
  const auto field = [&](std::string_view key) {
    ((out += ' ') += prefix) += key;
    out += '=';
  };
  field("");
  out += kHeldWords[static_cast<int>(state.held)];
  if (state.held == Held::kAbsent) return;
  field("v");
  AppendVersion(out, state.version);
  if (state.held == Held::kCollection) {
    field("src");
    out += Encode(state.source);
    field("sv");
    AppendVersion(out, state.sourceVersion);
  }
  if (state.held == Held::kKept) {
    field("kept");
    out += Encode(state.kept);
  }
}

// A line's fields by name, as views into the line, in the order they stand (a line holds a dozen
// at most). A record is read whole once per run, and at a few hundred patches reading it through
// string streams and maps took a third of a restore's instructions.
using Fields = std::vector<std::pair<std::string_view, std::string_view>>;

// The last field of that name counts, as a later word says more.
std::string_view FieldOf(const Fields& fields, std::string_view prefix, std::string_view key = {}) {
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    const std::string_view name = field->first;
    if (name.size() == prefix.size() + key.size() && name.substr(0, prefix.size()) == prefix &&
        name.substr(prefix.size()) == key)
      return field->second;
  }
  return {};
}

bool HasField(const Fields& fields, std::string_view name) {
  for (const auto& field : fields) {
    if (field.first == name) return true;
  }
  return false;
}

HeldState DecodeState(const Fields& fields, std::string_view prefix) {
  HeldState state;
  state.held = static_cast<Held>(WordIndex(kHeldWords, FieldOf(fields, prefix)));
  state.version = DecodeVersion(FieldOf(fields, prefix, "v"));
  state.source = Decode(FieldOf(fields, prefix, "src"));
  state.sourceVersion = DecodeVersion(FieldOf(fields, prefix, "sv"));
  state.kept = Decode(FieldOf(fields, prefix, "kept"));
  return state;
}

struct ParsedLine {
  std::string_view word;
  std::vector<std::string_view> plain;  // the fields without "="
  Fields fields;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The words of a line between blanks; the first is the line's kind. A later field of the same name
// counts.
ParsedLine ParseLine(std::string_view line) {
  ParsedLine parsed;
  bool first = true;
  for (size_t at = 0;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) break;
    size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string_view token = line.substr(at, end - at);
    at = end;
    if (first) {
      parsed.word = token;
      first = false;
      continue;
    }
    const size_t equals = token.find('=');
    if (equals == std::string_view::npos) {
      parsed.plain.push_back(token);
    } else {
      parsed.fields.emplace_back(token.substr(0, equals), token.substr(equals + 1));
    }
  }
  return parsed;
}

std::string JournalPath(const std::string& runFolder) {
  return JoinPosixPath(runFolder, kJournalName);
}

std::string RunFolderOf(int number) {
  return JoinPosixPath(history.folder, std::to_string(number));
}

// A record's lines. Unknown lines are passed over: a later tlmenu may add some.
RunRecord ParseRecord(const std::string& text, int number, const std::string& folder) {
  RunRecord record;
  record.number = number;
  record.folder = folder;
  std::map<int, size_t> byLine;
  std::string_view rest = text, last;
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.empty()) continue;
    last = line;
    const ParsedLine parsed = ParseLine(line);
    if (parsed.word == "run") {
      record.started = ParseNumber<int64_t>(FieldOf(parsed.fields, "time"));
      if (HasField(parsed.fields, "form")) record.form = Decode(FieldOf(parsed.fields, "form"));
    } else if (parsed.word == "patch" && !parsed.plain.empty()) {
      RecordedPatch patch;
      patch.line = ParseNumber<int>(parsed.plain[0]);
      if (HasField(parsed.fields, "name")) patch.name = Decode(FieldOf(parsed.fields, "name"));
      patch.backup =
          static_cast<BackupChange>(WordIndex(kBackupWords, FieldOf(parsed.fields, "backup")));
      patch.before = DecodeState(parsed.fields, "before");
      byLine[patch.line] = record.patches.size();
      record.patches.push_back(patch);
    } else if (parsed.word == "done" && !parsed.plain.empty()) {
      const auto found = byLine.find(ParseNumber<int>(parsed.plain[0]));
      if (found == byLine.end()) continue;
      RecordedPatch& patch = record.patches[found->second];
      if (parsed.plain.size() > 1 && parsed.plain[1] == "unchanged") {
        patch.unchanged = true;
      } else {
        patch.done = true;
        patch.after = DecodeState(parsed.fields, "after");
      }
    }
  }
  // The operations of one form may each end the record; only a last line "end" closes it.
  record.ended = last.substr(0, 3) == "end";
  return record;
}

uint64_t FolderBytes(const std::string& folder) {
  uint64_t bytes = 0;
  for (const std::string& name : ListNames(folder)) {
    if (name == kJournalName) continue;
    const FileFacts facts = LookAtName(JoinPosixPath(folder, name));
    if (facts.exists && !facts.symbolicLink) bytes += facts.size;
  }
  return bytes;
}

// The numbers of the run folders, oldest first.
std::vector<int> RunNumbers(const std::string& folder) {
  std::vector<int> numbers;
  for (const std::string& name : ListNames(folder)) {
    if (name.empty() || name.size() > 9 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    numbers.push_back(ParseNumber<int>(name));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// `withBytes`: what each run's kept versions take, a look at each of them.
std::vector<RunRecord> ReadRecords(const std::string& historyFolder, bool withBytes) {
  std::vector<RunRecord> records;
  for (const int number : RunNumbers(historyFolder)) {
    const std::string folder = JoinPosixPath(historyFolder, std::to_string(number));
    const std::optional<std::string> text = ReadWholeFile(JournalPath(folder));
    if (!text) continue;
    RunRecord record = ParseRecord(*text, number, folder);
    if (withBytes) record.keptBytes = FolderBytes(folder);
    records.push_back(std::move(record));
  }
  return records;
}

// What each name holds needs the records alone, not the sizes of their kept versions.
void ReadIndex() {
  if (history.indexRead) return;
  history.indexRead = true;
  for (const RunRecord& record : ReadRecords(history.folder, false)) {
    for (const RecordedPatch& patch : record.patches) {
      // The installed directory is the backup directory's parent.
      const std::string installed =
          JoinPosixPath(DirectoryOf(DirectoryOf(history.folder)), patch.name);
      if (patch.done) {
        history.index[installed] = patch.after;
      } else if (!patch.unchanged) {
        // Cut off: what the name holds is not known.
        history.index.erase(installed);
      }
    }
  }
}

void WriteLine(const std::string& line) {
  AppendText(history.journal, history.pending + line + "\n");
  history.pending.clear();
}

// The record this change goes to: the form's own when it is still the newest, else a new one.
void OpenRecord() {
  if (history.record != 0) return;
  const bool madeHistory = MakeFolder(history.folder);
  // A history folder that holds no kept version yet is given its chain of clusters before it
  // holds one (folder_chain.h): its run folders' names are what a cut of it would take.
  if (FolderMayLackChain(history.folder) &&
      (madeHistory || !HistoryKeepsMoreThanRecords(history.folder)))
    GiveFolderItsChain(history.folder);
  const std::vector<int> numbers = RunNumbers(history.folder);
  const int newest = numbers.empty() ? 0 : numbers.back();
  if (history.formRecord != 0 && history.formRecord == newest) {
    history.record = newest;
    // Its lines go on from the earlier operation's.
    const std::string folder = RunFolderOf(newest);
    const RunRecord record =
        ParseRecord(ReadWholeFile(JournalPath(folder)).value_or(""), newest, folder);
    for (const RecordedPatch& patch : record.patches)
      history.lines = std::max(history.lines, patch.line);
    OpenAppendFile(history.journal, JournalPath(folder));
    return;
  }
  history.lines = 0;
  history.record = newest + 1;
  history.formRecord = history.record;
  MakeFolder(RunFolderOf(history.record));
  // Where names are not kept in order a new folder is on the disk only once the folder that names
  // it is flushed: a version kept in a run folder that the disk lost would be lost with it.
  if (FlushNeedsFor(history.folder).names) {
    if (madeHistory) SyncDirectory(DirectoryOf(history.folder));
    SyncDirectory(history.folder);
  }
  OpenAppendFile(history.journal, JournalPath(RunFolderOf(history.record)));
  WriteLine(kJournalHeader);
  WriteLine("run " + std::to_string(history.record) +
            " time=" + std::to_string(WallClockSeconds()) + " form=" + Encode(history.form));
}

// The record as far as it is written on the disk, where the file system needs a flush for it;
// true when that was a flush of the whole file system. Where names are not kept in order its name
// in the run's folder is flushed too; where they are, an append may still reach the disk after a
// later rename (the file systems that may write a rename before a new file's data), so its data is
// flushed; on ext4 without a journal, whose fsync may not reach the disk, the whole file system.
bool FlushRecord() {
  const bool kept = history.keptUnflushed;
  history.keptUnflushed = false;
  const FlushNeeds needs = FlushNeedsFor(RunFolder());
  if (needs.wholeFileSystem) {
    SyncFileSystem(RunFolder());
    return true;
  }
  // Where names are kept in order the kept versions' names are not flushed one by one, and the
  // record's fsync need not carry them: btrfs logs only the file flushed. So the run's folder goes
  // first, or the disk could hold a line naming a kept version it does not hold, and the undo of
  // the run would refuse.
  if (kept && !needs.names && needs.dataBeforeNewName) SyncDirectory(RunFolder());
  if (needs.names || needs.dataBeforeNewName) SyncAppendFile(history.journal);
  if (needs.names) SyncDirectory(RunFolder());
  return false;
}

// The oldest records go, with their kept versions, until the kept ones are within both bounds; the
// newest record always stays, so that the run just made can be undone. A record goes journal first:
// a run cut off in the middle leaves kept versions without a record, which the next end removes.
void DropOldRecords() {
  const std::vector<int> numbers = RunNumbers(history.folder);
  std::vector<bool> recorded;
  size_t records = 0;
  uint64_t total = 0;
  std::vector<uint64_t> bytes;
  for (const int number : numbers) {
    recorded.push_back(LookAtName(JournalPath(RunFolderOf(number))).exists);
    records += recorded.back() ? 1 : 0;
    bytes.push_back(FolderBytes(RunFolderOf(number)));
    total += bytes.back();
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] == history.record) break;
    const std::string folder = RunFolderOf(numbers[i]);
    if (recorded[i]) {
      if (records <= static_cast<size_t>(RunsKept()) && total <= BytesKept()) break;
      RemoveName(JournalPath(folder));
      --records;
    }
    RemoveFolder(folder);
    total -= bytes[i];
  }
}

}  // namespace

Version VersionOf(const FileFacts& facts) {
  Version v;
  v.device = facts.device;
  v.inode = facts.inode;
  v.size = facts.size;
  v.seconds = facts.modified.tv_sec;
  v.nanoseconds = facts.modified.tv_nsec;
  v.mode = facts.mode;
  v.owner = facts.owner;
  v.group = facts.group;
  return v;
}

bool IsCopyOf(const Version& version, const FileFacts& facts) {
  const Version other = VersionOf(facts);
  return facts.exists && !facts.symbolicLink && version.size == other.size &&
         version.seconds == other.seconds && version.nanoseconds == other.nanoseconds &&
         version.mode == other.mode && version.owner == other.owner && version.group == other.group;
}

bool IsVersion(const Version& version, const FileFacts& facts) {
  return IsCopyOf(version, facts) && version.device == facts.device && version.inode == facts.inode;
}

int PatchesChanged(const RunRecord& record) {
  int changed = 0;
  for (const RecordedPatch& patch : record.patches) changed += patch.unchanged ? 0 : 1;
  return changed;
}

std::string HistoryFolderOf(const std::string& backupDir) {
  return JoinPosixPath(backupDir, "history");
}

std::vector<RunRecord> ReadRunRecords(const std::string& historyFolder) {
  return ReadRecords(historyFolder, true);
}

bool HistoryKeepsMoreThanRecords(const std::string& historyFolder) {
  const std::vector<int> numbers = RunNumbers(historyFolder);
  if (numbers.size() != ListNames(historyFolder).size()) return true;
  for (const int number : numbers) {
    for (const std::string& name : ListNames(JoinPosixPath(historyFolder, std::to_string(number))))
      if (name != kJournalName) return true;
  }
  return false;
}

int RunsKept() {
  const std::string value = EnvValueWhole("TLMENU_HISTORY");
  if (value.empty() ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kDefaultRunsKept;
  return std::min(ParseNumber<int>(value.substr(0, 6)), 999999);
}

// A number of bytes, or of K, M or G of them.
uint64_t BytesKept() {
  std::string value = EnvValueWhole("TLMENU_HISTORY_BYTES");
  uint64_t unit = 1;
  if (!value.empty()) {
    const char last = static_cast<char>(value.back() | 0x20);
    if (last == 'k' || last == 'm' || last == 'g') {
      unit = last == 'k' ? 1ull << 10 : last == 'm' ? 1ull << 20 : 1ull << 30;
      value.pop_back();
    }
  }
  if (value.empty() || value.size() > 12 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kDefaultBytesKept;
  return ParseNumber<uint64_t>(value) * unit;
}

void StartHistoryForm(const std::string& form) {
  history.form = form;
  history.formRecord = 0;
}

void OpenHistory(const std::string& backupDir) {
  history.folder = HistoryFolderOf(backupDir);
  history.record = 0;
  history.lines = 0;
  history.pending.clear();
  history.indexRead = false;
  history.index.clear();
  history.names.clear();
}

bool HistoryOn() {
  return !history.folder.empty() && RunsKept() > 0;
}

void CloseHistory() {
  if (history.folder.empty()) return;
  if (history.record != 0) {
    TryAppendText(history.journal,
                  history.pending + "end time=" + std::to_string(WallClockSeconds()) + "\n");
    history.pending.clear();
    // Where names are not kept in order the record is flushed once more at the end of the run,
    // with its name in the run's folder, so that a power cut after it leaves the whole run to be
    // undone. Where they are kept in order it is left to the kernel's write-back: a flush there
    // puts the whole run on the disk at once (every rename, and on ext4 the data of every copy),
    // which took R over 256 patches on XFS from 1.6 to 2.4 times the bare floor, and S on ext4
    // with a journal from 1.6 to 2.0. A power cut soon after a run may then cut its record's last
    // lines off: no version is lost with them (those that name kept versions were flushed before
    // their names changed), only the undo of the patches they tell of, whose earlier versions are
    // originals in backup/ or collection patches.
    if (std::uncaught_exceptions() == 0 && FlushNeedsFor(RunFolder()).names) FlushRecord();
    CloseAppendFile(history.journal);
  }
  // A run that a stop is ending leaves the bound to the next.
  if (std::uncaught_exceptions() == 0 && history.record != 0) DropOldRecords();
  history.folder.clear();
  history.record = 0;
}

std::optional<HeldState> KnownState(const std::string& installedPath, const FileFacts& facts) {
  if (!facts.exists) return HeldState{};
  if (facts.symbolicLink) return std::nullopt;
  ReadIndex();
  const auto found = history.index.find(installedPath);
  if (found == history.index.end() || !IsVersion(found->second.version, facts)) return std::nullopt;
  const HeldState& state = found->second;
  if (state.held == Held::kCollection) return state;
  // A kept version put back is still held by the history while its kept name is there.
  if (state.held == Held::kKept && IsVersion(state.version, LookAtName(state.kept))) return state;
  return std::nullopt;
}

std::string RunFolder() {
  return history.record == 0 ? std::string() : RunFolderOf(history.record);
}

std::string NewKeptPath(const std::string& name) {
  OpenRecord();
  return JoinPosixPath(RunFolder(), std::to_string(history.lines + 1) + "." + name);
}

int NoteChange(const std::string& installedPath, BackupChange backup, const HeldState& before) {
  OpenRecord();
  const int line = ++history.lines;
  history.names[line] = installedPath;
  std::string text = "patch " + std::to_string(line) + " name=" + Encode(NameOf(installedPath)) +
                     " backup=" + kBackupWords[static_cast<int>(backup)];
  AppendState(text, "before", before);
  WriteLine(text);
  if (before.held == Held::kKept) history.keptUnflushed = true;
  ReadIndex();
  history.index.erase(installedPath);
  return line;
}

void NoteDone(int line, const HeldState& after) {
  history.pending += "done ";
  AppendNumber(history.pending, line);
  AppendState(history.pending, "after", after);
  history.pending += '\n';
  history.index[history.names[line]] = after;
}

bool FlushHistory() {
  if (history.record == 0 || !history.keptUnflushed) return false;
  return FlushRecord();
}

void NoteUnchanged(int line) {
  history.pending += "done " + std::to_string(line) + " unchanged\n";
}

void ResetHistoryState() {
  CloseAppendFile(history.journal);
  history = HistoryState{};
}
