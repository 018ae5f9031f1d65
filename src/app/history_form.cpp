/*
 * Reads the recorded runs and tells them as text or JSON. NewestFirst reads the records anew at
 * each call and feeds both the listing and the status line. HistoryForm does its reading inside
 * RunReadOnlyForm, after the directories are set; the text listing then goes through RunLabel and
 * SizeText, while the JSON answer takes the records as they are.
 */
#include "app/history_form.h"

#include <cstdio>
#include <vector>

#include "app/json_documents.h"
#include "app/read_only.h"
#include "core/exit_status.h"
#include "core/history.h"
#include "core/places.h"
#include "platform/files/dos_paths.h"
#include "platform/process.h"
#include "platform/text/cp437.h"

namespace {

std::string RunLine(const RunRecord& record) {
  return std::to_string(record.number) + "  " + RunLabel(record) + "\n";
}

}  // namespace

std::vector<RunRecord> NewestFirst() {
  // Turning the list round gives newest first only as long as ReadRunRecords returns the oldest
  // first.
  std::vector<RunRecord> records =
      ReadRunRecords(HistoryFolderOf(ResolvePath(BackupDirectoryPath())));
  return {records.rbegin(), records.rend()};
}

std::string RunLabel(const RunRecord& record) {
  const int changed = PatchesChanged(record);
  // A record with an empty form shows "?", and control bytes in a form are escaped so that each
  // run stays on one line.
  std::string label = LocalTimeText(record.started) + "  " +
                      (record.form.empty() ? "?" : ControlsEscaped(record.form)) + ": " +
                      std::to_string(changed) + (changed == 1 ? " patch" : " patches") + ", " +
                      SizeText(record.keptBytes) + " kept";
  if (!record.ended) label += ", cut off";
  return label;
}

std::string SizeText(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  // The first division is done here, so unit 0 is already KiB: 1536 bytes give 1.5 and print as
  // "1.5 KiB".
  double size = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // The bound on unit keeps the index inside kUnits, so 2048 TiB prints as "2048 TiB". The unit is
  // chosen before rounding: 1048575 bytes stay just under 1024 KiB and print as "1024 KiB", not
  // "1.0 MiB".
  while (size >= 1024 && unit < 3) {
    size /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, size < 10 ? "%.1f %s" : "%.0f %s", size, kUnits[unit]);
  return text;
}

std::string HistoryStatusLine() {
  const std::vector<RunRecord> records = NewestFirst();
  if (records.empty()) return "";
  uint64_t bytes = 0;
  for (const RunRecord& record : records) bytes += record.keptBytes;
  return "history: " + std::to_string(records.size()) + (records.size() == 1 ? " run" : " runs") +
         " can be undone, " + SizeText(bytes) + " kept";
}

// Under --json standard output holds only the document: every message goes to standard error.
int HistoryForm(bool json) {
  SetErrorStopsOnStandardError(json);
  // The closing false says that the collection is not read: the history is listed even when
  // TIMBREX names no directory, though an empty TIMBREX still ends the form.
  return RunReadOnlyForm(
      [json] {
        const std::vector<RunRecord> records = NewestFirst();
        if (json) {
          WriteStandardOutput(HistoryJson(records));
          return kExitNormal;
        }
        if (records.empty()) {
          WriteStandardOutput("no runs recorded\n");
          return kExitNormal;
        }
        for (const RunRecord& record : records) WriteStandardOutput(RunLine(record));
        return kExitNormal;
      },
      false);
}
