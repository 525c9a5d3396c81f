/* The baseline of the start-up benchmark: a bare recursive listing of a tree
 * (names and types, the calls a scan cannot avoid), as its own small C program
 * so that it pays the same exec and exit as `torvane --scan`. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static long walk(int folder) {
  DIR* dir = fdopendir(folder);
  if (!dir) return 0;
  long count = 0;
  struct dirent* entry;
  while ((entry = readdir(dir))) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    ++count;
    if (entry->d_type == DT_DIR) {
      int child = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) count += walk(child);
    }
  }
  closedir(dir);
  return count;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: bare_walk FOLDER\n", stderr);
    return 2;
  }
  int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    perror(argv[1]);
    return 1;
  }
  printf("%ld\n", walk(root));
  return 0;
}
