/* A stand-in for /bin/sh in a root folder that holds nothing else: linked statically, it needs no
   library. Run as the setup command's shell (sh -c COMMAND [NAME ARGUMENT...]), it writes its
   folder, then COMMAND and each argument, one a line, into "shell-ran" in its current folder. */
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char folder[4096];
  FILE* record = fopen("shell-ran", "w");
  if (!record) return 126;
  fprintf(record, "%s\n", getcwd(folder, sizeof folder) ? folder : "?");
  for (int i = 1; i < argc; ++i) fprintf(record, "%s\n", argv[i]);
  return fclose(record) == 0 ? 0 : 126;
}
