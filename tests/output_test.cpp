// What both programs do to the name they are given as output: a regular file
// or a new name is replaced whole once the run is complete (through a link,
// keeping its mode), anything else is written in place and never replaced,
// and a failed or interrupted run leaves what was there before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "kap_reader.h"
#include "output/atomic_file.h"
#include "support.h"
#include "tiff_fixture.h"

#ifndef MORVALEN_PALETTE_EXE
#error "MORVALEN_PALETTE_EXE must name the executable under test"
#endif

// Runs the two command line programs as child processes in scratch folders and compares exit
// status, error text, bytes, mode and folder listing with what a case expects. Wanted bytes come
// mostly from a reference run of the same program into a new file, so these tests judge how the
// output arrives more than its format. The `programs` table ties the cases together: its index
// picks the command line and the wording of refusals. Tests of devices, users and system failures
// wrap the command in unshare, setpriv or strace, and skip where the system does not allow it. The
// signal test watches a running child through its folder and /proc, and the last test calls the
// output functions in this process.
extern char** environ;

namespace {

// A palette image whose proportions suit the corners 48 -5 47 -4, its
// pixels of colours 1 on (colour 0 is warned about).
TiffFixture bay(uint32_t width = 100, uint32_t height = 148, unsigned colours = 3)
{
    // Pixels are laid out here row by row, one byte each, so pixel (x, y) is at y * width + x.
    TiffFixture f = palette_fixture(width, height, 8, colours);
    f.pixels.resize(size_t(width) * height);
    // The index changes every 97 pixels and cycles through 1 to colours - 1. With 3 colours,
    // pixels 0 to 96 are 1, 97 to 193 are 2, and 194 starts again at 1. `colours` must be at least
    // 2, since the remainder is taken by colours - 1.
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>(1 + (i / 97) % (colours - 1));
    return f;
}

// A command line of either program, the output name last.
struct Program {
    const char* exe;
    std::vector<std::string> args; // before the output name
};

// Case tables and cannot_open() refer to these by position: 0 is the chart program, which needs
// corners, and 1 the palette program. Swapping them would pair the wrong messages with the wrong
// program.
const Program programs[] = {
    {MORVALEN_EXE, {"in.tif", "48", "-5", "47", "-4"}},
    {MORVALEN_PALETTE_EXE, {"in.tif"}},
};

// Works on a copy of the arguments, so that the shared entry in `programs` can serve the next case
// with another output name.
std::vector<std::string> with_output(const Program& p, const std::string& output)
{
    std::vector<std::string> args = p.args;
    args.push_back(output);
    return args;
}

// Uses lstat, so a link is reported as a link and not as what it leads to; a failing lstat counts
// as "missing".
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

// Follows links, so for a link this is the mode of its target. The mask keeps the permission bits
// with setuid, setgid and sticky. If stat fails, the zeroed structure gives 0.
mode_t mode_of(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Gives an empty string for a name that is not a link, so comparing it before and after a run also
// works for plain files. readlink adds no terminator, hence the explicit length.
std::string link_text(const std::string& path)
{
    char text[4096];
    const ssize_t n = readlink(path.c_str(), text, sizeof text);
    return n < 0 ? std::string() : std::string(text, static_cast<size_t>(n));
}

// What a good run of `p` writes, made under the name `output` in `dir`.
std::vector<uint8_t> reference_output(const Program& p, const ScratchDir& dir, const std::string& output)
{
    // EXPECT and not ASSERT, because a fatal assertion can return from void functions alone and
    // this one has a value to give.
    EXPECT_EQ(run_program(p.exe, with_output(p, output), dir.dir).status, 0);
    std::vector<uint8_t> bytes = read_file(dir.path(output));
    // Removing the file lets one folder serve many reference runs, each finding a new name. Tests
    // that pass their own folder also count on out.kap being gone afterwards.
    unlink(dir.path(output).c_str());
    return bytes;
}

// Lays out a folder for each case, runs the program once, and checks where the bytes landed, the
// mode, the link and the listing. The same table serves both programs.
TEST(Output, RegularFilesLinksModesAndLongNames)
{
    // 246 + 4 = 250 characters, close to the usual limit of 255 for a name. A temporary named by
    // adding more than five characters to this one could not be created.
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
    // In the link cases `written` differs from `output`: the new bytes must appear at the end of
    // the chain while the name given stays a link.
    const Case cases[] = {
        {"new name", [](const ScratchDir&) {}, "out.kap", "out.kap", 0, {"out.kap"}},
        {"old file of mode 0600",
         [](const ScratchDir& d) { close(open(d.path("out.kap").c_str(), O_CREAT | O_WRONLY, 0600)); }, "out.kap",
         "out.kap", 0600, {"out.kap"}},
        {"old file of mode 0751",
         [](const ScratchDir& d) {
             // The mode is set by chmod because the umask of 027 is in force here: given to open,
             // 0751 would become 0750.
             close(open(d.path("out.kap").c_str(), O_CREAT | O_WRONLY, 0600));
             chmod(d.path("out.kap").c_str(), 0751);
         },
         "out.kap", "out.kap", 0751, {"out.kap"}},
        {"link to an old file",
         [](const ScratchDir& d) {
             mkdir(d.path("charts").c_str(), 0755);
             close(open(d.path("charts/real.kap").c_str(), O_CREAT | O_WRONLY, 0640));
             // The target is relative to the folder holding the link.
             symlink("charts/real.kap", d.path("out.kap").c_str());
         },
         "out.kap", "charts/real.kap", 0640, {"charts", "out.kap"}},
        {"link to a link to an old file",
         [](const ScratchDir& d) {
             close(open(d.path("real.kap").c_str(), O_CREAT | O_WRONLY, 0600));
             symlink("real.kap", d.path("middle.kap").c_str());
             // This outer link holds the path made by d.path() and the inner one a bare name, so
             // both ways of writing a target are resolved in one chain.
             symlink(d.path("middle.kap").c_str(), d.path("out.kap").c_str());
         },
         "out.kap", "real.kap", 0600, {"middle.kap", "out.kap", "real.kap"}},
        {"dangling link",
         [](const ScratchDir& d) { symlink("made.kap", d.path("out.kap").c_str()); }, "out.kap", "made.kap", 0,
         {"made.kap", "out.kap"}},
        {"250-character name", [](const ScratchDir&) {}, long_name, long_name, 0, {long_name}},
    };
    // The programs inherit this umask. A new file created with 0666 becomes 0666 & ~027 = 0640,
    // the mode expected below where a case gives 0.
    const mode_t mask = umask(027);
    for (const Program& p : programs) {
        ScratchDir refdir;
        ASSERT_TRUE(write_tiff_fixture(refdir.path("in.tif"), bay()));
        for (const Case& c : cases) {
            ScratchDir dir;
            ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), bay()));
            c.before(dir);
            // Taken before the run, to be compared with the link's text after it; both are empty
            // when the output is no link.
            const std::string oldlink = link_text(dir.path(c.output));
            const RunResult r = run_program(p.exe, with_output(p, c.output), dir.dir);
            EXPECT_EQ(r.status, 0) << p.exe << ", " << c.what << ": " << r.err;
            // A chart name longer than readers take is shortened in the chart, and said.
            const bool shortened = p.exe == std::string(MORVALEN_EXE) && c.output == long_name;
            // The first 25 characters are exactly the length of the warning's opening, so the rest
            // of that message is left open. In the other cases the error stream must be empty.
            EXPECT_EQ(shortened ? r.err.substr(0, 25) : r.err, shortened ? "WARNING - The chart name " : "")
                << p.exe << ", " << c.what;
            // The reference run is given the same output name, since a chart carries its name and
            // would differ in its bytes under another.
            EXPECT_EQ(read_file(dir.path(c.written)), reference_output(p, refdir, c.output)) << p.exe << ", " << c.what;
            EXPECT_EQ(kind_of(dir.path(c.written)), "file") << p.exe << ", " << c.what;
            EXPECT_EQ(mode_of(dir.path(c.written)), c.mode != 0 ? c.mode : 0640) << p.exe << ", " << c.what;
            EXPECT_EQ(link_text(dir.path(c.output)), oldlink) << p.exe << ", " << c.what << ": the link stays";
            // The comparison goes name by name in order, so the input is added and the wanted
            // names sorted first.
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
    // Status 77 marks a failed set-up, as opposed to a failing program. The program's own status
    // is saved before stat runs, or stat's would be returned in its place.
    const std::string script = "mount -t tmpfs tmpfs /dev 2>/dev/null || exit 77\n"
                               "mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/full c 1 7 &&\n"
                               "ln -s /proc/self/fd/1 /dev/stdout || exit 77\n"
                               "\"$@\"; status=$?\n"
                               "stat -c '%n %F' /dev/null /dev/full /dev/stdout > kinds\n"
                               "exit $status\n";
    // The word "sh" after the script becomes $0, so that "$@" starts with the program itself.
    std::vector<std::string> args = {"-m", "/bin/sh", "-c", script, "sh"};
    args.insert(args.end(), command.begin(), command.end());
    RunResult r = run_program("unshare", args, dir.dir);
    // Two things count as no namespace: the script's 77, and an error from unshare itself, which
    // never got as far as the script.
    made = r.status != 77 && r.err.find("unshare:") == std::string::npos;
    return r;
}

// Runs the programs on null, full and stdout and checks afterwards that the three names are still
// what they were. A program that renamed a new file over them would change the kinds listed.
TEST(Output, DevicesAreWrittenInPlaceAndKept)
{
    // stat without -L describes a link itself, so /dev/stdout must still show as a link.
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
        // The script runs "$@" as a whole command, so here the executable goes in front of its
        // arguments.
        std::vector<std::string> command = {p.exe};
        const std::vector<std::string> args = with_output(p, c.output);
        command.insert(command.end(), args.begin(), args.end());
        bool made = false;
        const RunResult r = run_in_private_dev(dir, command, made);
        if (!made)
            GTEST_SKIP() << "no private mount namespace here: " << r.err;
        EXPECT_EQ(r.status, c.status) << p.exe << " " << c.output << ": " << r.err;
        if (c.libtiff_first) {
            // The check comes first because the subtraction on the next line would wrap round if
            // the message were shorter than the expected ending.
            ASSERT_GT(r.err.size(), c.err.size()) << "libtiff speaks first: " << r.err;
            EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
        } else {
            EXPECT_EQ(r.err, c.err) << p.exe << " " << c.output;
        }
        EXPECT_EQ(read_text(dir.path("kinds")), kinds) << p.exe << " " << c.output;
        if (c.chart_on_stdout && c.program == 0) {
            // The chart is decoded and its pixels are compared with the input's. bay() gives the
            // same pixels on each call, so it can be called again here.
            const DecodedKap kap = decode_kap(std::vector<uint8_t>(r.out.begin(), r.out.end()));
            EXPECT_EQ(kap.error, "") << c.output;
            EXPECT_EQ(kap.pixels, expected_chart(bay().pixels, 100, 148, kap.width, kap.height));
        } else if (c.chart_on_stdout) {
            ScratchDir refdir;
            ASSERT_TRUE(write_tiff_fixture(refdir.path("in.tif"), bay()));
            // The TIFF is compared byte for byte with one written to a regular file under a name
            // of its own.
            EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), reference_output(p, refdir, "out.tif"));
        } else {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.tif", "kinds"})) << p.exe << " " << c.output;
    }
}

// Reads everything written into the FIFO `path` until `done` is set.
struct FifoReader {
    // O_NONBLOCK lets this open return although nobody writes yet. With a reader in place, the
    // program's own open for writing does not wait for one.
    explicit FifoReader(const std::string& path)
        : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread([this] { drain(); })
    {
    }
    ~FifoReader() { finish(); }
    // Ends the thread, then closes the descriptor it was reading. A second call, as the destructor
    // makes, finds the thread joined and the descriptor at -1 and returns the same bytes. Call it
    // once the writer has ended, or later bytes are lost.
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
            // `done` is read before the FIFO is. If it were read after an empty read, bytes
            // written between the two could be missed; this way one more empty read follows the
            // moment `done` is seen.
            const bool last = done;
            // Without data this returns 0 when there is no writer and -1 when there is one, and
            // both lead to the wait below. So a 0 is not taken as the end: the writer may not have
            // come yet.
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (last)
                return;
            pollfd p = {fd, POLLIN, 0};
            // The wait is bounded to 5 ms, so that a set `done` is noticed soon even when nothing
            // arrives.
            poll(&p, 1, 5);
        }
    }
    int fd;
    std::atomic<bool> done{false};
    // Belongs to the thread until finish() has joined it, which is why it needs no lock.
    std::string bytes;
    // Must stay the last member: members are initialised in this order, and the thread uses `fd`,
    // `done` and `bytes` as soon as it starts.
    std::thread thread;
};

// Collects what arrives at the other end of a FIFO and compares it with the same run into a
// regular file. The name must still be a FIFO afterwards.
TEST(Output, FifosAreWrittenInPlaceAndKept)
{
    TiffFixture restart = bay(100, 148, 3);
    // Row 7, column 42 is pixel 742, where bay() had put 1 + (742 / 97) % 2 = 2. The 3 is above
    // the highest index bay() uses with 3 colours, and it turns up after seven rows have gone by
    // without it.
    restart.pixels[size_t(7) * 100 + 42] = 3; // past the first black entry: a second pass
    // Tiled input, whose rows are encoded tile by tile.
    TiffFixture tiled = bay();
    // 100 by 148 pixels in tiles of 32 make 4 tiles across and 5 down, the last column and row
    // partly filled.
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
        // A FIFO cannot be rewound for a second pass: the colour count comes
        // from a first reading of the rows, and the chart is the same.
        {0, restart, 0, "", true},
        {0, tiled, 0, "", true},
        {0, tiledrestart, 0, "", true},
        // A TIFF is written with seeks back to its header.
        {1, bay(), 1, "ERROR - out.kap: cannot write the output: Illegal seek\n", false},
    };
    for (const Case& c : cases) {
        const Program& p = programs[c.program];
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), c.input));
        ASSERT_EQ(mkfifo(dir.path("out.kap").c_str(), 0644), 0);
        // Must exist before the program starts, since opening a FIFO for writing waits for a
        // reader.
        FifoReader reader(dir.path("out.kap"));
        const RunResult r = run_program(p.exe, with_output(p, "out.kap"), dir.dir);
        // The program has ended by now, so what it wrote is in the FIFO or already read, and
        // finish() takes the rest.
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
    // These pointers lead into the strings of `words`, which must not change or go away before the
    // spawn below.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child changes folder before it loads the program, so a relative `exe` would be looked up
    // from `cwd`. posix_spawn does not search PATH.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The streams go to /tmp under `tag` and not into `cwd`, which keeps them out of the folder
    // listings the tests compare. Callers remove them.
    posix_spawn_file_actions_addopen(&actions, 1, ("/tmp/" + tag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, ("/tmp/" + tag + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // A failed start is returned as -1. Otherwise the child runs on while this returns, and the
    // caller has to wait for it.
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether a temporary file (a hidden name beside `output`) is in `dir`.
bool temporary_in(const ScratchDir& dir, const std::string& output)
{
    // Tests for a prefix: for out.kap a name such as ".out.kap.x" counts, while "out.kap" and
    // ".out.kap" do not.
    for (const std::string& name : dir.listing()) {
        if (name.rfind("." + output + ".", 0) == 0)
            return true;
    }
    return false;
}

// Whether process `pid` has a file open in `dir` that has no name there (an
// unnamed temporary: "DIR/#INODE (deleted)" in /proc).
bool unnamed_temporary_in(pid_t pid, const ScratchDir& dir)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = opendir(fds.c_str());
    // A process whose descriptors cannot be listed, for instance one that is gone, counts as
    // having no temporary.
    if (listing == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        // The entries are links to the open files. "." and ".." are folders, so their text is
        // empty and does not match.
        const std::string text = link_text(fds + "/" + entry->d_name);
        // The text must start in this folder and end in " (deleted)", which is 10 characters long.
        // The size test keeps the subtraction from wrapping on shorter texts.
        found |= text.rfind(dir.dir + "/", 0) == 0 && text.size() > 10 &&
                 text.compare(text.size() - 10, 10, " (deleted)") == 0;
    }
    closedir(listing);
    return found;
}

// Whether process `pid` is writing a temporary for `output` in `dir`.
bool writing_temporary(pid_t pid, const ScratchDir& dir, const std::string& output)
{
    // Both forms are looked for, because which one a program can use depends on the file system.
    return temporary_in(dir, output) || unnamed_temporary_in(pid, dir);
}

// A chart big enough that a run lasts some milliseconds: noise, 128 colours.
TiffFixture big_bay()
{
    // 2000 by 2960 is 5,920,000 pixels.
    TiffFixture f = bay(2000, 2960, 128);
    // Scatters the indices so that neighbours seldom match, within 1 to 127 and so never 0. Pixel
    // 0 gets 1; for pixel 1 the shift gives 324027, the remainder by 127 is 50, and the index is
    // 51.
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint8_t>(1 + (i * 2654435761u >> 13) % 127);
    return f;
}

// Catches a run in the middle of its writing, sends it a signal, and checks that it died of that
// signal with out.kap unchanged and no other name left. An attempt that was not caught is checked
// for the same bytes and listing.
TEST(Output, SignalsLeaveThePreviousOutputAsItWas)
{
    // No core files from SIGQUIT in the folder.
    const rlimit nocore = {0, 0};
    // The children inherit the limit. It belongs to this whole process, so the old one is kept and
    // put back at the end.
    rlimit oldcore {};
    getrlimit(RLIMIT_CORE, &oldcore);
    setrlimit(RLIMIT_CORE, &nocore);
    ScratchDir dir;
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), big_bay()));
    // The process number keeps two test runs on one machine from sharing the stream files in /tmp.
    const std::string tag = "morvalen-output-test-" + std::to_string(getpid());
    for (const Program& p : programs) {
        // The first run goes to its end and supplies the bytes to compare with. Later runs have
        // the same input, so one that finishes before it is caught leaves these same bytes.
        ASSERT_EQ(run_program(p.exe, with_output(p, "out.kap"), dir.dir).status, 0);
        const std::vector<uint8_t> previous = read_file(dir.path("out.kap"));
        // SIGKILL too: nothing can be removed then, so the temporary has no
        // name until it is complete (where the file system makes such files).
        const int probe = open(dir.dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // Remembers whether this folder can hold a file without a name, which decides below
        // whether SIGKILL may leave anything.
        const bool unnamed_files = probe >= 0;
        if (probe >= 0)
            close(probe);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGKILL}) {
            // The process is stopped while its temporary file is there, then
            // sent the signal; a run that ends before it is seen is tried again.
            bool caught = false;
            bool named = false;
            for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
                const pid_t pid = start(p.exe, with_output(p, "out.kap"), dir.dir, tag);
                ASSERT_GT(pid, 0);
                int status = 0;
                bool ended = false;
                // Polls without a pause, since the temporary lives for milliseconds. waitpid with
                // WNOHANG gives 0 while the child runs and its pid once it has ended; it is then
                // reaped and must not be waited for again.
                while (!ended && !writing_temporary(pid, dir, "out.kap"))
                    ended = waitpid(pid, &status, WNOHANG) == pid;
                if (!ended) {
                    kill(pid, SIGSTOP);
                    // Looks again after the stop: between the first sighting and SIGSTOP the run
                    // may have put its file in place, and then there is nothing left to interrupt.
                    caught = writing_temporary(pid, dir, "out.kap");
                    // Has to be noted while the child still exists, as it tells later whether a
                    // leftover name is to be expected.
                    named = temporary_in(dir, "out.kap");
                    // Sent to a stopped process, the signal stays pending and is met on waking at
                    // SIGCONT; SIGKILL does not wait for that.
                    if (caught)
                        kill(pid, signal);
                    // Sent in either case: a run that was not caught has to go on to its end, or
                    // the wait below would not return.
                    kill(pid, SIGCONT);
                    waitpid(pid, &status, 0);
                }
                if (caught) {
                    // Death by the signal itself is wanted, not an exit status, so a program that
                    // cleans up in a handler still has to end by that signal.
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << p.exe << " " << signal;
                    EXPECT_EQ(read_text("/tmp/" + tag + ".err"), "") << p.exe << " " << signal;
                }
                EXPECT_EQ(read_file(dir.path("out.kap")), previous) << p.exe << " " << signal;
                // The sole case where a leftover is accepted and cleared away for the next
                // attempt. With unnamed files available, a leftover makes the listing check below
                // fail.
                if (signal == SIGKILL && named && !unnamed_files) {
                    // A file system without unnamed files: the named one stays.
                    for (const std::string& name : dir.listing())
                        if (name[0] == '.')
                            unlink(dir.path(name).c_str());
                }
                EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.tif", "out.kap"})) << p.exe << " " << signal;
            }
            // Without this the test would pass when twenty attempts had all missed the moment and
            // no signal had been sent.
            EXPECT_TRUE(caught) << p.exe << " " << signal << ": every run ended before it could be stopped";
        }
    }
    unlink(("/tmp/" + tag + ".out").c_str());
    unlink(("/tmp/" + tag + ".err").c_str());
    setrlimit(RLIMIT_CORE, &oldcore);
}

// Starts two runs with different inputs on one output name. Either result may win, but the file
// must equal one of them in full and no temporary may be left.
TEST(Output, TwoRunsOnOneOutputEachLeaveAWholeFile)
{
    ScratchDir dir;
    TiffFixture other = big_bay();
    // Turns 1 to 127 into 126 to 0, for example 51 into 76. As v = 127 - v has no whole solution,
    // the two inputs differ at every pixel.
    for (uint8_t& v : other.pixels)
        v = static_cast<uint8_t>(127 - v);
    ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), big_bay()));
    ASSERT_TRUE(write_tiff_fixture(dir.path("other.tif"), other));
    const std::string tag = "morvalen-output-test-" + std::to_string(getpid());
    for (const Program& p : programs) {
        // The same program with its first argument, the input, exchanged in a copy.
        Program q = p;
        q.args[0] = "other.tif";
        // Both references remove out.kap again, so round 0 starts without an old file while later
        // rounds replace the one before.
        const std::vector<uint8_t> first = reference_output(p, dir, "out.kap");
        const std::vector<uint8_t> second = reference_output(q, dir, "out.kap");
        for (int round = 0; round < 3; ++round) {
            const pid_t a = start(p.exe, with_output(p, "out.kap"), dir.dir, tag + "-a");
            const pid_t b = start(q.exe, with_output(q, "out.kap"), dir.dir, tag + "-b");
            int sa = 0, sb = 0;
            // Both children are reaped before the file is read. Which one ends first does not
            // matter, since waitpid keeps the status of an ended child.
            waitpid(a, &sa, 0);
            waitpid(b, &sb, 0);
            EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << p.exe;
            EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << p.exe;
            const std::vector<uint8_t> out = read_file(dir.path("out.kap"));
            EXPECT_TRUE(out == first || out == second) << p.exe << ": a mix of the two runs";
            EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.tif", "other.tif", "out.kap"})) << p.exe;
        }
        // Leaves the folder without an output, so the next program does not start from this one's
        // file.
        unlink(dir.path("out.kap").c_str());
    }
    for (const char* end : {"-a.out", "-a.err", "-b.out", "-b.err"})
        unlink(("/tmp/" + tag + end).c_str());
}

// Overwrites in place, so an existing file keeps its mode and owner. The fatal assertion leaves
// just this helper; the calling test goes on.
void write_text(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// A command run as the user nobody (uid and gid 65534), through setpriv.
std::vector<std::string> as_nobody(const Program& p, const std::string& output)
{
    // Clearing the supplementary groups matters because root's groups would otherwise stay and
    // might grant access that nobody lacks.
    std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", p.exe};
    const std::vector<std::string> args = with_output(p, output);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Must agree with the numbers spelled out in as_nobody().
constexpr uid_t nobody = 65534;

// The refusal of an output that cannot be opened, in each program's words.
std::string cannot_open(int program, const std::string& output, const char* reason)
{
    // The chart program puts the reason on a second line after a tab, the palette program on the
    // same line after a colon.
    if (program == 0)
        return "ERROR - Can't open KAP file " + output + "\n\t" + reason + "\n";
    return "ERROR - " + output + ": cannot create the output: " + reason + "\n";
}

// The rule tested is Linux's for protected links: in a sticky folder that others may write to, a
// link is followed if it belongs to the one following it or to the folder's owner. Root following
// nobody's link in root's folder meets neither and is refused; if nobody owns the folder too, it
// is followed.
TEST(Output, LinksInStickyFoldersAreFollowedAsTheSystemWould)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to lay out links of two users";
    // pub/out.kap, a link to charts/real.kap (there, or not yet), in a
    // folder `pub` of mode `mode` owned by `folder`, the link owned by
    // `link`, the program run by `runner`.
    struct Case {
        const char* what;
        mode_t mode;
        uid_t folder, link, runner;
        // Whether charts/real.kap is left out, so that the link names a file not made yet.
        bool dangling;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link, run by root", 01777, 0, nobody, 0, false, false},
        {"another user's dangling link, run by root", 01777, 0, nobody, 0, true, false},
        {"root's own link", 01777, 0, 0, 0, false, true},
        {"root's own dangling link", 01777, 0, 0, 0, true, true},
        {"the folder owner's link, run by root", 01777, nobody, nobody, 0, false, true},
        {"a user's own link, in root's folder", 01777, 0, nobody, nobody, false, true},
        {"another user's link in a folder that is not sticky", 0777, 0, nobody, 0, false, true},
    };
    for (int program = 0; program < 2; ++program) {
        const Program& p = programs[program];
        ScratchDir refdir;
        ASSERT_TRUE(write_tiff_fixture(refdir.path("in.tif"), bay()));
        // One reference per program is enough, since the input and the name given do not vary in a
        // way these cases compare.
        const std::vector<uint8_t> want = reference_output(p, refdir, "out.kap");
        for (const Case& c : cases) {
            ScratchDir dir;
            // Lets nobody pass through the scratch folder to reach the input, pub and charts.
            chmod(dir.dir.c_str(), 0755);
            ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), bay()));
            ASSERT_EQ(mkdir(dir.path("charts").c_str(), 0777), 0);
            // mkdir's mode is cut by the umask, so it is set again. Nobody needs write access
            // here, because a new file for real.kap is made in this folder.
            chmod(dir.path("charts").c_str(), 0777);
            if (!c.dangling) {
                write_text(dir.path("charts/real.kap"), "old");
                // Writable for everyone, so that a refusal can come from the link alone and not
                // from the file behind it.
                chmod(dir.path("charts/real.kap").c_str(), 0666);
            }
            ASSERT_EQ(mkdir(dir.path("pub").c_str(), 0700), 0);
            // As for charts, chmod gives the exact mode, here with the sticky bit where the case
            // has one.
            chmod(dir.path("pub").c_str(), c.mode);
            ASSERT_EQ(chown(dir.path("pub").c_str(), c.folder, c.folder), 0);
            // The target counts from pub, where the link lies. The program runs one folder up,
            // where the same text would lead out of the scratch folder.
            ASSERT_EQ(symlink("../charts/real.kap", dir.path("pub/out.kap").c_str()), 0);
            // lchown changes the link's own owner. chown would follow the link and change
            // real.kap, or fail where that is missing.
            ASSERT_EQ(lchown(dir.path("pub/out.kap").c_str(), c.link, c.link), 0);
            const RunResult r = c.runner == 0 ? run_program(p.exe, with_output(p, "pub/out.kap"), dir.dir)
                                              : run_program("setpriv", as_nobody(p, "pub/out.kap"), dir.dir);
            const std::string what = std::string(p.exe) + ", " + c.what;
            if (c.followed) {
                EXPECT_EQ(r.status, 0) << what << ": " << r.err;
                EXPECT_EQ(r.err, "") << what;
                EXPECT_EQ(read_file(dir.path("charts/real.kap")), want) << what;
            } else {
                EXPECT_EQ(r.status, 1) << what;
                EXPECT_EQ(r.err, cannot_open(program, "pub/out.kap", "Permission denied")) << what;
                // A refused run must neither create the file a dangling link names nor touch an
                // existing one.
                EXPECT_EQ(kind_of(dir.path("charts/real.kap")), c.dangling ? "missing" : "file") << what;
                if (!c.dangling) {
                    EXPECT_EQ(read_text(dir.path("charts/real.kap")), "old") << what;
                }
            }
            EXPECT_EQ(link_text(dir.path("pub/out.kap")), "../charts/real.kap") << what;
            EXPECT_EQ(dir.listing(), (std::vector<std::string>{"charts", "in.tif", "pub"})) << what;
        }
    }
}

// The folder allows a new file to be renamed over out.kap, but the file itself is read-only. The
// programs have to refuse on the file's own permission, which a bare rename would not consult.
TEST(Output, OutputsTheCallerCouldNotWriteAreRefused)
{
    // Run by nobody when the tests run as root, who may write any file.
    const bool root = geteuid() == 0;
    for (int program = 0; program < 2; ++program) {
        const Program& p = programs[program];
        ScratchDir dir;
        // Open to everyone, so that nobody could create and rename files here and the folder is
        // not the cause of the refusal.
        chmod(dir.dir.c_str(), 0777);
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), bay()));
        write_text(dir.path("out.kap"), "old");
        chmod(dir.path("out.kap").c_str(), 0444);
        if (root) {
            // Owned by the user who runs the program: even the owner is denied by mode 0444.
            ASSERT_EQ(chown(dir.path("out.kap").c_str(), nobody, nobody), 0);
        }
        const RunResult r = root ? run_program("setpriv", as_nobody(p, "out.kap"), dir.dir)
                                 : run_program(p.exe, with_output(p, "out.kap"), dir.dir);
        EXPECT_EQ(r.status, 1) << p.exe;
        EXPECT_EQ(r.err, cannot_open(program, "out.kap", "Permission denied")) << p.exe;
        EXPECT_EQ(read_text(dir.path("out.kap")), "old") << p.exe;
        EXPECT_EQ(mode_of(dir.path("out.kap")), 0444u) << p.exe;
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.tif", "out.kap"})) << p.exe;
    }
}

// Each case is a name that cannot become a regular file. Both programs must report the system's
// reason and leave the folder as it was.
TEST(Output, NamesThatLeadToNoFileAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> before;
        std::string output;
        const char* reason; // morvalen-palette's
    };
    const Case cases[] = {
        {"a loop of links",
         [](const ScratchDir& d) {
             // The two links name each other, so following them never reaches a file.
             symlink("b.kap", d.path("a.kap").c_str());
             symlink("a.kap", d.path("b.kap").c_str());
         },
         "a.kap", "Too many levels of symbolic links"},
        {"a link to a folder",
         [](const ScratchDir& d) {
             mkdir(d.path("charts").c_str(), 0755);
             symlink("charts", d.path("a.kap").c_str());
         },
         "a.kap", "Is a directory"},
        {"a dangling link into no folder", [](const ScratchDir& d) { symlink("none/x.kap", d.path("a.kap").c_str()); },
         "a.kap", "No such file or directory"},
        {"a file taken for a folder", [](const ScratchDir& d) { write_text(d.path("a.kap"), "old"); }, "a.kap/x.kap",
         "Not a directory"},
        {"a name ending in a slash", [](const ScratchDir&) {}, "new/", "Is a directory"},
    };
    for (int program = 0; program < 2; ++program) {
        const Program& p = programs[program];
        for (const Case& c : cases) {
            ScratchDir dir;
            ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), bay()));
            c.before(dir);
            // Listed after the case has laid out its names, so an equal listing later shows that
            // the run added and removed none of them.
            const std::vector<std::string> listing = dir.listing();
            const RunResult r = run_program(p.exe, with_output(p, c.output), dir.dir);
            EXPECT_EQ(r.status, 1) << p.exe << ", " << c.what;
            // Both programs are held to the same reason, each in its own form of the message.
            EXPECT_EQ(r.err, cannot_open(program, c.output, c.reason)) << p.exe << ", " << c.what;
            EXPECT_EQ(dir.listing(), listing) << p.exe << ", " << c.what;
        }
    }
}

// The length comes from getxattr, because a value may hold zero bytes, as an ACL does. A missing
// attribute, or one over 256 bytes, gives an empty string.
std::string attribute_of(const std::string& path, const char* name)
{
    char value[256];
    const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<size_t>(n));
}

// Gives an old output a user attribute and, where possible, an ACL, then checks that the file
// replacing it has the same ones.
TEST(Output, ExtendedAttributesAndTheAclOfAReplacedOutputAreKept)
{
    // An ACL as the system stores it: the file's owner, group and others,
    // user 65534 with read and write, and the mask.
    const auto entry = [](uint16_t tag, uint16_t perm, uint32_t id) {
        // Eight bytes, lowest byte first: two of tag, two of permissions, four of id. entry(0x02,
        // 6, 65534) gives 02 00 06 00 FE FF 00 00.
        std::string e(8, '\0');
        const uint8_t bytes[8] = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(perm), uint8_t(perm >> 8),
                                  uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
        std::memcpy(e.data(), bytes, 8);
        return e;
    };
    // The length 4 is needed because the header contains zero bytes, at which a plain literal
    // would end. The whole is 4 + 5 * 8 = 44 bytes. The system wants the entries in this order of
    // tags; those that name no user or group carry UINT32_MAX as id.
    const std::string acl = std::string("\x02\0\0\0", 4) + entry(0x01, 6, UINT32_MAX) + entry(0x02, 6, nobody) +
                            entry(0x04, 4, UINT32_MAX) + entry(0x10, 6, UINT32_MAX) + entry(0x20, 4, UINT32_MAX);
    for (const Program& p : programs) {
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), bay()));
        write_text(dir.path("out.kap"), "old");
        const std::string out = dir.path("out.kap");
        if (setxattr(out.c_str(), "user.morvalen.source", "survey 12", 9, 0) != 0)
            GTEST_SKIP() << "the file system keeps no user attributes: " << std::strerror(errno);
        // ACLs are optional: where the file system refuses them, the user attribute and the mode
        // are still checked.
        const bool acls = setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
        // Read after the ACL is set, because that rewrites the mode: the mask takes the place of
        // the group bits, so owner 6, mask 6 and others 4 show as 0664.
        const mode_t mode = mode_of(out);
        const RunResult r = run_program(p.exe, with_output(p, "out.kap"), dir.dir);
        EXPECT_EQ(r.status, 0) << p.exe << ": " << r.err;
        // Shows that the output was really replaced; otherwise the old file's attributes would
        // pass the checks below by themselves.
        EXPECT_NE(read_text(out), "old") << p.exe;
        EXPECT_EQ(attribute_of(out, "user.morvalen.source"), "survey 12") << p.exe;
        if (acls) {
            EXPECT_EQ(attribute_of(out, "system.posix_acl_access"), acl) << p.exe;
        }
        EXPECT_EQ(mode_of(out), mode) << p.exe;
    }
}

// Runs `script` in /bin/sh in `dir`, "$@" the program's command line with
// `output` as its output.
RunResult run_shell(const std::string& script, const Program& p, const std::string& output, const ScratchDir& dir)
{
    // "sh" fills $0, so "$@" in the script is the program with its arguments.
    std::vector<std::string> args = {"-c", script, "sh", p.exe};
    const std::vector<std::string> more = with_output(p, output);
    args.insert(args.end(), more.begin(), more.end());
    return run_program("/bin/sh", args, dir.dir);
}

// Lets a shell open `log` in different ways as standard output and checks that the earlier line
// survives in front of the chart. The exception is a file opened at its start, which must hold the
// chart alone afterwards.
TEST(Output, StandardOutputIsWrittenWhereItIsNeverEmptied)
{
    TiffFixture restart = bay(100, 148, 3);
    restart.pixels[size_t(7) * 100 + 42] = 3; // past the first black entry: a second pass
    // The last corner is -3 where bay()'s proportions suit -4, so the program refuses the corners.
    const Program refused = {MORVALEN_EXE, {"in.tif", "48", "-5", "47", "-3"}};
    struct Case {
        const char* what;
        Program p;
        TiffFixture input;
        const char* script;
        int status;
        bool chart; // the chart follows what was there; else that stays alone
        std::string err; // for a refusal, empty for the reference run's
        bool whole = false; // the chart is all the file holds after it
    };
    // `1<>` opens the log at its start without emptying it, so the chart overwrites the line and
    // the 100000 zero bytes must not remain behind it. In the pipe case the status travels through
    // a file, as a pipeline returns that of cat. `read` on descriptor 3 moves the position it
    // shares with the program past the first line.
    const Case cases[] = {
        {"appended", programs[0], bay(), "\"$@\" >> log", 0, true, ""},
        {"appended, a second pass", programs[0], restart, "\"$@\" >> log", 0, true, ""},
        {"refused corners, appended", refused, bay(), "\"$@\" >> log", 1, false, ""},
        {"a pipe, a second pass", programs[0], restart, "{ \"$@\"; echo $? > status; } | cat >> log; exit $(cat status)",
         0, true, ""},
        {"over a longer file from its start", programs[0], bay(),
         "head -c 100000 /dev/zero >> log; \"$@\" 1<> log", 0, true, "", true},
        {"a TIFF appended", programs[1], bay(), "\"$@\" >> log", 1, false,
         "ERROR - /dev/stdout: cannot write the output: Illegal seek\n"},
        {"a TIFF into a file past its start", programs[1], bay(), "exec 3<> log; read -r line <&3; \"$@\" >&3", 1, false,
         "ERROR - /dev/stdout: cannot write the output: Illegal seek\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), c.input));
        const std::string before = "a log of earlier runs\n";
        write_text(dir.path("log"), before);
        ScratchDir refdir;
        ASSERT_TRUE(write_tiff_fixture(refdir.path("in.tif"), c.input));
        // The same run into a new file of its own, the chart named as here.
        const RunResult ref = run_program(c.p.exe, with_output(c.p, "/dev/stdout"), refdir.dir);
        const std::string chart = ref.out;
        const RunResult r = run_shell(c.script, c.p, "/dev/stdout", dir);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        // An empty `err` stands for whatever the reference run said, which covers the refusal's
        // text without spelling it out here.
        EXPECT_EQ(r.err, c.err.empty() ? ref.err : c.err) << c.what;
        const std::string log = read_text(dir.path("log"));
        if (c.chart) {
            // An empty reference would let the comparison below pass without a chart having been
            // written.
            EXPECT_FALSE(chart.empty()) << c.what;
            // An exact match also rules out a first pass left in front of the second one, and a
            // second pass that went back over the earlier line.
            EXPECT_TRUE(log == (c.whole ? chart : before + chart)) << c.what << ": " << log.size() << " bytes, " << chart.size()
                                               << " in the chart";
        } else {
            EXPECT_EQ(log, before) << c.what;
        }
    }
}

// Runs `p` under strace with the given -e rules (fault injection), its
// trace of open, fsync and close calls written to `trace` in `dir`.
RunResult run_traced(const Program& p, const ScratchDir& dir, const std::vector<std::string>& rules)
{
    // The leak checker of a sanitized build cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Put last so that it prevails over an earlier setting of the same option in the inherited
    // value.
    const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    // The trace must include the calls whose numbers call_number() looks up, openat, close and
    // access, and the fsync calls that output_fd reads.
    std::vector<std::string> args = {"-qq", "-o", "trace", "-E", "ASAN_OPTIONS=" + options,
                                     "-e", "trace=openat,fsync,close,linkat,renameat,renameat2,access"};
    for (const std::string& rule : rules) {
        args.push_back("-e");
        args.push_back(rule);
    }
    args.push_back(p.exe);
    const std::vector<std::string> more = with_output(p, "out.kap");
    args.insert(args.end(), more.begin(), more.end());
    return run_program("strace", args, dir.dir);
}

// The number of the call to `call` in `trace`, from 1, whose line holds
// `text` after the call's own name, and that comes after the line holding
// `after` (from the start, when empty); 0 for none.
int call_number(const std::string& trace, const std::string& call, const std::string& text,
                const std::string& after = "")
{
    // Calls before `after` are counted though they cannot match, because strace counts from the
    // start of the run. With close(3), fsync(5), close(5), asking for close with "(5)" after
    // "fsync(5)" gives 2.
    bool seen = after.empty();
    int number = 0;
    size_t at = 0;
    while (at < trace.size()) {
        // The last line may lack its newline; find then gives npos and the smaller value, the
        // size, ends the loop.
        const size_t end = std::min(trace.find('\n', at), trace.size());
        const std::string line = trace.substr(at, end - at);
        at = end + 1;
        if (!seen) {
            // The line holding `after` is itself not a candidate, but it is counted if it is a
            // call of the wanted name.
            seen = line.find(after) != std::string::npos;
            if (line.rfind(call + "(", 0) == 0)
                ++number;
            continue;
        }
        if (line.rfind(call + "(", 0) != 0)
            continue;
        ++number;
        // The search starts behind the call's name, at its opening bracket, so `text` cannot match
        // within the name.
        if (line.find(text, call.size()) != std::string::npos)
            return number;
    }
    return 0;
}

// Each case runs twice: once traced to learn which call to spoil, once with that call failing. A
// failure before the rename must leave "old" in place; one after it leaves the new file and earns
// a warning.
TEST(Output, TheSystemFailingAtTheEndCommitsNothingOrSaysTheTruth)
{
    // strace may be absent or forbidden to trace, so a run on `true` is tried first.
    if (run_program("strace", {"-qq", "-o", "/dev/null", "true"}).status != 0)
        GTEST_SKIP() << "no strace that can trace here";
    const std::string eio = "Input/output error";
    // Expected with status 0: the new file is already in place when the folder is synced, so
    // reporting a failure would be untrue.
    const std::string written = "WARNING - out.kap is written, but its folder could not be synced (" + eio +
                                "): it may not survive a crash\n";
    struct Case {
        const char* what;
        int program;
        // The rule, made from a trace of a run without it.
        std::function<std::string(const std::string& trace)> rule;
        int status;
        std::string err;
    };
    // The output's descriptor: the one first synced.
    const auto output_fd = [](const std::string& trace) {
        // Takes what stands between the brackets: from "fsync(5) = 0" comes "5", the 6 being the
        // length of "fsync(". The "?" for a trace without a sync matches no descriptor.
        const size_t at = trace.find("fsync(");
        return at == std::string::npos ? std::string("?") : trace.substr(at + 6, trace.find(')', at) - at - 6);
    };
    // Fails the access call that looks at /proc/self/fd, so the program finds no way to name an
    // unnamed file.
    const auto no_proc = [](const std::string& trace) {
        return "inject=access:error=ENOENT:when=" + std::to_string(call_number(trace, "access", "/proc/self/fd"));
    };
    // The sync cases rest on the order of calls: the first fsync is the output's, the second its
    // folder's. The linkat and rename rules give no number, so those calls fail whenever they are
    // made.
    const Case cases[] = {
        {"the chart's sync", 0, [](const std::string&) { return "inject=fsync:error=EIO:when=1"; }, 1,
         "ERROR - Can't write KAP file out.kap: " + eio + "\n"},
        {"the image's sync", 1, [](const std::string&) { return "inject=fsync:error=EIO:when=1"; }, 1,
         "ERROR - out.kap: cannot write the output\n"},
        {"the folder's sync", 0, [](const std::string&) { return "inject=fsync:error=EIO:when=2"; }, 0, written},
        {"the folder's sync", 1, [](const std::string&) { return "inject=fsync:error=EIO:when=2"; }, 0, written},
        {"the chart's close", 0,
         [&](const std::string& trace) {
             // Descriptor numbers are used again after a close, so an earlier close of the same
             // number may be another file. The one meant comes after that descriptor's sync.
             const std::string fd = output_fd(trace);
             return "inject=close:error=EIO:when=" +
                    std::to_string(call_number(trace, "close", "(" + fd + ")", "fsync(" + fd + ")"));
         },
         1, "ERROR - Can't write KAP file out.kap: " + eio + "\n"},
        {"naming the temporary", 0, [](const std::string&) { return "inject=linkat:error=EIO"; }, 1,
         "ERROR - Can't write KAP file out.kap: " + eio + "\n"},
        {"naming the temporary", 1, [](const std::string&) { return "inject=linkat:error=EIO"; }, 1,
         "ERROR - out.kap: cannot create the output: " + eio + "\n"},
        {"the rename", 0, [](const std::string&) { return "inject=renameat,renameat2:error=EIO"; }, 1,
         "ERROR - Can't write KAP file out.kap: " + eio + "\n"},
        // A file system without unnamed files: a named temporary instead.
        {"no unnamed file", 0,
         [](const std::string& trace) {
             // Just the open with O_TMPFILE fails, by its number; failing others would stop the
             // program from reading its input.
             return "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(call_number(trace, "openat", "O_TMPFILE"));
         },
         0, ""},
        {"no unnamed file", 1,
         [](const std::string& trace) {
             return "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(call_number(trace, "openat", "O_TMPFILE"));
         },
         0, ""},
        // No /proc to give an unnamed file its name by: a named temporary too.
        {"no /proc", 0, no_proc, 0, ""},
        {"no /proc", 1, no_proc, 0, ""},
    };
    for (const Case& c : cases) {
        const Program& p = programs[c.program];
        ScratchDir dir;
        ASSERT_TRUE(write_tiff_fixture(dir.path("in.tif"), bay()));
        const std::vector<uint8_t> want = reference_output(p, dir, "out.kap");
        write_text(dir.path("out.kap"), "old");
        // The old file is there for this run as for the next, so that both make the same calls and
        // the numbers found here hold.
        ASSERT_EQ(run_traced(p, dir, {}).status, 0);
        // Read before the next run, which overwrites `trace`.
        const std::string rule = c.rule(read_text(dir.path("trace")));
        // The traced run succeeded and replaced "old" with its output, so it is put back.
        write_text(dir.path("out.kap"), "old");
        const RunResult r = run_traced(p, dir, {rule});
        const std::string what = std::string(p.exe) + ", " + c.what + " (" + rule + ")";
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << what;
        if (c.status == 0) {
            EXPECT_EQ(read_file(dir.path("out.kap")), want) << what;
        } else {
            EXPECT_EQ(read_text(dir.path("out.kap")), "old") << what;
        }
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.tif", "out.kap", "trace"})) << what;
        if (std::string(c.what) == "no unnamed file" || std::string(c.what) == "no /proc") {
            // The result alone would not show that the fallback was taken, so the trace must
            // mention a temporary with a name.
            EXPECT_NE(read_text(dir.path("trace")).find("\".out.kap."), std::string::npos) << what << ": named";
        }
    }
}

// Holds three outputs open at once and ends each in another way: committed, discarded, and removed
// by the general clean-up. What happens to one must not touch the other two.
TEST(Output, SeveralOutputsPendingAtOnceEachGoTheirOwnWay)
{
    ScratchDir dir;
    write_text(dir.path("b.kap"), "old");
    OutputFile outputs[3];
    const char* names[3] = {"a.kap", "b.kap", "c.kap"};
    for (int i = 0; i < 3; ++i) {
        const OutputOpening opening = open_further_output_file(outputs[i], dir.path(names[i]), -1);
        ASSERT_EQ(opening.refusal, OutputRefusal::none) << names[i] << ": " << std::strerror(opening.error);
        // Writes the first letter of the name, so that a mix-up between the outputs would show in
        // their contents.
        ASSERT_EQ(write(outputs[i].fd, names[i], 1), 1);
    }
    EXPECT_EQ(commit_output_file(outputs[0]), 0);
    discard_output_file(outputs[1]);
    EXPECT_EQ(read_text(dir.path("a.kap")), "a");
    // Discarding keeps the old b.kap, not merely an absence of the new one.
    EXPECT_EQ(read_text(dir.path("b.kap")), "old");
    // A failure's clean-up takes the one still pending.
    remove_pending_output();
    // With its temporary removed and its descriptor marked -1, a commit of this output has to
    // return an error and must not make c.kap, as the listing confirms.
    close(outputs[2].fd);
    outputs[2].fd = -1;
    EXPECT_NE(commit_output_file(outputs[2]), 0);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"a.kap", "b.kap"}));
}

} // namespace
