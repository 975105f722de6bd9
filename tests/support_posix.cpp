// The POSIX side of the tests' helpers: scratch folders, and running a
// program with its output captured.
#include "support.h"

#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ScratchDir::ScratchDir()
{
    // mkdtemp writes the chosen name over the X's, so it needs this writable copy. When it fails,
    // dir stays empty and the destructor removes nothing.
    std::string pattern = "/tmp/morvalen-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
        dir = pattern;
}

bool file_exists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as existing even when its target does
    // not.
    return lstat(path.c_str(), &st) == 0;
}

bool make_hard_link(const std::string& from, const std::string& to)
{
    return link(from.c_str(), to.c_str()) == 0;
}

bool make_symbolic_link(const std::string& target, const std::string& link)
{
    return symlink(target.c_str(), link.c_str()) == 0;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
{
    ScratchDir capture;
    const std::string outpath = capture.path("stdout");
    const std::string errpath = capture.path("stderr");
    // $1 is the folder to run in; after the shift "$@" is the program and its arguments, passed as
    // separate words so that none needs quoting. exec puts the program in the shell's place, so
    // waitpid sees its own exit status or signal.
    std::string script = "cd \"$1\" && shift; exec \"$@\" >\"$OUTFILE\" 2>\"$ERRFILE\"";
    std::vector<std::string> words = {"/bin/sh", "-c", script, "sh", cwd.empty() ? "." : cwd, program};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers are taken only once words is complete, as growing the vector could move the
    // strings they point into.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<std::string> env = {"OUTFILE=" + outpath, "ERRFILE=" + errpath};
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    RunResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), envp.data()) != 0)
        return result;
    int status = 0;
    // Waiting first means the program has ended before its captured output is read.
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_text(outpath);
    result.err = read_text(errpath);
    return result;
}
