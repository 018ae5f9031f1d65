// Patch file transfer: installing a collection patch over an installed one after the first
// backup, and putting a backup back. Each writes one status line into the progress window.
#pragma once

#include <string>
#include <string_view>

struct PlanStep;

// One step of a plan (core/plan.h), done as planned: its status line, the backup, the copy or the
// move. The access checks come first, so a read-only installed patch stops the run before anything
// changes.
void CarryOut(const PlanStep& step);
// One patch planned and done at once, under the lock for that call when no run is open.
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
