/*
 * Joins a dry run's counts into one summary line, used both under the printed plan and as the text
 * of the JSON summary.
 */
#include "app/foreseen_run.h"

std::string ForeseenSummaryLine(const ForeseenRun& run) {
  const ForeseenCounts& counts = run.counts;
  std::string line = std::to_string(counts.install) + " to install, " +
                     std::to_string(counts.restore) + " to restore, " +
                     std::to_string(counts.passedOver) + " passed over, " +
                     std::to_string(counts.alreadyInPlace) + " already in place";
  // The four counts above are shown even at 0; this one and the next appear only when above 0.
  if (counts.notInstalled > 0)
    line += ", " + std::to_string(counts.notInstalled) + " not installed";
  if (counts.nothingToPut > 0) {
    line += ", " + std::to_string(counts.nothingToPut) + " with nothing to put in place";
  }
  return line;
}
