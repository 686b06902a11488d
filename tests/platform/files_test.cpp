/*
 * Tests the file services that work by file number. open_file_by_mode_letter opens a path under a
 * number, and reads, writes and file_length then use that number. Every failure is a pending error
 * number, read back with take_error, not a return value. Cases that depend on file rights run in a
 * forked child as an unprivileged user, which sends a string back through a pipe. The later tests
 * cover writes that replace the file whole, staged_file copies that only the passes see until
 * publish, folder_lock, names, existence checks, services that do nothing while an error is
 * pending, and the change to the executable's folder at start-up.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/program_control.h"
#include "support/child_process.h"
#include "support/runtime_double.h"
#include "support/scratch_files.h"
#include "support/text_printing.h"

namespace {

namespace fs = std::filesystem;

// Runs `work` in a child process as the user nobody, so that file rights hold even when the
// tests run as root; returns what `work` reported, or a note on why it could not run.
std::string run_unprivileged(const std::function<std::string()>& work) {
    // The child's report travels through this pipe; the parent reads until end of file, which
    // comes once the child's write end is closed by its exit.
    int channel[2];
    if (pipe(channel) != 0) return "no pipe";
    const pid_t child = fork();
    // In the child, the supplementary groups and the group are given up before the user, because
    // after setuid the process could no longer change them; if any step fails, the report says so
    // and work never runs.
    if (child == 0) {
        close(channel[0]);
        const uid_t nobody = unprivileged_user();
        std::string report = "could not drop privileges";
        if (setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0) report = work();
        const ssize_t written = write(channel[1], report.data(), report.size());
        // _exit ends the child without running, in its copy of the process, the parent's exit
        // handlers and destructors; the exit code only says whether the whole report was written.
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    // The parent closes its copy of the write end, or read would never see end of file.
    close(channel[1]);
    std::string report;
    char buffer[256];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
    close(channel[0]);
    int status = 0;
    // The child's status is not looked at: a child that dies before writing, as from the alarm in
    // the FIFO test, leaves an empty report, which then fails the caller's comparison.
    waitpid(child, &status, 0);
    return report;
}

// The error pending now, cleared so that the next service runs.
int32_t take_error() {
    // exchange reads and clears in one step. event_pending is cleared too, because services do
    // nothing while an error is pending (see ServicesDoNothingWhileAnErrorIsPending).
    const int32_t number = pending_error.exchange(0);
    event_pending = 0;
    return number;
}

void write_whole(int32_t number, const std::string& bytes) {
    byte_block block;
    put_bytes_to_file(number, make_byte_block(bytes.data(), static_cast<int32_t>(bytes.size()), block));
}

std::string read_whole(int32_t number) {
    // The descriptor is sized to the whole file length, so after a partial read the part past the
    // end comes back as zero bytes.
    string_descriptor text(std::string(static_cast<size_t>(file_length(number)), ' '));
    get_string_from_file(number, text);
    return text.bytes;
}

// The entries of `folder` (names only), in order.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Sorted, so that comparisons do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

class Files : public testing::Test {
  protected:
    void SetUp() override {
        // With rights for everyone, the forked unprivileged user can also create and read files
        // here.
        fs::permissions(scratch.path(), fs::perms::all);  // the unprivileged child works here too
    }
    void TearDown() override {
        // The pending error is taken first, because close_all_files does nothing while an error is
        // pending.
        take_error();
        close_all_files();
    }
    std::string path(const std::string& name) const { return scratch.file(name); }
    // fs::perms::unknown means "keep the rights as write_whole_file made them".
    void make_file(const std::string& name, const std::string& bytes, fs::perms rights = fs::perms::unknown) {
        write_whole_file(path(name), bytes);
        if (rights != fs::perms::unknown) fs::permissions(path(name), rights);
    }
    std::string content(const std::string& name) const { return read_whole_file(path(name)); }
    // A folder "closed" that takes no new file from the unprivileged user, holding a file
    // IMAGE.CAS ("old content") that the user may write and a link to the file "target" beside
    // it; the path of IMAGE.CAS.
    std::string make_closed_folder() {
        fs::create_directory(path("closed"));
        const std::string file = path("closed/IMAGE.CAS");
        write_whole_file(file, "old content");
        fs::permissions(file, fs::perms::all);
        make_file("target", "the target's own bytes", fs::perms::all);
        fs::create_symlink(path("target"), path("closed/link"));
        // The folder's own rights are set last, after its contents exist: others may read and
        // search it but not create or rename anything in it.
        fs::permissions(path("closed"), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        return file;
    }
    // The closed folder's IMAGE.CAS `file`, once `old`, now holds "new" in place, and nothing
    // else there or at the link's target changed.
    void expect_written_in_place(const std::string& file, const struct stat& old) {
        struct stat now {};
        ASSERT_EQ(stat(file.c_str(), &now), 0);
        // The same inode shows that the file was rewritten in place, not replaced.
        EXPECT_EQ(now.st_ino, old.st_ino);
        EXPECT_EQ(read_whole_file(file), "new");
        EXPECT_EQ(content("target"), "the target's own bytes");
        EXPECT_EQ(entries(path("closed")), (std::vector<std::string>{"IMAGE.CAS", "link"}));
    }
    void open_as_one(const std::string& name) { open_file_by_mode_letter("B", 1, string_descriptor(path(name))); }

    runtime_double runtime;
    temporary_folder scratch{"morvane-files"};
};

TEST_F(Files, OpenFailuresGiveTheirErrorNumber) {
    make_file("plain", "x");
    make_file("locked", "secret", fs::perms::none);
    fs::create_directory(path("folder"));
    fs::create_directory(path("read-only-folder"));
    fs::permissions(path("read-only-folder"), fs::perms::owner_read | fs::perms::owner_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
    fs::create_symlink(path("loop"), path("loop"));
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{.sun_family = AF_UNIX};
    // copy leaves room for the closing zero, which the zero-initialised address already holds.
    path("socket").copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::permissions(path("socket"), fs::perms::all);  // refused as a socket, not for its rights

    // Each name with the error its open must give: 76 for a missing parent, a parent that is no
    // folder, or the empty name; 70 for a folder, an unreadable file or a folder that cannot be
    // written; 68 for a socket; 53 for a name that is too long or a link loop.
    const std::pair<std::string, int32_t> table[] = {
        {path("missing-folder/file"), 76},
        {path("plain/file"), 76},
        {"", 76},
        {path("folder"), 70},
        {path("locked"), 70},
        {path("read-only-folder/new"), 70},
        {path("socket"), 68},
        {path(std::string(300, 'n')), 53},
        {path("loop"), 53},
    };
    for (const auto& [name, expected] : table) {
        const std::string report = run_unprivileged([&name] {
            open_file_by_mode_letter("B", 1, string_descriptor(name));
            const std::string error = std::to_string(take_error());
            // file_length on a number that is not open returns 0 and raises 52; a nonzero length
            // or any other error means number 1 was left open.
            const bool is_open = file_length(1) != 0 || take_error() != 52;
            return error + (is_open ? " open" : " not open");
        });
        EXPECT_EQ(report, std::to_string(expected) + " not open") << name;
    }
    close(listener);
    // The failed opens made nothing in the read-only folder and left the locked file as it was.
    EXPECT_TRUE(fs::is_empty(path("read-only-folder")));
    EXPECT_EQ(content("locked"), "secret");
}

TEST_F(Files, AFifoNeverHoldsTheOpenUp) {
    // Without rights to both ends, the open falls back to one direction, where a FIFO would
    // wait for a partner that never comes.
    const std::pair<const char*, fs::perms> fifos[] = {
        {"readable", fs::perms::owner_read | fs::perms::others_read},
        {"writable", fs::perms::owner_write | fs::perms::others_write},
    };
    for (const auto& [name, rights] : fifos) {
        ASSERT_EQ(mkfifo(path(name).c_str(), 0600), 0);
        fs::permissions(path(name), rights);
    }
    // The FIFO that can only be read opens without error; the one that can only be written is
    // refused with 68.
    const std::pair<const char*, const char*> table[] = {{"readable", "0 open"}, {"writable", "68 not open"}};
    for (const auto& [name, expected] : table) {
        const std::string fifo = path(name);
        const std::string report = run_unprivileged([&fifo] {
            // Without a partner the child would block in open; the default action of SIGALRM kills
            // it, and the empty report fails the comparison.
            alarm(5);  // a hanging open ends the child with no report
            open_file_by_mode_letter("B", 1, string_descriptor(fifo));
            const std::string error = std::to_string(take_error());
            const bool is_open = file_length(1) == 0 && take_error() == 0;
            return error + (is_open ? " open" : " not open");
        });
        EXPECT_EQ(report, expected) << name;
    }
}

TEST_F(Files, ModeAndNumberChecks) {
    // Empty modes, other letters and a lone non-ASCII byte give 54; numbers 0 and -1 give 52;
    // lower-case "b" and "Binary" are both accepted, so only the first letter counts, in either
    // case.
    const std::tuple<string_descriptor, int32_t, int32_t> table[] = {
        {"", 1, 54}, {"X", 1, 54}, {"R", 1, 54}, {"\xc2", 1, 54}, {"B", 0, 52}, {"B", -1, 52},
        {"b", 1, 0}, {"Binary", 2, 0},
    };
    for (const auto& [mode, number, expected] : table) {
        open_file_by_mode_letter(mode, number, string_descriptor(path("data")));
        EXPECT_EQ(take_error(), expected) << testing::PrintToString(mode) << " " << number;
    }
    open_as_one("other");
    // Number 1 is still open from the "b" row, so a second open on it gives 55, and the new file
    // is never created.
    EXPECT_EQ(take_error(), 55);
    EXPECT_FALSE(fs::exists(path("other")));
}

TEST_F(Files, AccessFollowsTheRightsOfTheFile) {
    struct access_case {
        const char* what;
        fs::perms rights;
        const char* report;  // errors of the read and of the write, and what the read gave
        const char* after;   // the file once the child is done
    };
    // The child reads four bytes, then writes "new". A refused read gives 75 and leaves "...."
    // untouched; a refused write gives 75 and leaves the file as it was. In the read-write file,
    // "new" lands after "old!" because the write goes on from the read's position; the write-only
    // file was never read, so its write starts at the first byte and replaces it with "new".
    const access_case table[] = {
        {"read-write", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_write,
         "read 0 'old!' write 0", "old!new"},
        {"read-only", fs::perms::owner_read | fs::perms::others_read, "read 0 'old!' write 75", "old!"},
        {"write-only", fs::perms::owner_write | fs::perms::others_write, "read 75 '....' write 0", "new"},
    };
    for (const access_case& next : table) {
        make_file(next.what, "old!", next.rights);
        const std::string name = path(next.what);
        const std::string report = run_unprivileged([&name] {
            open_file_by_mode_letter("B", 1, string_descriptor(name));
            if (const int32_t error = take_error()) return "open " + std::to_string(error);
            string_descriptor text("....");
            get_string_from_file(1, text);
            const std::string read = "read " + std::to_string(take_error()) + " '" + text.bytes + "'";
            write_whole(1, "new");
            return read + " write " + std::to_string(take_error());
        });
        EXPECT_EQ(report, next.report) << next.what;
        EXPECT_EQ(content(next.what), next.after) << next.what;
    }
}

TEST_F(Files, MissingFileIsCreatedEmptyAndOpeningChangesNothing) {
    // Opening a missing name creates it, empty.
    open_as_one("new.cas");
    EXPECT_EQ(take_error(), 0);
    EXPECT_EQ(file_length(1), 0);
    close_file(1);
    EXPECT_EQ(content("new.cas"), "");

    // 17 bytes with a zero byte and high bytes in them, to show that an open and a read without a
    // write leave the content byte for byte.
    const std::string bytes("template\0\xff\x80 bytes", 17);
    make_file("KESTRIL.RAN", bytes);
    open_as_one("KESTRIL.RAN");
    EXPECT_EQ(file_length(1), 17);
    close_file(1);
    EXPECT_EQ(content("KESTRIL.RAN"), bytes);
    open_as_one("KESTRIL.RAN");
    EXPECT_EQ(read_whole(1), bytes);
    close_file(1);
    EXPECT_EQ(content("KESTRIL.RAN"), bytes);
    EXPECT_EQ(take_error(), 0);
}

TEST_F(Files, ReadsFromThePositionAndFillsZerosPastTheEnd) {
    make_file("data", "abcdef");
    open_as_one("data");
    // Each read fills the descriptor's present length from the current position: two bytes here,
    // then two more.
    string_descriptor part("..");
    get_string_from_file(1, part);
    EXPECT_EQ(part, string_descriptor("ab"));
    get_string_from_file(1, part);
    EXPECT_EQ(part, string_descriptor("cd"));
    string_descriptor rest("xxxxx");
    // Only two bytes are left, so the other three of the five are zero, and the position is now at
    // the end.
    get_string_from_file(1, rest);
    EXPECT_EQ(rest, string_descriptor(std::string_view("ef\0\0\0", 5)));
    // A zero-length read at the end raises nothing.
    string_descriptor none;
    get_string_from_file(1, none);
    EXPECT_EQ(none.length(), 0);
    EXPECT_EQ(take_error(), 0);
}

TEST_F(Files, WriteLeavesExactlyTheBytesWritten) {
    make_file("IMAGE.CAS", "a stale and longer content");
    open_as_one("IMAGE.CAS");
    // The four-byte write from the start replaces the 26-byte content entirely; none of the old
    // tail stays.
    write_whole(1, std::string("new\0", 4));
    close_file(1);
    EXPECT_EQ(content("IMAGE.CAS"), std::string("new\0", 4));

    open_as_one("IMAGE.CAS");
    // An empty write from the first byte leaves an empty file.
    write_whole(1, "");
    close_file(1);
    EXPECT_EQ(content("IMAGE.CAS"), "");
    EXPECT_EQ(take_error(), 0);
}

TEST_F(Files, FailedWriteOnAFullDeviceGives75) {
    // /dev/full opens, but every write to it fails, which gives 75.
    open_file_by_mode_letter("B", 1, "/dev/full");
    ASSERT_EQ(take_error(), 0);
    write_whole(1, "bytes");
    EXPECT_EQ(take_error(), 75);
}

TEST_F(Files, AFileThatMustExistIsNeverMadeAndMustHoldSomething) {
    make_file("template", "bytes");
    make_file("empty", "");
    fs::create_symlink(path("target"), path("dangling"));
    fs::create_directory(path("folder"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", path("device"));
    // With must_exist, a missing, empty or dangling name gives 53; a folder, a FIFO or a link to a
    // device gives 70; only the five-byte template opens.
    const std::pair<std::string, int32_t> table[] = {
        {"template", 0}, {"missing", 53}, {"empty", 53}, {"dangling", 53},
        {"folder", 70},  {"fifo", 70},    {"device", 70},
    };
    // The listing must be the same afterwards: a must_exist open creates nothing, not even the
    // dangling link's target.
    const std::vector<std::string> before = entries(scratch.path());
    for (const auto& [name, expected] : table) {
        open_file_by_mode_letter("B", 1, string_descriptor(path(name)), file_creation::must_exist);
        EXPECT_EQ(take_error(), expected) << name;
        // After a failed open, number 1 stays closed, so file_length returns 0 and raises 52.
        EXPECT_EQ(file_length(1), expected == 0 ? 5 : 0) << name;
        EXPECT_EQ(take_error(), expected == 0 ? 0 : 52) << name;
        close_file(1);
    }
    EXPECT_EQ(entries(scratch.path()), before);
}

TEST_F(Files, WriteFromTheFirstByteReplacesTheFileWhole) {
    // The unusual rights and, under root, a different owner make the checks of st_mode and st_uid
    // below meaningful.
    make_file("IMAGE.CAS", "old content", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Root writing another user's file leaves it that user's.
    if (getuid() == 0) {
        ASSERT_EQ(chown(path("IMAGE.CAS").c_str(), unprivileged_user(), getgid()), 0);
    }
    struct stat old {};
    ASSERT_EQ(stat(path("IMAGE.CAS").c_str(), &old), 0);
    open_as_one("IMAGE.CAS");
    // A write from the first byte puts a new file under the old name: a new inode with the old
    // mode and owner, and no temporary entry left beside it.
    write_whole(1, "new");
    EXPECT_EQ(take_error(), 0);
    EXPECT_EQ(file_length(1), 3);  // the number now names the new file
    close_file(1);

    struct stat now {};
    ASSERT_EQ(stat(path("IMAGE.CAS").c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_mode, old.st_mode);
    EXPECT_EQ(now.st_uid, old.st_uid);
    EXPECT_EQ(content("IMAGE.CAS"), "new");
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"IMAGE.CAS"});
}

TEST_F(Files, ASymbolicLinkIsReplacedAndItsTargetLeftAlone) {
    fs::create_directory(path("elsewhere"));
    make_file("elsewhere/target", "the target's own bytes");
    fs::create_symlink(path("elsewhere/target"), path("IMAGE.CAS"));
    open_as_one("IMAGE.CAS");
    write_whole(1, "cassette");
    close_file(1);
    EXPECT_EQ(take_error(), 0);
    // symlink_status looks at the name itself: the link is gone and a regular file stands in its
    // place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("IMAGE.CAS"))));
    EXPECT_EQ(content("IMAGE.CAS"), "cassette");
    EXPECT_EQ(content("elsewhere/target"), "the target's own bytes");
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"IMAGE.CAS", "elsewhere"}));
}

TEST_F(Files, AFailedWriteLeavesTheFileAsItWasAndNothingBeside) {
    make_file("IMAGE.CAS", "earlier");
    const std::string name = path("IMAGE.CAS");
    const std::string report = run_unprivileged([&name] {
        // Files may not grow past 8 bytes, as on a disk that is nearly full.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{8, 8};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("no limit");
        open_file_by_mode_letter("B", 1, string_descriptor(name));
        write_whole(1, std::string(100, 'x'));
        const std::string error = std::to_string(take_error());
        return error + " " + std::to_string(file_length(1));
    });
    // The write fails with 75, and number 1 still shows the old 7-byte "earlier"; no partial
    // replacement or temporary file remains.
    EXPECT_EQ(report, "75 7");
    EXPECT_EQ(content("IMAGE.CAS"), "earlier");
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"IMAGE.CAS"});
}

// A folder that takes no new file: a writable file there is written in place, but a symbolic
// link is never written through.
TEST_F(Files, AFolderThatTakesNoNewFileGetsTheWriteInPlace) {
    const std::string file = make_closed_folder();
    struct stat old {};
    ASSERT_EQ(stat(file.c_str(), &old), 0);
    const std::string link = path("closed/link");
    const std::string report = run_unprivileged([&file, &link] {
        std::string errors;
        for (const std::string& name : {file, link}) {
            open_file_by_mode_letter("B", 1, string_descriptor(name));
            write_whole(1, "new");
            close_file(1);
            errors += std::to_string(take_error()) + " ";
        }
        return errors;
    });
    // The writable file gets 0 and the link gets 70: the folder takes no new file, so the link
    // cannot be replaced, and it is never written through.
    EXPECT_EQ(report, "0 70 ");
    expect_written_in_place(file, old);
}

// One pass of a staged conversion: the file's content as the pass reads it, then `bytes` written
// from the first byte, each in an open of its own; the write's error is left pending.
std::string staged_pass(const std::string& name, const std::string& bytes) {
    // The read and the write use two separate opens: the read sees what the previous pass wrote,
    // and the write starts from the first byte, so it replaces the content whole.
    open_file_by_mode_letter("B", 1, string_descriptor(name));
    const std::string read = read_whole(1);
    close_file(1);
    open_file_by_mode_letter("B", 1, string_descriptor(name));
    write_whole(1, bytes);
    // The error is taken out before close_file and put back after it, because services do nothing
    // while an error is pending and the close must still run.
    const int32_t error = pending_error.exchange(0);
    close_file(1);
    pending_error = error;
    return read;
}

// The passes see their own writes; the folder sees nothing of them until the publishing, and
// then the last one whole, with the earlier file's owner and rights less the set-ID bits.
TEST_F(Files, AStagedFileIsSeenByItsPassesAloneUntilPublished) {
    // The set-gid bit is there to check that publishing drops it while keeping the rest of the
    // mode.
    make_file("IMAGE.CAS", "earlier", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::set_gid);
    if (getuid() == 0) {
        ASSERT_EQ(chown(path("IMAGE.CAS").c_str(), unprivileged_user(), getgid()), 0);
    }
    struct stat old {};
    ASSERT_EQ(stat(path("IMAGE.CAS").c_str(), &old), 0);
    {
        // While staged lives, opens of this name see a copy that only the passes use.
        staged_file staged(string_descriptor(path("IMAGE.CAS")));
        EXPECT_EQ(staged_pass(path("IMAGE.CAS"), "pass 1"), "earlier");
        EXPECT_EQ(staged_pass(path("IMAGE.CAS"), "pass 2, longer"), "pass 1");
        EXPECT_EQ(staged_pass(path("IMAGE.CAS"), "pass 3"), "pass 2, longer");
        // Before publish, the real file and the folder show nothing of the three passes.
        EXPECT_EQ(content("IMAGE.CAS"), "earlier");
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"IMAGE.CAS"});
        staged.publish();
        EXPECT_EQ(take_error(), 0);
    }
    EXPECT_EQ(content("IMAGE.CAS"), "pass 3");
    struct stat now {};
    ASSERT_EQ(stat(path("IMAGE.CAS").c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, old.st_mode & ~mode_t(S_ISGID));
    EXPECT_EQ(now.st_uid, old.st_uid);
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"IMAGE.CAS"});
}

// A write after a read in one open goes on from where the read stopped, as in any file: what
// the copy held before that position stays.
TEST_F(Files, AStagedWriteKeepsWhatStandsBeforeItsPosition) {
    make_file("IMAGE.CAS", "earlier");
    staged_file staged{string_descriptor(path("IMAGE.CAS"))};
    open_as_one("IMAGE.CAS");
    string_descriptor start("....");
    get_string_from_file(1, start);
    // Written after a four-byte read, "!" lands at position 4, and the copy becomes the five bytes
    // "earl!": the old tail beyond the write is gone.
    write_whole(1, "!");
    EXPECT_EQ(file_length(1), 5);  // the view is the new copy
    close_file(1);
    EXPECT_EQ(take_error(), 0);
    // The next pass reads "earl!", so the four bytes before the write's position were kept.
    EXPECT_EQ(staged_pass(path("IMAGE.CAS"), "next"), "earl!");
    staged.publish();
    EXPECT_EQ(content("IMAGE.CAS"), "next");
}

// Without publishing, the copies go when the staging ends or the shutdown closes the files.
TEST_F(Files, AStagedFileNotPublishedLeavesTheFolderAsItWas) {
    make_file("IMAGE.CAS", "earlier");
    {
        staged_file staged(string_descriptor(path("IMAGE.CAS")));
        // This staging ends without publish: its copy is dropped and IMAGE.CAS keeps "earlier".
        staged_pass(path("IMAGE.CAS"), "half done");
    }
    {
        staged_file staged(string_descriptor(path("NEW.CAS")));
        staged_pass(path("NEW.CAS"), "half done");
        // close_all_files before publish drops the copy, so publish raises nothing and NEW.CAS
        // never appears.
        close_all_files();
        staged.publish();
    }
    EXPECT_EQ(take_error(), 0);
    EXPECT_EQ(content("IMAGE.CAS"), "earlier");
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"IMAGE.CAS"});
}

// A write that fails leaves the content the passes see as it was, and that is what is published.
TEST_F(Files, AFailedStagedWriteKeepsThePassBefore) {
    make_file("IMAGE.CAS", "earlier", fs::perms::all);
    const std::string name = path("IMAGE.CAS");
    const std::string report = run_unprivileged([&name] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{8, 8};  // files may not grow past 8 bytes, as on a nearly full disk
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("no limit");
        staged_file staged{string_descriptor(name)};
        staged_pass(name, "short");
        std::string report = std::to_string(take_error());
        // 100 bytes pass the 8-byte limit, which raises 75; the copy keeps "short", as the next
        // pass's read shows.
        staged_pass(name, std::string(100, 'x'));
        report += " " + std::to_string(take_error());
        // The empty write succeeds and empties the copy, and the last pass's four bytes "fits"
        // stay within the limit; that last content is what publish puts in the folder.
        report += " " + staged_pass(name, "") + " " + std::to_string(take_error());
        staged_pass(name, "fits");
        staged.publish();
        return report + " " + std::to_string(take_error());
    });
    EXPECT_EQ(report, "0 75 short 0 0");
    EXPECT_EQ(content("IMAGE.CAS"), "fits");
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"IMAGE.CAS"});
}

// What stands under the name is never opened through a link nor written into when it is not a
// regular file: a link is replaced by a new file (0666 less the umask) and its target left
// alone, created, read and written by nobody; a FIFO, a socket or a folder is refused.
TEST_F(Files, AStagedNameIsNeverFollowedNorWrittenWhenNoRegularFile) {
    fs::create_directory(path("elsewhere"));
    make_file("elsewhere/target", "the target's own bytes", fs::perms::owner_all | fs::perms::set_uid);
    ASSERT_EQ(mkfifo(path("elsewhere/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(path("folder"));
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{.sun_family = AF_UNIX};
    path("socket").copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink(path("elsewhere/target"), path("to-file"));
    fs::create_symlink(path("elsewhere/missing"), path("dangling"));
    fs::create_symlink(path("elsewhere/fifo"), path("to-fifo"));
    // Links to a regular file, to nothing, to a FIFO and to a device are each replaced by a new
    // regular file; a FIFO, a socket or a folder standing under the name itself gives 70 at the
    // open.
    fs::create_symlink("/dev/null", path("to-device"));
    // Readers on both FIFOs: whatever reaches them shows.
    const int readers[] = {open(path("elsewhere/fifo").c_str(), O_RDONLY | O_NONBLOCK),
                           open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK)};
    // umask can only be read by setting it, so the old mask is put back at once and kept for the
    // expected mode.
    const mode_t mask = umask(022);
    umask(mask);
    struct staged_case {
        const char* name;
        int32_t open_error;
    };
    const staged_case table[] = {{"to-file", 0},  {"dangling", 0}, {"to-fifo", 0},
                                 {"to-device", 0}, {"fifo", 70},    {"socket", 70}, {"folder", 70}};
    for (const staged_case& c : table) {
        SCOPED_TRACE(c.name);
        staged_file staged(string_descriptor(path(c.name)));
        // The pass reads nothing, because a new file stands in for whatever was under the name.
        EXPECT_EQ(staged_pass(path(c.name), "cassette"), "");
        EXPECT_EQ(take_error(), c.open_error);
        // publish raises nothing, even where the open was refused.
        staged.publish();
        EXPECT_EQ(take_error(), 0);
        if (c.open_error != 0) continue;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path(c.name))));
        EXPECT_EQ(content(c.name), "cassette");
        struct stat made {};
        ASSERT_EQ(stat(path(c.name).c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0666 & ~mask);
    }
    char byte = 0;
    // With nothing written, read returns 0 or -1; a positive count would mean a pass wrote through
    // to a FIFO.
    for (const int reader : readers) EXPECT_LE(read(reader, &byte, 1), 0);  // nothing came
    for (const int reader : readers) close(reader);
    close(listener);
    EXPECT_EQ(content("elsewhere/target"), "the target's own bytes");
    // The target keeps its content, its set-uid bit and its rights, so nothing wrote to it or
    // changed its mode.
    EXPECT_EQ(fs::status(path("elsewhere/target")).permissions(), fs::perms::owner_all | fs::perms::set_uid);
    EXPECT_EQ(entries(path("elsewhere")), (std::vector<std::string>{"fifo", "target"}));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path("fifo"))));
    EXPECT_TRUE(fs::is_directory(path("folder")) && fs::is_empty(path("folder")));
}

// A folder that takes no new file: a regular file is written in place once, when published; a
// link there gives 70 at every write and nothing is written anywhere; nothing cannot be made.
TEST_F(Files, AStagedFileWhereTheFolderTakesNoNewFile) {
    const std::string file = make_closed_folder();
    struct stat old {};
    ASSERT_EQ(stat(file.c_str(), &old), 0);
    const std::string folder = path("closed/");
    const std::string report = run_unprivileged([&folder] {
        std::string report;
        // For "missing" the open gives 70, since the folder takes no new file, and the write to
        // the number that never opened gives 52.
        for (const std::string name : {"IMAGE.CAS", "link", "missing"}) {
            staged_file staged{string_descriptor(folder + name)};
            open_file_by_mode_letter("B", 1, string_descriptor(folder + name));
            report += name + ": open " + std::to_string(take_error());
            write_whole(1, "new");
            report += " write " + std::to_string(take_error());
            close_file(1);
            // Before publish, the real IMAGE.CAS still holds "old content".
            report += name == std::string("IMAGE.CAS") ? " before " + read_whole_file(folder + name) : "";
            staged.publish();
            report += " publish " + std::to_string(take_error()) + "; ";
        }
        return report;
    });
    EXPECT_EQ(report, "IMAGE.CAS: open 0 write 0 before old content publish 0; link: open 0 write 70 publish 0; "
                      "missing: open 70 write 52 publish 0; ");
    expect_written_in_place(file, old);
}

TEST_F(Files, AFolderLockWaitsForItsHolderAndThenGoesOnWithoutIt) {
    const std::string folder = scratch.path().string();
    {
        // A zero wait takes the lock only if it is free.
        const folder_lock first(folder, std::chrono::milliseconds(0));
        ASSERT_TRUE(first.held());
        const auto start = std::chrono::steady_clock::now();
        // A second lock on the same folder, in the same process, waits its full 300 ms and gives
        // up without the lock.
        const folder_lock second(folder, std::chrono::milliseconds(300));
        EXPECT_FALSE(second.held());
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    }
    // Both locks were released at the end of the block, so a new one takes the lock at once.
    EXPECT_TRUE(folder_lock(folder, std::chrono::milliseconds(0)).held());
    // A process that ends holding the lock gives it up.
    const pid_t child = fork();
    if (child == 0) {
        const folder_lock held(folder, std::chrono::milliseconds(0));
        _exit(held.held() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    // The child's exit released its lock without any explicit unlock.
    EXPECT_TRUE(folder_lock(folder, std::chrono::milliseconds(0)).held());
    // A folder that does not exist cannot be locked.
    EXPECT_FALSE(folder_lock(path("missing"), std::chrono::milliseconds(0)).held());
    // Locking leaves no file behind in the folder.
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{});
}

TEST_F(Files, ByteBlockIsAViewWithANonNegativeLength) {
    const char bytes[] = "abc";
    byte_block block;
    // make_byte_block returns the block it filled, which points at the caller's own bytes.
    EXPECT_EQ(&make_byte_block(bytes, 3, block), &block);
    EXPECT_EQ(block.data, bytes);
    EXPECT_EQ(block.length, 3);
    // A negative length becomes 0.
    make_byte_block(bytes, -4, block);
    EXPECT_EQ(block.length, 0);
}

TEST_F(Files, NumbersThatAreNotOpen) {
    // On a number that is not open, length, read and write give 52 and leave the buffer as it was;
    // closing such a number, even 0 or -5, raises nothing.
    EXPECT_EQ(file_length(1), 0);
    EXPECT_EQ(take_error(), 52);
    EXPECT_EQ(file_length(0), 0);
    EXPECT_EQ(take_error(), 52);
    string_descriptor text("kept");
    get_string_from_file(1, text);
    EXPECT_EQ(take_error(), 52);
    EXPECT_EQ(text, string_descriptor("kept"));
    write_whole(1, "x");
    EXPECT_EQ(take_error(), 52);
    for (const int32_t number : {1, 0, -5, 2}) close_file(number);
    EXPECT_EQ(take_error(), 0);
}

TEST_F(Files, ClosingFreesTheNumber) {
    open_as_one("a");
    open_file_by_mode_letter("B", 2, string_descriptor(path("b")));
    // Closing 1 frees it for "c"; close_all_files frees 2 as well, so both numbers open again
    // without 55.
    close_file(1);
    open_as_one("c");
    EXPECT_EQ(take_error(), 0);
    close_all_files();
    EXPECT_EQ(file_length(2), 0);
    EXPECT_EQ(take_error(), 52);
    open_as_one("a");
    open_file_by_mode_letter("B", 2, string_descriptor(path("b")));
    EXPECT_EQ(take_error(), 0);
}

TEST_F(Files, NamesEndAtAZeroByteAndKeepBackslashes) {
    // The name is cut at the zero byte, so "cut" is opened; the backslash stays part of the name
    // rather than acting as a separator.
    open_file_by_mode_letter("B", 1, string_descriptor(path(std::string("cut\0rest", 8))));
    close_file(1);
    open_file_by_mode_letter("B", 1, string_descriptor(path("back\\slash")));
    close_file(1);
    EXPECT_EQ(take_error(), 0);
    EXPECT_TRUE(fs::exists(path("cut")));
    EXPECT_TRUE(fs::exists(path("back\\slash")));
    // Exactly two entries: no file was named with the bytes after the zero.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2);
}

TEST_F(Files, ExistenceOfFilesAndFolders) {
    make_file("file", "x");
    fs::create_directory(path("folder"));
    fs::create_symlink(path("nothing"), path("dangling"));
    fs::create_symlink(path("folder"), path("folder-link"));
    // Both functions return -1 for yes and 0 for no. Links are followed, so a dangling link is
    // neither and a link to a folder is a folder; a name that starts with a zero byte is empty; a
    // device counts as a file.
    const std::tuple<std::string, int32_t, int32_t> table[] = {
        {path("file"), -1, 0},
        {path("folder"), 0, -1},
        {path("missing"), 0, 0},
        {"", 0, 0},
        {path(std::string("file\0junk", 9)), -1, 0},
        {path(std::string("folder\0junk", 11)), 0, -1},
        {std::string("\0", 1) + path("file"), 0, 0},
        {path("dangling"), 0, 0},
        {path("folder-link"), 0, -1},
        {"/dev/null", -1, 0},
    };
    for (const auto& [name, file, directory] : table) {
        EXPECT_EQ(file_exists(string_descriptor(name)), file) << name;
        EXPECT_EQ(directory_exists(string_descriptor(name)), directory) << name;
    }
    EXPECT_EQ(take_error(), 0);
}

TEST_F(Files, ServicesDoNothingWhileAnErrorIsPending) {
    make_file("data", "content");
    open_as_one("data");
    // With 5 pending, every service below does nothing: no existence is found, no file is made,
    // and nothing is read, written or closed.
    raise_error(5);

    EXPECT_EQ(file_exists(string_descriptor(path("data"))), 0);
    EXPECT_EQ(directory_exists(string_descriptor(scratch.path().string())), 0);
    open_file_by_mode_letter("B", 2, string_descriptor(path("never")));
    string_descriptor text("....");
    get_string_from_file(1, text);
    write_whole(1, "x");
    close_file(1);
    close_all_files();
    EXPECT_EQ(file_length(1), 7);  // the length does not look at the error

    EXPECT_EQ(take_error(), 5);
    EXPECT_FALSE(fs::exists(path("never")));
    EXPECT_EQ(text, string_descriptor("...."));
    EXPECT_EQ(content("data"), "content");
    // close_file and close_all_files did nothing, so number 1 is still open and reads the whole
    // content.
    EXPECT_EQ(read_whole(1), "content");  // still open
    EXPECT_EQ(take_error(), 0);
}

// The folder probe reports the current directory after the change to the executable's folder.
std::string folder_after_start(const std::string& program, const std::string& report) {
    // The probe starts in /, so the folder it reports can only come from the change it makes at
    // start-up.
    child_process probe(program, {.arguments = {program, report}, .working_directory = "/"});
    EXPECT_EQ(probe.wait_for_exit(std::chrono::seconds(10)), 0);
    return read_whole_file(report);
}

TEST_F(Files, StartUpChangesToTheExecutablesFolder) {
    // canonical resolves links, so the expected folder is the one that really holds the
    // executable.
    const fs::path probe = fs::canonical(FILES_FOLDER_PROBE);
    EXPECT_EQ(folder_after_start(probe.string(), path("report")), probe.parent_path().string());
    // Started through a link, it is still the folder that holds the executable itself.
    fs::create_symlink(probe, path("linked-probe"));
    EXPECT_EQ(folder_after_start(path("linked-probe"), path("report2")), probe.parent_path().string());
}

}  // namespace
