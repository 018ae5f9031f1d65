// Patch file transfer: installing a collection patch over an installed one after the first
// backup, and putting a backup back. Each writes one status line into the progress window.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/plan.h"

// One step of a plan (core/plan.h), done as planned: its status line, the backup, the copy or the
// move. The access checks come first, so a read-only installed patch stops the run before anything
// changes.
// Where the file systems need flushes, the step is held instead, and carried out with a batch of
// others (the backups of all, one flush; their copies, one flush; the renames, one flush): by
// CarryOutHeldSteps, by CarryOutHeldStepsOf before a patch of the same name is planned, or when
// the batch is full. The step's status line comes out when it is carried out.
void CarryOut(const PlanStep& step);
void CarryOutHeldSteps();
void CarryOutHeldStepsOf(std::string_view installedName);
// Tests: the most patches a batch holds (0: the program's own bound), so that a small fixture
// shows what happens from one batch to the next.
void SetBatchPatchesForTest(size_t patches);
// A plan (`plan(files, sink)`, as plan.h's planners take them) carried out step by step: each
// step is planned under the lock and done at once, so it holds for the files as they are when it
// is done, and the next one is planned on what it did. A missing Inifile ends the plan and is
// handed back to be shown once the lock is given back, so that its pause holds no other run up.
// `planned` counts the steps the plan handed over, the missing Inifile's included.
using StepPlanner = std::function<void(PlanFiles& files, StepSink sink)>;
std::optional<PlanStep> CarryOutPlan(const StepPlanner& plan, int* planned = nullptr);
// One patch planned and done at once, the plan of one step: under the lock for that call when no
// run is open.
void InstallPatch(std::string_view sourceName, std::string_view installedName);
void RestorePatch(std::string_view name);
void CopyFileKeepTime(const std::string& source, const std::string& target);

// A run of transfers, opened by each patch-set operation at its start: the backup directory is
// locked for the whole run (a second run waits), and temporaries left by runs that no longer run
// are removed. InstallPatch and RestorePatch outside a run hold the lock for their own call.
void BeginTransfers();
void EndTransfers();
void ResetTransferState();  // no run open
struct TransferRun {
  TransferRun() { BeginTransfers(); }
  ~TransferRun() { EndTransfers(); }
  TransferRun(const TransferRun&) = delete;
  TransferRun& operator=(const TransferRun&) = delete;
};
