/*
 * Resolves the directories to POSIX paths, compares their identities and words the first clash
 * met; the stop passes those words on as its detail. The backup directory is tested against the
 * installed patches' one first, since that needs no collection. Both are then looked for at the
 * collection and below it.
 */
#include "core/patch_directories.h"

#include <vector>

#include "core/places.h"
#include "platform/files/directory_identity.h"
#include "platform/files/dos_paths.h"
#include "platform/process.h"

std::string DirectoryOverlap() {
  const std::string midi = ResolvePath(InstalledDirectoryPath());
  const std::string backup = ResolvePath(BackupDirectoryPath());
  const DirectoryId midiId = DirectoryIdOf(midi);
  const DirectoryId backupId = DirectoryIdOf(backup);
  const std::string backupText = "backup directory " + backup + " leads to ";
  if (SameDirectory(backupId, midiId)) {
    return backupText + RealPathOf(backup) +
           ", the installed patches' own directory: each would count as its own backup";
  }
  if (CollectionDir().empty()) return "";
  const std::string collection = ResolvePath(CollectionDir());
  // The list order gives found.index its meaning: 0 is the backup directory, 1 the installed
  // patches' directory, and a negative value means neither was met.
  const DirectoryFound found = FindDirectoryInside({backupId, midiId}, collection);
  if (found.index < 0) return "";
  const std::string where =
      found.path == collection
          ? "the collection " + RealPathOf(collection) + " itself"
          : RealPathOf(found.path) + ", inside the collection " + RealPathOf(collection);
  if (found.index == 0) {
    return backupText + where + ": a collection patch would count as a backup";
  }
  return "installed patches' directory " + midi + " leads to " + where +
         ": an install would replace collection patches";
}

void StopOnDirectoryOverlap() {
  const std::string overlap = DirectoryOverlap();
  if (overlap.empty()) return;
  RunTimeError(kDirectoryOverlapError, ErrorSite::kCheckDirectories, overlap, "", 0);
}
