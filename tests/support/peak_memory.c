/* Runs a command and writes the peak resident memory it reached, in kB, to a
 * file: peak_memory OUT PROGRAM ARGS... A process's peak counts the memory of
 * whoever forked it up to its exec, so a test measuring a tool it starts
 * itself would measure the test; this small process starts the tool instead.
 * The command's exit status is passed on (128 + signal when killed). */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: peak_memory OUT PROGRAM ARGS...\n");
    return 125;
  }
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 125;
  FILE* out = fopen(argv[1], "w");
  if (!out || fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || fclose(out) != 0) return 125;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
