// The whole program and its files: a template that is not there is said in a box and never
// made, IMAGE.CAS is replaced whole or left as it was (a full disk, an ending at any moment, a
// symbolic link or another user's games with one), never written into anything but a regular
// file, and two copies converting in one folder at once leave one picture's cassette.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/converter_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text of the error box for `message` after step `step`.
std::string box_text(int step, const std::string& message) {
    return "Line: " + std::to_string(step) + " (in main module)\n" + message + "\nContinue?";
}

// The entries of `folder` (names only), in order.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct missing_template_case {
    std::string name;
    std::function<void(const fs::path& folder)> make;  // puts what stands for the template in place
    int error;
    std::string message;
};

void PrintTo(const missing_template_case& c, std::ostream* out) { *out << c.name; }

const missing_template_case missing_templates[] = {
    {"only the executable copied",
     [](const fs::path& folder) {
         fs::remove(folder / "KESTRIL.RAN");
         fs::remove(folder / "KESTRIL.PNG");
     },
     53, "File not found"},
    {"an empty template", [](const fs::path& folder) { write_whole_file(folder / "KESTRIL.RAN", ""); }, 53,
     "File not found"},
    {"a dangling link",
     [](const fs::path& folder) {
         fs::remove(folder / "KESTRIL.RAN");
         fs::create_symlink(folder / "gone.ran", folder / "KESTRIL.RAN");
     },
     53, "File not found"},
    {"a FIFO",
     [](const fs::path& folder) {
         fs::remove(folder / "KESTRIL.RAN");
         ASSERT_EQ(mkfifo((folder / "KESTRIL.RAN").c_str(), 0600), 0);
     },
     70, "Permission denied"},
    {"a device",
     [](const fs::path& folder) {
         fs::remove(folder / "KESTRIL.RAN");
         fs::create_symlink("/dev/zero", folder / "KESTRIL.RAN");
     },
     70, "Permission denied"},
};

class MissingTemplate : public ConverterRun, public testing::WithParamInterface<missing_template_case> {};

// No ends the program at the box: nothing is made in the template's place and no cassette is
// written.
TEST_P(MissingTemplate, IsSaidInABoxAtTheStepThatOpensIt) {
    const missing_template_case& c = GetParam();
    picture_of(every_pattern).save_png(program.path() / "drawing.png");
    c.make(program.path());
    const std::vector<std::string> before = entries(program.path());
    start({"drawing.png"});

    const Window box = window_titled(x, "Unhandled Error #" + std::to_string(c.error) + " - morvane");
    ASSERT_NE(box, 0u);
    EXPECT_TRUE(box_shows(x, box, box_text(149, c.message)));
    ASSERT_TRUE(type_keys(box, "n"));
    EXPECT_EQ(morvane->wait_for_exit(30s), 0);
    EXPECT_EQ(entries(program.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Templates, MissingTemplate, testing::ValuesIn(missing_templates),
                         [](const testing::TestParamInfo<missing_template_case>& info) {
                             std::string name;
                             for (const char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

class ConverterCassetteFile : public ConverterRun {
  protected:
    // Waits for the box of `error` after `step` and answers No, which ends the program.
    void answer_no_to_box(int error, int step, const std::string& message) {
        const Window box = window_titled(x, "Unhandled Error #" + std::to_string(error) + " - morvane");
        ASSERT_NE(box, 0u);
        EXPECT_TRUE(box_shows(x, box, box_text(step, message)));
        ASSERT_TRUE(type_keys(box, "n"));
        EXPECT_EQ(morvane->wait_for_exit(30s), 0);
    }

    // Converts drawing.png on the command line, and expects a regular IMAGE.CAS with its cassette.
    void convert_over_a_link() {
        start({"drawing.png"});
        EXPECT_EQ(morvane->wait_for_exit(60s), 0);
        // Not read otherwise: a link left to a FIFO would hold the read up.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(program.path() / "IMAGE.CAS")));
        EXPECT_EQ(program.cassette(), expected_cassette(every_pattern));
    }
};

// Yes goes on with nothing read: the length and the read of file 1 fail as well, and the
// cassette comes out empty, but only after the boxes have said why.
TEST_F(ConverterCassetteFile, YesToAMissingTemplateGoesOnThroughTheBoxesOfTheRead) {
    fs::remove(program.path() / "KESTRIL.RAN");
    picture_of(every_pattern).save_png(program.path() / "drawing.png");
    destruction_watch boxes_gone(x);
    start({"drawing.png"});
    const std::pair<int, std::string> boxes[] = {{53, box_text(149, "File not found")},
                                                 {52, box_text(150, "Bad file name or number")},
                                                 {52, box_text(151, "Bad file name or number")}};
    for (const auto& [error, text] : boxes) {
        SCOPED_TRACE(text);
        const std::string title = "Unhandled Error #" + std::to_string(error) + " - morvane";
        const Window box = window_titled(x, title);
        ASSERT_NE(box, 0u);
        ASSERT_TRUE(box_shows(x, box, text));
        ASSERT_TRUE(type_keys(box, "Return"));
        ASSERT_TRUE(eventually([&] { return boxes_gone.gone(box); }));
    }
    EXPECT_EQ(morvane->wait_for_exit(30s), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(program.path() / "KESTRIL.RAN")));
    EXPECT_EQ(program.cassette(), "");
}

TEST_F(ConverterCassetteFile, ALinkNamedImageCasIsReplacedAndItsTargetLeftAlone) {
    fs::create_directory(program.path() / "elsewhere");
    const fs::path target = program.path() / "elsewhere" / "kept.cas";
    write_whole_file(target, "a file of the user's own");
    fs::create_symlink(target, program.path() / "IMAGE.CAS");
    picture_of(every_pattern).save_png(program.path() / "drawing.png");
    start({"drawing.png"});
    EXPECT_EQ(morvane->wait_for_exit(60s), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(program.path() / "IMAGE.CAS")));
    EXPECT_EQ(program.cassette(), expected_cassette(every_pattern));
    EXPECT_EQ(read_whole_file(target), "a file of the user's own");
    EXPECT_EQ(entries(program.path() / "elsewhere"), std::vector<std::string>{"kept.cas"});
}

// A small tmpfs mounted on `folder` while it lives; mounted() is false where the test may not
// mount (not root), and why() says so.
class small_disk {
  public:
    small_disk(const fs::path& folder, uintmax_t bytes) : folder_(folder) {
        const std::string size = "size=" + std::to_string(bytes);
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) why_ = std::strerror(errno);
    }
    ~small_disk() {
        if (mounted()) umount2(folder_.c_str(), MNT_DETACH);
    }
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;

    bool mounted() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // Fills the disk with the file `name` and then frees `spare` bytes of it again.
    void fill_but(const fs::path& name, off_t spare) const {
        const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        const std::string chunk(65536, 'f');
        off_t size = 0;
        for (ssize_t put; (put = write(file, chunk.data(), chunk.size())) > 0;) size += put;
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(ftruncate(file, std::max<off_t>(size - spare, 0)), 0);
        close(file);
    }

  private:
    fs::path folder_;
    std::string why_;
};

// On a full disk the new cassette cannot be written: the write's box comes as before, and the
// cassette of an earlier conversion survives byte for byte, with nothing left beside it.
TEST_F(ConverterCassetteFile, AFullDiskLeavesTheEarlierCassetteWhole) {
    const small_disk disk(program.path(), fs::file_size(fs::path(MORVANE_BINARY_DIR) / "morvane") + (2 << 20));
    if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted here (mounting needs root): " << disk.why();
    program.install();
    const std::string earlier = expected_cassette(every_pattern);
    write_whole_file(program.path() / "IMAGE.CAS", earlier);
    // A larger template: the head and the rows as before, then 100000 bytes more.
    write_whole_file(program.path() / "KESTRIL.RAN", every_marker_once + std::string(100000, 'P'));
    picture_of(every_pattern).save_png(program.path() / "drawing.png");
    disk.fill_but(program.path() / "filler", 16384);
    const std::vector<std::string> before = entries(program.path());
    start({"drawing.png"});
    answer_no_to_box(75, 158, "Path/File access error");
    EXPECT_EQ(program.cassette(), earlier);
    EXPECT_EQ(entries(program.path()), before);
}

// The events of a folder's entries, from the moment it is made.
class folder_watch {
  public:
    explicit folder_watch(const fs::path& folder) : descriptor_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        inotify_add_watch(descriptor_, folder.c_str(), IN_ALL_EVENTS);
    }
    ~folder_watch() { close(descriptor_); }
    folder_watch(const folder_watch&) = delete;
    folder_watch& operator=(const folder_watch&) = delete;

    // True once anything has happened to the entry `name`, within `limit`.
    bool wait_for(const std::string& name, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            alignas(inotify_event) char events[4096];
            const ssize_t got = read(descriptor_, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && name == event->name) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            pollfd ready{descriptor_, POLLIN, 0};
            poll(&ready, 1, 10);
        }
        return false;
    }

  private:
    int descriptor_;
};

// A template whose passes take a while: the markers, then 4 MB that no pass changes.
const std::string long_tail(4 << 20, 'P');

struct ending_case {
    std::string name;
    std::function<void(pid_t program, Display* x)> end;  // ends the running program
    int exit_code;
};

void PrintTo(const ending_case& c, std::ostream* out) { *out << c.name; }

class EndingWhileWriting : public ConverterRun, public testing::WithParamInterface<ending_case> {};

// Ended the moment the passes first touch IMAGE.CAS, or a little later, 20 times: the folder
// holds the earlier cassette byte for byte or the finished one, and nothing beside; some
// endings must come while the passes run, or the test shows nothing.
TEST_P(EndingWhileWriting, LeavesTheEarlierCassetteOrTheFinishedOne) {
    const ending_case& c = GetParam();
    write_whole_file(program.path() / "KESTRIL.RAN", every_marker_once + long_tail);
    picture_of(every_pattern).save_png(program.path() / "drawing.png");
    const std::string earlier = "an earlier cassette";
    const std::string finished = expected_cassette(every_pattern) + long_tail;
    int inside = 0;
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_whole_file(program.path() / "IMAGE.CAS", earlier);
        const std::vector<std::string> before = entries(program.path());
        folder_watch watch(program.path());
        start({"drawing.png"});
        morvane->expect_exit_code(c.exit_code);
        ASSERT_TRUE(watch.wait_for("IMAGE.CAS", 30s));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 10));
        c.end(morvane->pid(), x);
        EXPECT_EQ(morvane->wait_for_exit(30s), c.exit_code);
        morvane.reset();
        const std::string cassette = program.cassette();
        EXPECT_TRUE(cassette == earlier || cassette == finished) << cassette.substr(0, 80);
        inside += cassette == earlier;
        EXPECT_EQ(entries(program.path()), before);
    }
    EXPECT_GT(inside, 0);
}

const ending_case endings[] = {
    {"SIGTERM", [](pid_t program, Display*) { kill(program, SIGTERM); }, -SIGTERM},
    {"the close box", [](pid_t, Display* x) { send_close_box(x, window_titled(x, "Untitled")); }, 0},
};

INSTANTIATE_TEST_SUITE_P(Endings, EndingWhileWriting, testing::ValuesIn(endings),
                         [](const testing::TestParamInfo<ending_case>& info) {
                             return info.param.name == "SIGTERM" ? std::string("SIGTERM") : std::string("CloseBox");
                         });

// Whatever a link named IMAGE.CAS points at is never created, read or written: a dangling
// link's target does not appear, a FIFO's reader gets nothing, and a set-user-ID file stays as
// it was while the new cassette takes none of its bits.
TEST_F(ConverterCassetteFile, ALinkNamedImageCasNeverReachesItsTarget) {
    const fs::path elsewhere = program.path() / "elsewhere";
    fs::create_directory(elsewhere);
    picture_of(every_pattern).save_png(program.path() / "drawing.png");
    const fs::path cassette = program.path() / "IMAGE.CAS";
    {
        SCOPED_TRACE("dangling");
        fs::create_symlink(elsewhere / "missing.cas", cassette);
        convert_over_a_link();
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    {
        SCOPED_TRACE("to a FIFO with a reader");
        ASSERT_EQ(mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
        const int reader = open((elsewhere / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        fs::remove(cassette);
        fs::create_symlink(elsewhere / "fifo", cassette);
        convert_over_a_link();
        char byte = 0;
        EXPECT_LE(read(reader, &byte, 1), 0);
        close(reader);
    }
    if (getuid() != 0) GTEST_SKIP() << "the set-user-ID case needs root, as the file is root's";
    SCOPED_TRACE("to a set-user-ID file of root's");
    const fs::path tool = elsewhere / "tool";
    write_whole_file(tool, "root's own tool");
    ASSERT_EQ(chmod(tool.c_str(), 04755), 0);
    fs::remove(cassette);
    fs::create_symlink(tool, cassette);
    convert_over_a_link();
    struct stat status {};
    ASSERT_EQ(stat(tool.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 04755u);
    EXPECT_EQ(read_whole_file(tool), "root's own tool");
    ASSERT_EQ(stat(cassette.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 06000, 0u);
}

// A FIFO named IMAGE.CAS is refused at its open as the template would be, and its reader gets
// nothing.
TEST_F(ConverterCassetteFile, AFifoNamedImageCasIsRefusedAtItsOpen) {
    const fs::path fifo = program.path() / "IMAGE.CAS";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    picture_of(every_pattern).save_png(program.path() / "drawing.png");
    start({"drawing.png"});
    answer_no_to_box(70, 157, "Permission denied");
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

// Another user exchanges IMAGE.CAS with a link to the program's user's private file, again and
// again, while the program converts in that user's folder, where it may add no file: the
// private file never changes, and its bytes reach no file the program writes.
TEST_F(ConverterCassetteFile, ALinkExchangedInDuringTheConversionNeverReachesItsTarget) {
    if (getuid() != 0) GTEST_SKIP() << "the other user's part needs root";
    const uid_t user = unprivileged_user();
    const temporary_folder private_folder("morvane-private");
    const fs::path secret = private_folder.path() / "secret";
    const std::string secret_bytes = "the user's private bytes";
    write_whole_file(secret, secret_bytes);
    ASSERT_EQ(chown(private_folder.path().c_str(), user, user), 0);
    ASSERT_EQ(chown(secret.c_str(), user, user), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    fs::permissions(program.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    picture_of(every_pattern).save_png(program.path() / "drawing.png");
    fs::permissions(program.path() / "drawing.png", fs::perms::others_read, fs::perm_options::add);
    const int folder = open(program.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(program.path() / "IMAGE.CAS");
        fs::remove(program.path() / "swap");
        write_whole_file(program.path() / "IMAGE.CAS", "an earlier cassette");
        ASSERT_EQ(chown((program.path() / "IMAGE.CAS").c_str(), user, user), 0);
        fs::create_symlink(secret, program.path() / "swap");
        std::atomic<bool> stop{false};
        std::thread other_user([&] {
            while (!stop) renameat2(folder, "IMAGE.CAS", folder, "swap", RENAME_EXCHANGE);
        });
        start({"drawing.png"}, user);
        // Where the program found the link, its writes are refused (70): No ends it.
        const std::string refused = "Unhandled Error #70 - morvane";
        eventually([&] { return !morvane->running() || find_titled(x, DefaultRootWindow(x), refused) != 0; }, 60s);
        if (const Window box = find_titled(x, DefaultRootWindow(x), refused)) type_keys(box, "n");
        EXPECT_EQ(morvane->wait_for_exit(30s), 0);
        stop = true;
        other_user.join();
        morvane.reset();
        EXPECT_EQ(read_whole_file(secret), secret_bytes);
        EXPECT_EQ(entries(private_folder.path()), std::vector<std::string>{"secret"});
        for (const char* name : {"IMAGE.CAS", "swap"}) {
            if (!fs::is_regular_file(fs::symlink_status(program.path() / name))) continue;
            EXPECT_EQ(read_whole_file(program.path() / name).find(secret_bytes), std::string::npos) << name;
        }
    }
    close(folder);
}

// Without /proc (a bare chroot, say), the cassette is still written whole. Run as another user,
// whom the system does not let link an unnamed file by its descriptor, so that only a hidden
// name can serve. The decoding process cannot be started without /proc either: its box is
// answered Yes, and the cassette holds black cells.
TEST_F(ConverterCassetteFile, WithoutProcTheCassetteIsWrittenWhole) {
    if (getuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "without /proc ThreadSanitizer cannot name the code in its reports, and its suppressions "
                    "for the sound library go by name; the sanitizer build runs this test";
#endif
    fs::permissions(program.path(), fs::perms::all);
    picture_of(every_pattern).save_png(program.path() / "drawing.png");
    fs::permissions(program.path() / "drawing.png", fs::perms::others_read, fs::perm_options::add);
    write_whole_file(program.path() / "IMAGE.CAS", "an earlier cassette");
    fs::permissions(program.path() / "IMAGE.CAS", fs::perms::all);
    // /proc made private first, so that what is mounted on it stays in this namespace; not "/",
    // which in a chroot is no mount point.
    const auto empty_proc = [] {
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") == 0;
    };
    morvane = program.start({"drawing.png"}, program.path(), unprivileged_user(), empty_proc);
    if (const Window box = window_titled(x, invalid_picture_box_title)) {
        EXPECT_TRUE(answer_invalid_picture_box(x, box));
    }
    EXPECT_EQ(morvane->wait_for_exit(60s), 0);
    picture_rows black_cells;
    EXPECT_EQ(program.cassette(), expected_cassette(black_cells));
    EXPECT_EQ(entries(program.path()),
              (std::vector<std::string>{"IMAGE.CAS", "KESTRIL.PNG", "KESTRIL.RAN", "drawing.png", "morvane"}));
}

int inverse_pattern(int row, int column) { return 63 - every_pattern(row, column); }

// Two copies started together, 0 to 10 ms apart, in one folder, one with a picture and one with
// its inverse, 20 times: each time IMAGE.CAS is one picture's cassette, whole.
TEST_F(ConverterCassetteFile, TwoCopiesConvertingInOneFolderLeaveOnePicturesCassette) {
    picture_of(every_pattern).save_png(program.path() / "picture.png");
    picture_of(inverse_pattern).save_png(program.path() / "inverse.png");
    const std::string cassettes[] = {expected_cassette(every_pattern), expected_cassette(inverse_pattern)};
    std::minstd_rand random(15);
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(program.path() / "IMAGE.CAS");
        const auto first = program.start({"picture.png"}, program.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 11));
        const auto second = program.start({"inverse.png"}, program.path());
        EXPECT_EQ(first->wait_for_exit(60s), 0);
        EXPECT_EQ(second->wait_for_exit(60s), 0);
        const std::string cassette = program.cassette();
        EXPECT_TRUE(cassette == cassettes[0] || cassette == cassettes[1]);
    }
    EXPECT_EQ(entries(program.path()),
              (std::vector<std::string>{"IMAGE.CAS", "KESTRIL.PNG", "KESTRIL.RAN", "inverse.png", "morvane", "picture.png"}));
}

}  // namespace
