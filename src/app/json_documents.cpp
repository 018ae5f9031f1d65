/*
 * Turns the reports of the looking forms into JSON text. Each public function builds its arrays
 * and objects from a report it only reads, then hands the fields to Document, which adds the
 * format number and serializes them. Names and messages pass through Name, menu titles and labels
 * through ScreenTextToUtf8, so that their bytes become UTF-8 before they enter a document. A value
 * that is absent is written as null and its key stays, so a script finds the same keys in each
 * document of a kind.
 */
#include "app/json_documents.h"

#include <nlohmann/json.hpp>

#include "app/foreseen_run.h"
#include "core/check.h"
#include "core/history.h"
#include "core/inifile.h"
#include "platform/text/cp437.h"

namespace {

using nlohmann::json;

// Names, and the texts that hold them, are bytes from directories and Inifiles: each byte is read
// as code page 437, as a title's are, so that no two names read the same (as U+FFFD they would).
json Name(const std::string& name) {
  return Cp437NameToUtf8(name);
}

// A text that may be absent: null where it is empty.
json NameOrNull(const std::string& name) {
  return name.empty() ? json(nullptr) : Name(name);
}

json Names(const std::vector<std::string>& names) {
  // Started as an array, so that an empty list is written as [] and not as null.
  json list = json::array();
  for (const std::string& name : names) list.push_back(Name(name));
  return list;
}

// Choices count from 1, while MenuKeys and the labels count from 0: choice 1 takes index 0 of
// both. Nothing is checked here, so the number must lie between 1 and the count of labels; that
// holds for the numbers in menu.inEffect too.
json Choice(const MenuState& menu, int choice) {
  return {{"key", std::string(1, MenuKeys[choice - 1])},
          {"number", choice},
          {"label", ScreenTextToUtf8(menu.labels[choice - 1])}};
}

json Menu(const MenuState& menu) {
  json choices = json::array();
  for (int choice = 1; choice <= static_cast<int>(menu.labels.size()); ++choice) {
    choices.push_back(Choice(menu, choice));
  }
  json inEffect = json::array();
  for (int choice : menu.inEffect) inEffect.push_back(Choice(menu, choice));
  // "mixed" is true only for a menu that could be read, has choices and has none of them in
  // effect. A menu that is unreadable or has no choices gives false, so "readable" and "choices"
  // must be looked at before a false is taken to mean that a choice is in effect.
  return {{"key", std::string(1, menu.key)},
          {"name", ScreenTextToUtf8(menu.name)},
          {"readable", menu.readable},
          {"unknown", menu.unknown.empty() ? json(nullptr) : Name(menu.unknown)},
          {"choices", choices},
          {"inEffect", inEffect},
          {"mixed", menu.readable && !menu.labels.empty() && menu.inEffect.empty()},
          {"patches", Names(menu.patches)},
          {"notes", Names(menu.notes)}};
}

// Both verdicts: what the contents are, and what the quick check of an install would take them
// for (the collection patch whose size and stamp they have, or none).
json Patch(const PatchState& patch) {
  // Stays null when the quick check would match nothing, which includes a patch whose contents are
  // a collection patch's but whose quickDiffers is set.
  json quick = nullptr;
  if (patch.verdict == PatchState::Verdict::kCollection && !patch.quickDiffers) {
    quick = Name(patch.collection);
  } else if (patch.verdict != PatchState::Verdict::kCollection && !patch.quickMatch.empty()) {
    // Here the two verdicts disagree: the contents are not a collection patch's, yet the quick
    // check would take them for the one named in quickMatch. A script sees it as a null or
    // different "collection" beside a name in "quickCheckMatches".
    quick = Name(patch.quickMatch);
  }
  return {{"name", Name(patch.name)},
          {"installed", patch.installed},
          {"verdict", VerdictWord(patch.verdict)},
          {"collection", patch.collection.empty() ? json(nullptr) : Name(patch.collection)},
          {"quickCheckMatches", quick},
          {"backup", patch.backedUp},
          {"twoInstalled", patch.twoInstalled.empty() ? json(nullptr) : json(patch.twoInstalled)},
          {"twoBackups", patch.twoBackups.empty() ? json(nullptr) : json(patch.twoBackups)}};
}

// Every document says which version of its fields it holds: a script checks it before it reads
// them, and a field that changes its meaning comes with a new number.
constexpr int kFormat = 1;

std::string Document(json fields) {
  json document = {{"format", kFormat}};
  // The fields are merged over the format number, so none of them may itself be called "format",
  // or it would replace the number.
  document.update(fields);
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string StatusJson(const StatusReport& report, const JudgedDirectories& directories) {
  json menus = json::array();
  for (const MenuState& menu : report.menus) menus.push_back(Menu(menu));
  json patches = json::array();
  for (const PatchState& patch : report.patches) patches.push_back(Patch(patch));
  json prepared = json::array();
  for (const PreparedState& state : report.prepared) {
    // "prepared" has three answers: null when the state could not be told, with the reason in
    // "unknown"; true when the entry is both found and prepared; false otherwise, so "found" tells
    // a missing entry from an unprepared one.
    prepared.push_back(
        {{"key", std::string(1, state.key)},
         {"found", state.found},
         {"prepared", state.unknown.empty() ? json(state.found && state.prepared) : json(nullptr)},
         {"unknown", state.unknown.empty() ? json(nullptr) : Name(state.unknown)},
         {"patches", Names(state.patches)}});
  }
  return Document({{"directories",
                    {{"installed", Name(directories.installed)},
                     {"backup", Name(directories.backup)},
                     {"collection", Name(directories.collection)}}},
                   {"menus", menus},
                   {"patches", patches},
                   {"prepared", prepared}});
}

std::string PlanJson(const ForeseenRun& run) {
  json form = json::array();
  for (const std::string& arg : run.form) form.push_back(Name(arg));
  json steps = json::array();
  for (const ForeseenStep& step : run.steps) {
    // An error of 0 means that the step is no stop and is written as null, so a number here is
    // always a run-time error.
    steps.push_back({{"kind", step.kind},
                     {"patch", NameOrNull(step.patch)},
                     {"source", NameOrNull(step.source)},
                     {"reason", NameOrNull(step.reason)},
                     {"place", NameOrNull(step.place)},
                     {"error", step.error == 0 ? json(nullptr) : json(step.error)},
                     {"text", Name(step.text)}});
  }
  const ForeseenCounts& counts = run.counts;
  // Stays null for a run that stopped or that planned nothing, the same condition under which the
  // text form leaves out its summary line. Counts cut short by a stop would otherwise read as the
  // whole plan.
  json summary = nullptr;
  if (run.planned && !run.stopped) {
    summary = {{"install", counts.install},           {"restore", counts.restore},
               {"passedOver", counts.passedOver},     {"alreadyInPlace", counts.alreadyInPlace},
               {"notInstalled", counts.notInstalled}, {"nothingToPut", counts.nothingToPut},
               {"text", ForeseenSummaryLine(run)}};
  }
  return Document({{"form", form},
                   {"steps", steps},
                   {"summary", summary},
                   {"stopped", run.stopped},
                   {"nothing", NameOrNull(run.nothing)},
                   {"status", run.status}});
}

std::string CheckJson(const CheckReport& report) {
  json findings = json::array();
  for (const Finding& finding : report.findings) {
    findings.push_back({{"file", Name(finding.file)},
                        {"line", finding.line == 0 ? json(nullptr) : json(finding.line)},
                        {"level", finding.error ? "error" : "warning"},
                        {"text", Name(finding.text)}});
  }
  return Document({{"findings", findings},
                   {"inifiles", report.inifiles},
                   {"errors", report.errors},
                   {"warnings", report.warnings},
                   {"summary", SummaryLine(report)}});
}

std::string HistoryJson(const std::vector<RunRecord>& records) {
  json runs = json::array();
  for (const RunRecord& record : records) {
    // "time" is the start as recorded, not the local time text of the listing, and "cutOff" is
    // true for a run whose record has no end.
    runs.push_back({{"number", record.number},
                    {"time", record.started},
                    {"form", Name(record.form)},
                    {"patches", PatchesChanged(record)},
                    {"keptBytes", record.keptBytes},
                    {"cutOff", !record.ended}});
  }
  return Document({{"runs", runs}});
}
