// DOS text files on Linux: the stream calls the program uses, with DOS's text
// mode. Reading drops every carriage return and stops at a Ctrl-Z byte; writing
// turns each line feed into CR LF; "a+" creates a missing file and puts every
// write at the end. `fprintf` gives the count of characters formatted, a line feed
// counted once, as DOS's does. Start with `dos::fopen`.
#pragma once
#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace dos {

struct FILE;

// "r" or "a+". For "a+" the file is created when missing (and its folder synced,
// so that its name survives a power cut) and must be a file or a character
// device: a folder, a FIFO or a socket fails with errno ENODEV, without waiting.
FILE* fopen(const char* path, const char* mode);

// The error number of a file that lost its last name while open (removed, or
// its folder deleted): everything written to it since is lost.
constexpr int kRemoved = ENOENT;
// 0, or EOF when a write failed, with errno set to the first failure's number.
int fclose(FILE* stream);
char* fgets(char* buffer, int size, FILE* stream);
int fgetc(FILE* stream);
int ungetc(int c, FILE* stream);
int fputc(int c, FILE* stream);
int fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fflush(FILE* stream);   // writes out what the stream holds; 0 or EOF
// fflush, then the file's data to the disk; 0 or EOF. On failure a file is cut
// back to its length after the last good sync: no torn write stays in it. A
// file that has lost its name fails with kRemoved.
int fsync(FILE* stream);
int ferror(FILE* stream);   // nonzero once a read or write failed
int error_number(FILE* stream);  // errno of the first failure, 0 if none
int fileno(FILE* stream);
// An exclusive advisory lock on the whole file, held until the stream is closed
// or the process ends, however it ends; a device needs none (0 at once, so that
// trial runs on /dev/null do not shut each other out). Does not wait: 0 once held, else EOF with
// errno EAGAIN while another open stream holds it (in this process or another),
// or the system's reason why the file cannot be locked (ENOLCK, EINVAL).
// Once held, what a failed sync cuts back to is the file's length at that
// moment and this stream's own writes after it.
int lock(FILE* stream);
// True when both streams are open on one and the same regular file, whatever
// names led to it (links, "..", another spelling).
bool same_file(FILE* a, FILE* b);
// Characters delivered by the reads so far, after text mode (CR dropped), less
// one put back: where the next read begins, for tools that map pages to lines.
long chars_read(FILE* stream);
// Bytes of the file read through so far, carriage returns and a Ctrl-Z
// included: for tools that name a byte's column as a text editor counts it.
long bytes_read(FILE* stream);
// Once a Ctrl-Z has ended the text: the bytes that follow it in the file, read
// and counted up to `most`. -1 when no Ctrl-Z ended it (yet).
long bytes_after_ctrl_z(FILE* stream, long most);

// The machine's start-up names the program's two files as its command line
// gives them, so that the streams opened on them are known for what they
// are: the question file is fingerprinted for a recording, and the data file's
// writes are what a recording keeps ahead of. Null for one not given.
void know_files(const char* questions, const char* data);
// True once a read of the question file (the one know_files named) has met
// its end or a Ctrl-Z: the run went through the whole questionnaire, as its
// page loop ends only there or on Esc.
bool question_file_ended();
// A replay that knows how far the data file of the run it replays got: it takes
// no more than `bytes` bytes of this run, and a write beyond them fails with
// `error` (errno, or kRemoved) as that run's did. -1: no limit.
void limit_data_file(long long bytes, int error);

}  // namespace dos
