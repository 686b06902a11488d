// The confined decoding process: it starts with nothing of the user's (environment, standard
// descriptors, capabilities) and first in line when memory runs out; a picture decodes in it
// within its limits, to the same pixels whatever it decoded before, and its pixels stay as
// they are while they are used, whatever the process decodes next; a decoding process that
// tries what decoding never needs (opening a file, running a program, mapping a file, unusual
// memory advice), or ends between pictures, is replaced and leaves nothing behind. The
// sanitizer build runs it without its address-space limit and with its standard error; its
// copy built without sanitizers, decoding_process_plain_test, runs it as the release build does.
#include "platform/decoding_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "support/scratch_files.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizer_build = true;
#else
constexpr bool sanitizer_build = false;
#endif

// The state letter of process `id` (Z: ended, not yet reaped); 0 when there is none.
char state_of(pid_t id) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t after_name = line.rfind(") ");
    return after_name == std::string::npos ? 0 : line[after_name + 2];
}

// A descriptor of its own for the memory that this process shares with its decoding process;
// -1 when there is none.
int open_shared_memory() {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string().starts_with("/memfd:morvane-picture")) {
            return open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        }
    }
    return -1;
}

// True once `holds` does, within a few seconds.
bool eventually(const std::function<bool()>& holds) {
    for (int tries = 0; tries < 500; ++tries) {
        if (holds()) return true;
        usleep(10000);
    }
    return holds();
}

// This process's children that have not ended.
std::vector<pid_t> running_children() {
    std::vector<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream listed(task.path() / "children");
        for (pid_t child = 0; listed >> child;) {
            if (state_of(child) != 'Z') children.push_back(child);
        }
    }
    return children;
}

class DecodingProcess : public testing::Test {
  protected:
    ~DecodingProcess() override { set_decoding_probe(decoding_probe::none); }

    // A `width` x `height` PNG whose pixels are all `red`, 0x22, 0x33, 0x44.
    std::string write_png(int width, int height, uint8_t red = 0x11) {
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 0 ? red : uint8_t(0x11 * (i % 4 + 1));
        const std::string name = scratch.file("picture-" + std::to_string(red) + ".png");
        stbi_write_png(name.c_str(), width, height, 4, rgba.data(), width * 4);
        return name;
    }

    std::optional<decoded_picture> decode(const std::string& name, decoding_limits limits = {}) {
        const int file = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(file, 0);
        auto picture = decode_file_confined(file, uint64_t(lseek(file, 0, SEEK_END)), limits);
        close(file);
        return picture;
    }

    static std::vector<color32> pixels_of(const decoded_picture& picture) {
        std::vector<color32> pixels(size_t(picture.width()) * size_t(picture.height()));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = color_of_rgba(picture.rgba() + 4 * i);
        return pixels;
    }

    // The one decoding process, kept since a picture was decoded.
    pid_t kept_process() {
        EXPECT_TRUE(decode(write_png(3, 2)));
        const std::vector<pid_t> kept = running_children();
        EXPECT_EQ(kept.size(), 1u);
        return kept.empty() ? -1 : kept[0];
    }

    temporary_folder scratch{"morvane-decoding"};
};

TEST_F(DecodingProcess, DecodesThePictureWhole) {
    const auto picture = decode(write_png(3, 2));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 3);
    EXPECT_EQ(picture->height(), 2);
    EXPECT_EQ(pixels_of(*picture), std::vector<color32>(6, 0x44112233));
}

// Every picture is decoded above the pixels still in use, by the one process kept meanwhile.
TEST_F(DecodingProcess, PixelsInUseStayAsTheyAreWhileOthersDecode) {
    auto first = decode(write_png(300, 200, 0x11));
    ASSERT_TRUE(first);
    std::vector<std::optional<decoded_picture>> later;
    for (const uint8_t red : {0x55, 0x66, 0x77}) later.push_back(decode(write_png(300, 200, red)));
    EXPECT_EQ(running_children().size(), 1u);
    EXPECT_EQ(pixels_of(*first), std::vector<color32>(60000, 0x44112233));
    later[0].reset();  // given back below pixels in use
    later[2].reset();  // given back above them all: room for the next picture
    const auto again = decode(write_png(300, 200, 0x99));
    ASSERT_TRUE(again);
    EXPECT_EQ(pixels_of(*again), std::vector<color32>(60000, 0x44992233));
    EXPECT_EQ(pixels_of(*later[1]), std::vector<color32>(60000, 0x44662233));
    EXPECT_EQ(pixels_of(*first), std::vector<color32>(60000, 0x44112233));
}

// What a subverted decoding could leak into the pixels it returns, or harm, is not there.
TEST_F(DecodingProcess, ItStartsWithNothingOfTheUsersAndFirstToGoInLowMemory) {
    const std::string process = "/proc/" + std::to_string(kept_process());
    EXPECT_EQ(read_whole_file(process + "/environ"), "");
    for (const int standard : {0, 1, 2}) {
        if (standard == 2 && sanitizer_build) continue;  // kept for the sanitizers' reports
        std::error_code error;
        EXPECT_EQ(fs::read_symlink(process + "/fd/" + std::to_string(standard), error), "/dev/null") << standard;
    }
    EXPECT_EQ(read_whole_file(process + "/oom_score_adj"), "1000\n");
}

TEST_F(DecodingProcess, ItHasNoCapabilitiesEvenWhenTheProgramRunsAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a program run by another user has no capabilities to give up";
    const std::string status = read_whole_file("/proc/" + std::to_string(kept_process()) + "/status");
    for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"}) {
        EXPECT_NE(status.find(std::string(set) + "\t0000000000000000\n"), std::string::npos) << set;
    }
}

TEST_F(DecodingProcess, ForbiddenSystemCallsKillItAndTheNextPictureGetsANewOne) {
    const std::string name = write_png(3, 2);
    for (const decoding_probe probe : {decoding_probe::open_file, decoding_probe::run_program,
                                       decoding_probe::map_standard_error, decoding_probe::bad_advice}) {
        set_decoding_probe(probe);
        EXPECT_FALSE(decode(name)) << int(probe);
        EXPECT_TRUE(running_children().empty()) << int(probe);
    }
    set_decoding_probe(decoding_probe::none);
    EXPECT_TRUE(decode(name));
}

// The kernel ends it first when memory runs out; that only helps when the program then gives
// its shared memory's pages back at once.
TEST_F(DecodingProcess, OneThatEndsBetweenPicturesIsReapedAndGivesBackItsMemoryAtOnce) {
    const std::string name = write_png(300, 200);
    const auto in_use = decode(name);
    ASSERT_TRUE(in_use);
    ASSERT_TRUE(decode(name));  // given back at once; its decoding's pages stay for the next one
    const int memory = open_shared_memory();
    ASSERT_GE(memory, 0);
    const auto bytes_held = [memory] {
        struct stat info {};
        fstat(memory, &info);
        return uint64_t(info.st_blocks) * 512;
    };
    const uint64_t pixels_in_use = 300 * 200 * 4 + 2 * uint64_t(sysconf(_SC_PAGE_SIZE));
    EXPECT_GT(bytes_held(), 2 * pixels_in_use);
    const std::vector<pid_t> kept = running_children();
    ASSERT_EQ(kept.size(), 1u);
    kill(kept[0], SIGKILL);
    EXPECT_TRUE(eventually([&] { return state_of(kept[0]) == 0; }));  // ended and reaped
    EXPECT_LE(bytes_held(), pixels_in_use);
    close(memory);
    EXPECT_EQ(pixels_of(*in_use), std::vector<color32>(60000, 0x44112233));
    const auto picture = decode(name);
    ASSERT_TRUE(picture);
    EXPECT_EQ(pixels_of(*picture), std::vector<color32>(60000, 0x44112233));
    EXPECT_EQ(running_children().size(), 1u);
    EXPECT_NE(running_children(), kept);
}

TEST_F(DecodingProcess, TheProgramsEndEndsAndReapsIt) {
    kept_process();
    end_decoding();
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child at all, not even one to reap
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(decode(write_png(3, 2)));  // a later picture would get a new one
}

// stb_image takes the colour of a palette index past the palette from memory that it never
// set, which the kept process's earlier pictures wrote: each fixture, 78 x 75 with a palette of
// black and white, has many such indices.
TEST_F(DecodingProcess, APictureDecodesToTheSamePixelsWhateverWasDecodedBefore) {
    for (const char* fixture : {"palette-past-end.png", "palette-past-end.bmp"}) {
        const fs::path picture = fs::path(MORVANE_SOURCE_DIR) / "tests" / "fixtures" / fixture;
        end_decoding();  // a fresh process
        const auto first = decode(picture);
        ASSERT_TRUE(first) << fixture;
        for (const auto& seed : fs::directory_iterator(fs::path(MORVANE_SOURCE_DIR) / "fuzz" / "corpus")) {
            decode(seed.path());
        }
        const auto again = decode(picture);
        ASSERT_TRUE(again) << fixture;
        EXPECT_EQ(pixels_of(*again), pixels_of(*first)) << fixture;
    }
}

TEST_F(DecodingProcess, PicturesBeyondItsLimitsGiveNothing) {
    const std::string name = write_png(2000, 2000);  // 16 MB of pixels
    EXPECT_FALSE(decode(name, {.pixels = 2000 * 2000 - 1}));
    EXPECT_TRUE(decode(name, {.pixels = 2000 * 2000}));
    EXPECT_FALSE(decode(name, {.memory = 8 << 20}));
    EXPECT_TRUE(decode(name, {.memory = 64 << 20}));
}

TEST_F(DecodingProcess, WhatIsNoPictureGivesNothingAndKeepsTheProcess) {
    ASSERT_TRUE(decode(write_png(3, 2)));
    const std::vector<pid_t> kept = running_children();
    write_whole_file(scratch.file("empty"), "");
    write_whole_file(scratch.file("text"), "hello");
    EXPECT_FALSE(decode(scratch.file("empty")));
    EXPECT_FALSE(decode(scratch.file("text")));
    EXPECT_EQ(running_children(), kept);
}

}  // namespace
