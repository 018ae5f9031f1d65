/*
 * Keeps the two directory prefixes and builds DOS-style paths from them by joining text, without
 * looking at the disk. Paths use the prefixes as they stand at the call, so SetDirectories must
 * run first.
 */
#include "core/places.h"

namespace {

struct PlacesState {
  std::string collectionDir;
  std::string soundDir;
};
PlacesState places;

}  // namespace

const std::string& CollectionDir() {
  return places.collectionDir;
}

const std::string& SoundDir() {
  return places.soundDir;
}

void SetDirectories(const std::string& collection, const std::string& sound) {
  places.collectionDir = collection;
  places.soundDir = sound;
}

namespace {

// A patch's path is made for each of its looks: in one string at its full length, not joined from
// temporaries.
std::string PatchPath(std::string_view dir, std::string_view below, std::string_view name) {
  constexpr std::string_view kExtension = ".pat";
  std::string path;
  // The 1 is the backslash before the name: "C:\SND", "\midi" and "PIANO" need 6 + 5 + 1 + 5 + 4 =
  // 21 characters.
  path.reserve(dir.size() + below.size() + 1 + name.size() + kExtension.size());
  path.append(dir).append(below).append(1, '\\').append(name).append(kExtension);
  return path;
}

}  // namespace

std::string CollectionPatchPath(std::string_view name) {
  return PatchPath(CollectionDir(), "", name);
}

std::string InstalledPatchPath(std::string_view name) {
  return PatchPath(SoundDir(), "\\midi", name);
}

std::string BackupPatchPath(std::string_view name) {
  return PatchPath(SoundDir(), "\\midi\\backup", name);
}

std::string InstalledDirectoryPath() {
  return SoundDir() + "\\midi";
}

std::string BackupDirectoryPath() {
  return SoundDir() + "\\midi\\backup";
}

// The key is not checked here, so IsInifileKey has to be asked before the path is searched: '*'
// would give "*pats.ini".
std::string InifilePath(char key) {
  std::string path = CollectionDir();
  path += "\\tonedex\\";
  path += key;
  path += "pats.ini";
  return path;
}

// Looser than MenuKeys: 'z' passes here, though it is no menu's key.
bool IsInifileKey(char key) {
  return key != '\0' && key != '*' && key != '?' && key != '\\' && key != '/';
}
