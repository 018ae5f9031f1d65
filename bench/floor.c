/* The floor: the bare system calls that installing, checking and
 * restoring patches cannot do without, and nothing else: no error checks,
 * no fsync, one fixed temporary name, one count printed at the end.
 * tlmenu's timings are read as multiples of this program's.
 *
 *   floor install COLL MIDI   back up each namesake once (a hard link,
 *                             so the first backup stays the original),
 *                             copy the collection patch to a temporary
 *                             name, give it the collection's times and
 *                             rename it over the installed one
 *   floor check COLL MIDI     the quick check: stat both, compare
 *                             size/128 and mtime, change nothing
 *   floor restore MIDI        rename every backed-up patch in
 *                             MIDI/backup back over MIDI
 *
 *   floor bare install COLL MIDI   the unsafe minimum of the same job:
 *                             rename the installed namesake into
 *                             MIDI/backup (when no backup is there), copy
 *                             the collection patch to the installed name
 *                             through one 128 KiB buffer (O_CREAT|O_TRUNC)
 *                             and set its times with futimens
 *   floor bare check COLL MIDI     the same stat-and-compare as check
 *   floor bare restore MIDI        the same rename loop as restore
 *
 * The safe floor against the bare one is what safety costs; tlmenu
 * against the safe floor is what the program costs on top of it.
 *
 * An installed namesake is looked up as written and then in lower case,
 * the cheapest lookup that still serves a lower-case sound directory.
 */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[1 << 17];

static int IsPatch(const char* name) {
  size_t length = strlen(name);
  return length > 4 && strcasecmp(name + length - 4, ".pat") == 0;
}

static int FindInstalled(const char* midi, const char* name, char* path, struct stat* info) {
  char lower[256];
  size_t i = 0;
  snprintf(path, 4096, "%s/%s", midi, name);
  if (stat(path, info) == 0) return 1;
  for (; name[i] != '\0' && i + 1 < sizeof lower; ++i)
    lower[i] = (char)tolower((unsigned char)name[i]);
  lower[i] = '\0';
  snprintf(path, 4096, "%s/%s", midi, lower);
  return stat(path, info) == 0;
}

/* Copies through the one buffer to `target` (made or emptied) and gives
 * it the source's times. */
static void CopyWithTimes(const char* source, const char* target) {
  struct stat from;
  int in = open(source, O_RDONLY);
  int out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ssize_t got;
  fstat(in, &from);
  while ((got = read(in, buffer, sizeof buffer)) > 0) write(out, buffer, got);
  struct timespec times[2] = {from.st_atim, from.st_mtim};
  futimens(out, times);
  close(in);
  close(out);
}

static int Install(const char* coll, const char* midi) {
  char installed[4096], backup[4096], source[4096], temporary[4096];
  struct stat info;
  struct dirent* entry;
  DIR* dir = opendir(coll);
  int count = 0;
  snprintf(temporary, sizeof temporary, "%s/.floor.tmp", midi);
  while ((entry = readdir(dir)) != NULL) {
    if (!IsPatch(entry->d_name)) continue;
    if (!FindInstalled(midi, entry->d_name, installed, &info)) continue;
    snprintf(backup, sizeof backup, "%s/backup/%s", midi, strrchr(installed, '/') + 1);
    if (access(backup, F_OK) != 0) link(installed, backup);
    snprintf(source, sizeof source, "%s/%s", coll, entry->d_name);
    CopyWithTimes(source, temporary);
    rename(temporary, installed);
    ++count;
  }
  closedir(dir);
  printf("installed %d\n", count);
  return 0;
}

static int BareInstall(const char* coll, const char* midi) {
  char installed[4096], backup[4096], source[4096];
  struct stat info;
  struct dirent* entry;
  DIR* dir = opendir(coll);
  int count = 0;
  while ((entry = readdir(dir)) != NULL) {
    if (!IsPatch(entry->d_name)) continue;
    if (!FindInstalled(midi, entry->d_name, installed, &info)) continue;
    snprintf(backup, sizeof backup, "%s/backup/%s", midi, strrchr(installed, '/') + 1);
    if (access(backup, F_OK) != 0) rename(installed, backup);
    snprintf(source, sizeof source, "%s/%s", coll, entry->d_name);
    CopyWithTimes(source, installed);
    ++count;
  }
  closedir(dir);
  printf("installed %d\n", count);
  return 0;
}

static int Check(const char* coll, const char* midi) {
  char installed[4096], source[4096];
  struct stat info, from;
  struct dirent* entry;
  DIR* dir = opendir(coll);
  int same = 0, differ = 0;
  while ((entry = readdir(dir)) != NULL) {
    if (!IsPatch(entry->d_name)) continue;
    snprintf(source, sizeof source, "%s/%s", coll, entry->d_name);
    stat(source, &from);
    if (!FindInstalled(midi, entry->d_name, installed, &info)) continue;
    if (from.st_size / 128 == info.st_size / 128 && from.st_mtime == info.st_mtime)
      ++same;
    else
      ++differ;
  }
  closedir(dir);
  printf("same %d differ %d\n", same, differ);
  return 0;
}

static int Restore(const char* midi) {
  char backups[4096], from[4096], to[4096];
  struct dirent* entry;
  DIR* dir;
  int count = 0;
  snprintf(backups, sizeof backups, "%s/backup", midi);
  dir = opendir(backups);
  while ((entry = readdir(dir)) != NULL) {
    if (!IsPatch(entry->d_name)) continue;
    snprintf(from, sizeof from, "%s/%s", backups, entry->d_name);
    snprintf(to, sizeof to, "%s/%s", midi, entry->d_name);
    rename(from, to);
    ++count;
  }
  closedir(dir);
  printf("restored %d\n", count);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "install") == 0) return Install(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "check") == 0) return Check(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "restore") == 0) return Restore(argv[2]);
  if (argc == 5 && strcmp(argv[1], "bare") == 0 && strcmp(argv[2], "install") == 0)
    return BareInstall(argv[3], argv[4]);
  if (argc == 5 && strcmp(argv[1], "bare") == 0 && strcmp(argv[2], "check") == 0)
    return Check(argv[3], argv[4]);
  if (argc == 4 && strcmp(argv[1], "bare") == 0 && strcmp(argv[2], "restore") == 0)
    return Restore(argv[3]);
  fprintf(stderr,
          "usage: floor [bare] install COLL MIDI | [bare] check COLL MIDI | [bare] restore MIDI\n");
  return 2;
}
