// --check: every finding on its line, then the summary; 65 when any is an error.
#include "app/check_form.h"

#include <cstdio>

#include "app/json_documents.h"
#include "app/read_only.h"
#include "core/check.h"
#include "core/exit_status.h"
#include "core/patch_directories.h"
#include "platform/process.h"
#include "platform/text/cp437.h"

// Under --json standard output holds only the document: every message goes to standard error.
int CheckForm(bool json) {
  SetErrorStopsOnStandardError(json);
  return RunReadOnlyForm([json] {
    StopOnDirectoryOverlap();
    const CheckReport report = CheckInifiles();
    const int code = report.errors > 0 ? kExitProblemsFound : kExitNormal;
    if (json) {
      WriteStandardOutput(CheckJson(report));
      return code;
    }
    for (const Finding& finding : report.findings) {
      // Names from the Inifiles, with their control bytes escaped: one finding, one line.
      WriteStandardOutput(ControlsEscaped(FindingLine(finding)) + "\n");
    }
    WriteStandardOutput(SummaryLine(report) + "\n");
    return code;
  });
}
