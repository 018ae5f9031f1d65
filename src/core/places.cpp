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

std::string CollectionPatchPath(std::string_view name) {
  return CollectionDir() + "\\" + std::string(name) + ".pat";
}

std::string InstalledPatchPath(std::string_view name) {
  return InstalledDirectoryPath() + "\\" + std::string(name) + ".pat";
}

std::string BackupPatchPath(std::string_view name) {
  return BackupDirectoryPath() + "\\" + std::string(name) + ".pat";
}

std::string InstalledDirectoryPath() {
  return SoundDir() + "\\midi";
}

std::string BackupDirectoryPath() {
  return SoundDir() + "\\midi\\backup";
}

std::string InifilePath(char key) {
  std::string path = CollectionDir();
  path += "\\tonedex\\";
  path += key;
  path += "pats.ini";
  return path;
}

bool IsInifileKey(char key) {
  return key != '\0' && key != '*' && key != '?' && key != '\\' && key != '/';
}
