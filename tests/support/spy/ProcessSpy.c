/* Preloaded into a program under test (LD_PRELOAD): every way of starting
 * another program (posix_spawn, the exec family, system, popen) appends one
 * line to the file named by QV_PROCESS_SPY_LOG, the program and its
 * arguments separated by blanks, and then does what was asked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Record(const char* program, char* const argv[])
{
    /* With the variable unset nothing is recorded, but each wrapper still forwards the call. */
    const char* file = getenv("QV_PROCESS_SPY_LOG");
    if (file == NULL)
        return;
    /* Each record is built in one stack buffer so that it goes out in a single write. */
    char line[4096];
    size_t used = 0;
    line[0] = '\0';
    used += (size_t)snprintf(line, sizeof line, "%s", program ? program : "(null)");
    /* argv[0] is skipped because the program path stands first; an argv that is NULL or empty
       records the program alone. The loop stops once the buffer is full, which leaves the line
       truncated. */
    for (size_t i = 1; argv != NULL && argv[0] != NULL && argv[i] != NULL && used < sizeof line; ++i)
        used += (size_t)snprintf(line + used, sizeof line - used, " %s", argv[i]);
    /* Clamping keeps one byte for the newline: when the text filled the 4096-byte buffer, used
       becomes 4094, the newline goes at index 4094, and 4095 bytes are written. */
    if (used >= sizeof line - 1)
        used = sizeof line - 2;
    line[used++] = '\n';
    /* The file is opened again for each record with O_APPEND, so lines from several processes that
       share the log append to its end rather than overwrite one another. */
    const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line, used);
    (void)ignored;
    close(fd);
}

/* The next definition of `name` (libc's) into the function pointer at `out`. */
static void Next(const char* name, void* out)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    /* ISO C allows no cast from void* to a function pointer, so the address is copied bytewise
       into the pointer variable. */
    memcpy(out, &symbol, sizeof symbol);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                char* const argv[], char* const envp[])
{
    Record(path, argv);
    int (*real)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                char* const[]);
    Next("posix_spawn", &real);
    return real(pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                 char* const argv[], char* const envp[])
{
    Record(file, argv);
    int (*real)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                char* const[]);
    Next("posix_spawnp", &real);
    return real(pid, file, actions, attr, argv, envp);
}

int execve(const char* path, char* const argv[], char* const envp[])
{
    Record(path, argv);
    int (*real)(const char*, char* const[], char* const[]);
    Next("execve", &real);
    return real(path, argv, envp);
}

int execv(const char* path, char* const argv[])
{
    Record(path, argv);
    int (*real)(const char*, char* const[]);
    Next("execv", &real);
    return real(path, argv);
}

int execvp(const char* file, char* const argv[])
{
    Record(file, argv);
    int (*real)(const char*, char* const[]);
    Next("execvp", &real);
    return real(file, argv);
}

int execvpe(const char* file, char* const argv[], char* const envp[])
{
    Record(file, argv);
    int (*real)(const char*, char* const[], char* const[]);
    Next("execvpe", &real);
    return real(file, argv, envp);
}

int fexecve(int fd, char* const argv[], char* const envp[])
{
    /* fexecve has only a descriptor and no path, so a fixed marker stands for the program. */
    Record("(fexecve)", argv);
    int (*real)(int, char* const[], char* const[]);
    Next("fexecve", &real);
    return real(fd, argv, envp);
}

/* execl and execlp collect their arguments and go on as execv and execvp. */
#define QV_SPY_MAX_ARGS 256
static void CollectArgs(const char* first, va_list args, char* argv[QV_SPY_MAX_ARGS])
{
    size_t n = 0;
    argv[n++] = (char*)first;
    /* At most 255 arguments are kept, leaving the last slot for the NULL terminator; any further
       ones are not read. */
    while (n < QV_SPY_MAX_ARGS - 1 && (argv[n] = va_arg(args, char*)) != NULL)
        ++n;
    argv[n] = NULL;
}

int execl(const char* path, const char* arg, ...)
{
    char* argv[QV_SPY_MAX_ARGS];
    va_list args;
    va_start(args, arg);
    CollectArgs(arg, args, argv);
    va_end(args);
    /* Calling the spy's own execv records the call once and then forwards it. */
    return execv(path, argv);
}

int execlp(const char* file, const char* arg, ...)
{
    char* argv[QV_SPY_MAX_ARGS];
    va_list args;
    va_start(args, arg);
    CollectArgs(arg, args, argv);
    va_end(args);
    return execvp(file, argv);
}

int system(const char* command)
{
    /* Recorded as the shell invocation the command runs in, so the line reads "/bin/sh -c"
       followed by the command. */
    char* argv[] = {(char*)"sh", (char*)"-c", (char*)command, NULL};
    Record("/bin/sh", argv);
    int (*real)(const char*);
    Next("system", &real);
    return real(command);
}

FILE* popen(const char* command, const char* mode)
{
    char* argv[] = {(char*)"sh", (char*)"-c", (char*)command, NULL};
    Record("/bin/sh", argv);
    FILE* (*real)(const char*, const char*);
    Next("popen", &real);
    return real(command, mode);
}
