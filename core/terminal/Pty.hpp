#pragma once

// The two native steps of running a shell on a pseudo-terminal: fork-and-exec onto a new terminal, and a
// window-size change. Plain functions with C linkage so they can be called from anywhere.

#include <cstdint>
#include <sys/types.h>

extern "C" {

/// Opens a new pseudo-terminal of `columns` × `rows` cells and runs `path` on it with `argv` and `envp`
/// (null-terminated), in `directory` when that is not null; the child is a session leader with the terminal
/// as its controlling terminal and standard streams, and inherits no other descriptor. Stores the master
/// side (close-on-exec, non-blocking) in `*master`. Returns the child's pid, or -1 with errno set when the
/// terminal or the fork fails. A child whose exec fails exits with status 127.
pid_t vq_pty_spawn(const char* path, char* const argv[], char* const envp[], const char* directory,
                   std::uint16_t columns, std::uint16_t rows, int* master);

/// Sets the window size of the terminal behind `fd`; 0 on success, -1 with errno set on failure.
int vq_pty_resize(int fd, std::uint16_t columns, std::uint16_t rows);
}
