// What both programs do to the name they are given as output: a regular file
// or a new name is replaced whole once the run is complete (through a link,
// keeping its mode), anything else is written in place and never replaced,
// and a failed or interrupted run leaves what was there before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "kap_reader.h"
#include "support.h"
#include "tiff_fixture.h"

#ifndef MORVALEN_PALETTE_EXE
#error "MORVALEN_PALETTE_EXE must name the executable under test"
#endif

extern char** environ;

namespace {

// A palette image whose proportions suit the corners 48 -5 47 -4, its
// pixels of colours 1 on (colour 0 is warned about).
TiffFixture bay(uint32_t width = 100, uint32_t height = 148, unsigned colours = 3)
{
    TiffFixture f = palette_fixture(width, height, 8, colours);
    f.pixels.resize(size_t(width) * height);
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>(1 + (i / 97) % (colours - 1));
    return f;
}

// A command line of either program, the output name last.
struct Program {
    const char* exe;
    std::vector<std::string> args; // before the output name
};

const Program programs[] = {
    {MORVALEN_EXE, {"in.tif", "48", "-5", "47", "-4"}},
    {MORVALEN_PALETTE_EXE, {"in.tif"}},
};

std::vector<std::string> with_output(const Program& p, const std::string& output)
{
    std::vector<std::string> args = p.args;
    args.push_back(output);
    return args;
}

std::string kind_of(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    if (S_ISLNK(st.st_mode))
        return "link";
    if (S_ISREG(st.st_mode))
        return "file";
    if (S_ISFIFO(st.st_mode))
        return "fifo";
    return S_ISCHR(st.st_mode) ? "device" : "other";
}

mode_t mode_of(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::string link_text(const std::string& path)
{
    char text[4096];
    const ssize_t n = readlink(path.c_str(), text, sizeof text);
    return n < 0 ? std::string() : std::string(text, static_cast<size_t>(n));
}

// What a good run of `p` writes, made under the name `output` in `dir`.
std::vector<uint8_t> reference_output(const Program& p, const ScratchDir& dir, const std::string& output)
{
    EXPECT_EQ(run_program(p.exe, with_output(p, output), dir.dir).status, 0);
    std::vector<uint8_t> bytes = read_file(dir.path(output));
    unlink(dir.path(output).c_str());
    return bytes;
}

TEST(Output, RegularFilesLinksModesAndLongNames)
{
    const std::string long_name = std::string(246, 'n') + ".kap";
    ASSERT_EQ(long_name.size(), 250u);
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> before; // lays out the folder
        std::string output;                            // the name given
        std::string written;                           // where the new file must be
        mode_t mode;                                   // the new file's, 0 for the umask's
        std::vector<std::string> listing;              // the folder after the run, but in.tif
    };
    const Case cases[] = {
        {"new name", [](const ScratchDir&) {}, "out.kap", "out.kap", 0, {"out.kap"}},
        {"old file of mode 0600",
         [](const ScratchDir& d) { close(open(d.path("out.kap").c_str(), O_CREAT | O_WRONLY, 0600)); }, "out.kap",
         "out.kap", 0600, {"out.kap"}},
        {"old file of mode 0751",
         [](const ScratchDir& d) {
             close(open(d.path("out.kap").c_str(), O_CREAT | O_WRONLY, 0600));
             chmod(d.path("out.kap").c_str(), 0751);
         },
         "out.kap", "out.kap", 0751, {"out.kap"}},
        {"link to an old file",
         [](const ScratchDir& d) {
             mkdir(d.path("charts").c_str(), 0755);
             close(open(d.path("charts/real.kap").c_str(), O_CREAT | O_WRONLY, 0640));
             symlink("charts/real.kap", d.path("out.kap").c_str());
         },
         "out.kap", "charts/real.kap", 0640, {"charts", "out.kap"}},
        {"link to a link to an old file",
         [](const ScratchDir& d) {
             close(open(d.path("real.kap").c_str(), O_CREAT | O_WRONLY, 0600));
             symlink("real.kap", d.path("middle.kap").c_str());
             symlink(d.path("middle.kap").c_str(), d.path("out.kap").c_str());
         },
         "out.kap", "real.kap", 0600, {"middle.kap", "out.kap", "real.kap"}},
        {"dangling link",
         [](const ScratchDir& d) { symlink("made.kap", d.path("out.kap").c_str()); }, "out.kap", "made.kap", 0,
         {"made.kap", "out.kap"}},
        {"250-character name", [](const ScratchDir&) {}, long_name, long_name, 0, {long_name}},
    };
    const mode_t mask = umask(027);
    for (const Program& p : programs) {
        ScratchDir refdir;
        ASSERT_TRUE(write_tiff_fixture(refdir.path("in.tif"), bay()));
        for (const Case& c : cases) {
            ScratchDir dir;
            ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), bay()));
            c.before(dir);
            const std::string oldlink = link_text(dir.path(c.output));
            const RunResult r = run_program(p.exe, with_output(p, c.output), dir.dir);
            EXPECT_EQ(r.status, 0) << p.exe << ", " << c.what << ": " << r.err;
            // A chart name longer than readers take is shortened in the chart, and said.
            const bool shortened = p.exe == std::string(MORVALEN_EXE) && c.output == long_name;
            EXPECT_EQ(shortened ? r.err.substr(0, 25) : r.err, shortened ? "WARNING - The chart name " : "")
                << p.exe << ", " << c.what;
            EXPECT_EQ(read_file(dir.path(c.written)), reference_output(p, refdir, c.output)) << p.exe << ", " << c.what;
            EXPECT_EQ(kind_of(dir.path(c.written)), "file") << p.exe << ", " << c.what;
            EXPECT_EQ(mode_of(dir.path(c.written)), c.mode != 0 ? c.mode : 0640) << p.exe << ", " << c.what;
            EXPECT_EQ(link_text(dir.path(c.output)), oldlink) << p.exe << ", " << c.what << ": the link stays";
            std::vector<std::string> want = c.listing;
            want.push_back("in.tif");
            std::sort(want.begin(), want.end());
            EXPECT_EQ(dir.listing(), want) << p.exe << ", " << c.what << ": no temporary left";
        }
    }
    umask(mask);
}

// Runs `script` as root in a mount namespace of its own whose /dev is a
// fresh tmpfs holding null, full and stdout (a link to descriptor 1, as the
// system's): the programs may write to them without any risk to the real
// ones. The script's last words list what they are afterwards into `kinds`.
// Skipped where no namespace can be made.
RunResult run_in_private_dev(const ScratchDir& dir, const std::vector<std::string>& command, bool& made)
{
    const std::string script = "mount -t tmpfs tmpfs /dev 2>/dev/null || exit 77\n"
                               "mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/full c 1 7 &&\n"
                               "ln -s /proc/self/fd/1 /dev/stdout || exit 77\n"
                               "\"$@\"; status=$?\n"
                               "stat -c '%n %F' /dev/null /dev/full /dev/stdout > kinds\n"
                               "exit $status\n";
    std::vector<std::string> args = {"-m", "/bin/sh", "-c", script, "sh"};
    args.insert(args.end(), command.begin(), command.end());
    RunResult r = run_program("unshare", args, dir.dir);
    made = r.status != 77 && r.err.find("unshare:") == std::string::npos;
    return r;
}

TEST(Output, DevicesAreWrittenInPlaceAndKept)
{
    const std::string kinds = "/dev/null character special file\n"
                              "/dev/full character special file\n"
                              "/dev/stdout symbolic link\n";
    struct Case {
        int program; // in `programs`
        const char* output;
        int status;
        std::string err;     // all of it, or its end when libtiff speaks first
        bool libtiff_first;
        bool chart_on_stdout;
    };
    const Case cases[] = {
        {0, "/dev/null", 0, "", false, false},
        {0, "/dev/full", 1, "ERROR - Can't write KAP file /dev/full: No space left on device\n", false, false},
        {0, "/dev/stdout", 0, "", false, true},
        // /dev/null cannot give back what was written to it (libtiff's
        // seeks stay at 0, the strips cannot be read back): refused.
        {1, "/dev/null", 1, "ERROR - /dev/null: cannot write the output\n", false, false},
        {1, "/dev/full", 1, "ERROR - /dev/full: cannot create the output\n", true, false},
        // Standard output here is a file, which takes a TIFF (a pipe cannot).
        {1, "/dev/stdout", 0, "", false, true},
    };
    for (const Case& c : cases) {
        const Program& p = programs[c.program];
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), bay()));
        std::vector<std::string> command = {p.exe};
        const std::vector<std::string> args = with_output(p, c.output);
        command.insert(command.end(), args.begin(), args.end());
        bool made = false;
        const RunResult r = run_in_private_dev(dir, command, made);
        if (!made)
            GTEST_SKIP() << "no private mount namespace here: " << r.err;
        EXPECT_EQ(r.status, c.status) << p.exe << " " << c.output << ": " << r.err;
        if (c.libtiff_first) {
            ASSERT_GT(r.err.size(), c.err.size()) << "libtiff speaks first: " << r.err;
            EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
        } else {
            EXPECT_EQ(r.err, c.err) << p.exe << " " << c.output;
        }
        EXPECT_EQ(read_text(dir.path("kinds")), kinds) << p.exe << " " << c.output;
        if (c.chart_on_stdout && c.program == 0) {
            const DecodedKap kap = decode_kap(std::vector<uint8_t>(r.out.begin(), r.out.end()));
            EXPECT_EQ(kap.error, "") << c.output;
            EXPECT_EQ(kap.pixels, expected_chart(bay().pixels, 100, 148, kap.width, kap.height));
        } else if (c.chart_on_stdout) {
            ScratchDir refdir;
            ASSERT_TRUE(write_tiff_fixture(refdir.path("in.tif"), bay()));
            EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), reference_output(p, refdir, "out.tif"));
        } else {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.tif", "kinds"})) << p.exe << " " << c.output;
    }
}

// Reads everything written into the FIFO `path` until `done` is set.
struct FifoReader {
    explicit FifoReader(const std::string& path)
        : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread([this] { drain(); })
    {
    }
    ~FifoReader() { finish(); }
    std::string finish()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            close(fd);
        fd = -1;
        return bytes;
    }
    void drain()
    {
        char buffer[65536];
        for (;;) {
            const bool last = done;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (last)
                return;
            pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 5);
        }
    }
    int fd;
    std::atomic<bool> done{false};
    std::string bytes;
    std::thread thread;
};

TEST(Output, FifosAreWrittenInPlaceAndKept)
{
    TiffFixture restart = bay(100, 148, 3);
    restart.pixels[size_t(7) * 100 + 42] = 3; // past the first black entry: a second pass
    // Tiled input, whose rows are encoded tile by tile.
    TiffFixture tiled = bay();
    tiled.tilewidth = tiled.tilelength = 32;
    TiffFixture tiledrestart = restart;
    tiledrestart.tilewidth = tiledrestart.tilelength = 32;
    struct Case {
        int program;
        TiffFixture input;
        int status;
        std::string err;
        bool chart;
    };
    const Case cases[] = {
        {0, bay(), 0, "", true},
        // The colour restart rewinds its output: a FIFO cannot be.
        {0, restart, 1, "ERROR - Can't write KAP file out.kap: Illegal seek\n", false},
        {0, tiled, 0, "", true},
        {0, tiledrestart, 1, "ERROR - Can't write KAP file out.kap: Illegal seek\n", false},
        // A TIFF is written with seeks back to its header.
        {1, bay(), 1, "ERROR - out.kap: cannot write the output: Illegal seek\n", false},
    };
    for (const Case& c : cases) {
        const Program& p = programs[c.program];
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), c.input));
        ASSERT_EQ(mkfifo(dir.path("out.kap").c_str(), 0644), 0);
        FifoReader reader(dir.path("out.kap"));
        const RunResult r = run_program(p.exe, with_output(p, "out.kap"), dir.dir);
        const std::string bytes = reader.finish();
        EXPECT_EQ(r.status, c.status) << p.exe << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << p.exe;
        EXPECT_EQ(kind_of(dir.path("out.kap")), "fifo") << p.exe;
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.tif", "out.kap"})) << p.exe;
        if (c.chart) {
            ScratchDir refdir;
            ASSERT_TRUE(write_tiff_fixture(refdir.path("in.tif"), c.input));
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), reference_output(p, refdir, "out.kap"));
        }
    }
}

// Starts `exe` with `args` in `cwd`, its output streams into files there.
pid_t start(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
            const std::string& tag)
{
    std::vector<std::string> words = {exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, ("/tmp/" + tag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, ("/tmp/" + tag + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether a temporary file (a hidden name beside `output`) is in `dir`.
bool temporary_in(const ScratchDir& dir, const std::string& output)
{
    for (const std::string& name : dir.listing()) {
        if (name.rfind("." + output + ".", 0) == 0)
            return true;
    }
    return false;
}

// A chart big enough that a run lasts some milliseconds: noise, 128 colours.
TiffFixture big_bay()
{
    TiffFixture f = bay(2000, 2960, 128);
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>(1 + (i * 2654435761u >> 13) % 127);
    return f;
}

TEST(Output, SignalsLeaveThePreviousOutputAsItWas)
{
    // No core files from SIGQUIT in the folder.
    const rlimit nocore = {0, 0};
    rlimit oldcore {};
    getrlimit(RLIMIT_CORE, &oldcore);
    setrlimit(RLIMIT_CORE, &nocore);
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), big_bay()));
    const std::string tag = "morvalen-output-test-" + std::to_string(getpid());
    for (const Program& p : programs) {
        ASSERT_EQ(run_program(p.exe, with_output(p, "out.kap"), dir.dir).status, 0);
        const std::vector<uint8_t> previous = read_file(dir.path("out.kap"));
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
            // The process is stopped while its temporary file is there, then
            // sent the signal; a run that ends before it is seen is tried again.
            bool caught = false;
            for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
                const pid_t pid = start(p.exe, with_output(p, "out.kap"), dir.dir, tag);
                ASSERT_GT(pid, 0);
                int status = 0;
                bool ended = false;
                while (!ended && !temporary_in(dir, "out.kap"))
                    ended = waitpid(pid, &status, WNOHANG) == pid;
                if (!ended) {
                    kill(pid, SIGSTOP);
                    caught = temporary_in(dir, "out.kap");
                    if (caught)
                        kill(pid, signal);
                    kill(pid, SIGCONT);
                    waitpid(pid, &status, 0);
                }
                if (caught) {
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << p.exe << " " << signal;
                    EXPECT_EQ(read_text("/tmp/" + tag + ".err"), "") << p.exe << " " << signal;
                }
                EXPECT_EQ(read_file(dir.path("out.kap")), previous) << p.exe << " " << signal;
                EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.tif", "out.kap"})) << p.exe << " " << signal;
            }
            EXPECT_TRUE(caught) << p.exe << " " << signal << ": every run ended before it could be stopped";
        }
    }
    unlink(("/tmp/" + tag + ".out").c_str());
    unlink(("/tmp/" + tag + ".err").c_str());
    setrlimit(RLIMIT_CORE, &oldcore);
}

TEST(Output, TwoRunsOnOneOutputEachLeaveAWholeFile)
{
    ScratchDir dir;
    TiffFixture other = big_bay();
    for (uint8_t& v : other.pixels)
        v = static_cast<uint8_t>(127 - v);
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), big_bay()));
    ASSERT_TRUE(write_tiff_fixture(dir.path("other.tif"), other));
    const std::string tag = "morvalen-output-test-" + std::to_string(getpid());
    for (const Program& p : programs) {
        Program q = p;
        q.args[0] = "other.tif";
        const std::vector<uint8_t> first = reference_output(p, dir, "out.kap");
        const std::vector<uint8_t> second = reference_output(q, dir, "out.kap");
        for (int round = 0; round < 3; ++round) {
            const pid_t a = start(p.exe, with_output(p, "out.kap"), dir.dir, tag + "-a");
            const pid_t b = start(q.exe, with_output(q, "out.kap"), dir.dir, tag + "-b");
            int sa = 0, sb = 0;
            waitpid(a, &sa, 0);
            waitpid(b, &sb, 0);
            EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << p.exe;
            EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << p.exe;
            const std::vector<uint8_t> out = read_file(dir.path("out.kap"));
            EXPECT_TRUE(out == first || out == second) << p.exe << ": a mix of the two runs";
            EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.tif", "other.tif", "out.kap"})) << p.exe;
        }
        unlink(dir.path("out.kap").c_str());
    }
    for (const char* end : {"-a.out", "-a.err", "-b.out", "-b.err"})
        unlink(("/tmp/" + tag + end).c_str());
}

} // namespace
