// The places of the patches: the two directories named by the environment, and the paths of the
// collection patches, the installed patches, their backups and the Inifiles built from them.
#pragma once

#include <string>
#include <string_view>

// The two directories named by the environment, used unchanged as path prefixes. Start-up sets
// them once; tests set them to their own temporary directories.
const std::string& CollectionDir();
const std::string& SoundDir();
void SetDirectories(const std::string& collection, const std::string& sound);

// Places of patch N (a name without ".pat").
std::string CollectionPatchPath(std::string_view name);
std::string InstalledPatchPath(std::string_view name);
std::string BackupPatchPath(std::string_view name);
std::string InstalledDirectoryPath();
std::string BackupDirectoryPath();

// The Inifile path of a key: CollectionDir + "\tonedex\" + key + "pats.ini".
std::string InifilePath(char key);
// Whether a key can name an Inifile at all: a wildcard would make its path a search pattern, and a
// separator would lead into another directory.
bool IsInifileKey(char key);
