// Decoding into a region of memory of its own, as the decoding process does: every format's
// decoding, with its own way of taking, growing and giving back blocks, gives what it gives
// with malloc; nothing that earlier pictures left in the region or on the stack changes a
// picture; a region too small for a picture gives no picture rather than more memory; and each
// picture starts the region afresh.
#include "platform/picture_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/scratch_files.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
// Only the declarations: the platform layer holds the decoder.
#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytes_of(const fs::path& file) {
    const std::string text = read_whole_file(file);
    return {text.begin(), text.end()};
}

// The decoded pixels as bytes; empty when there are none.
std::vector<uint8_t> decoded(std::span<const uint8_t> bytes) {
    const rgba_pixels pixels = decode_picture(bytes, 0);
    if (!pixels.bytes) return {};
    return {pixels.bytes.get(), pixels.bytes.get() + 4 * size_t(pixels.width) * size_t(pixels.height)};
}

class DecodingRegion : public testing::Test {
  protected:
    ~DecodingRegion() override { take_decoding_memory_from({}); }
};

// Seeds that the decoding reads memory for that nothing wrote, which only the decoding process
// keeps from the program: 16-bit PNMs, read past their buffer by Debian 12's stb_image (2.27).
bool reads_past_its_buffer(const fs::path& seed) {
    const std::string name = seed.filename().string();
    return name.starts_with("pnm-") && name.find("16.") != std::string::npos;
}

// Every seed, and the fixtures of indices past a 2-entry palette (also png-palette8.png has one).
std::vector<fs::path> pictures() {
    std::vector<fs::path> found;
    for (const char* folder : {"fuzz/corpus", "tests/fixtures"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(MORVANE_SOURCE_DIR) / folder)) {
            if (!reads_past_its_buffer(entry.path())) found.push_back(entry.path());
        }
    }
    return found;
}

// Fills the stack below the caller's frame with `value`, as earlier decodings leave it.
[[gnu::noinline]] void fill_stack_below(uint8_t value) {
    uint8_t room[256 << 10];
    std::memset(room, value, sizeof room);
    asm volatile("" : : "r"(room) : "memory");
}

TEST_F(DecodingRegion, EveryFormatDecodesAsWithMalloc) {
    std::vector<uint8_t> region(16 << 20);
    for (const fs::path& picture : pictures()) {
        const std::vector<uint8_t> bytes = bytes_of(picture);
        take_decoding_memory_from({});
        const std::vector<uint8_t> with_malloc = decoded(bytes);
        take_decoding_memory_from(region);
        EXPECT_EQ(decoded(bytes), with_malloc) << picture.filename();
    }
}

// Whatever earlier pictures left in the region and on the stack, each picture decodes to the
// same pixels: all zero bytes, or all 0xFF.
TEST_F(DecodingRegion, NothingThatEarlierPicturesLeftChangesAPicture) {
    std::vector<uint8_t> region(16 << 20);
    for (const fs::path& picture : pictures()) {
        const std::vector<uint8_t> bytes = bytes_of(picture);
        std::vector<uint8_t> decodings[2];
        for (const uint8_t left : {0x00, 0xFF}) {
            take_decoding_memory_from({});  // no guards left in the region, to fill it whole
            std::fill(region.begin(), region.end(), left);
            take_decoding_memory_from(region);
            fill_stack_below(left);
            decodings[left & 1] = decoded(bytes);
        }
        EXPECT_EQ(decodings[0], decodings[1]) << picture.filename();
    }
}

// The seeds that stb_image decodes with a palette of fewer than 256 entries, none of whose
// indices run past it: filling the palette up for the decoding changes nothing.
TEST_F(DecodingRegion, APaletteFilledUpGivesWhatStbImageGivesOnItsOwn) {
    for (const char* seed : {"bmp-1.bmp", "bmp-4.bmp", "bmp-8-core.bmp", "png-palette4-trns.png"}) {
        const std::vector<uint8_t> bytes = bytes_of(fs::path(MORVANE_SOURCE_DIR) / "fuzz" / "corpus" / seed);
        int width = 0, height = 0, channels = 0;
        stbi_uc* alone = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
        ASSERT_NE(alone, nullptr) << seed;
        const std::vector<uint8_t> expected(alone, alone + 4 * size_t(width) * size_t(height));
        stbi_image_free(alone);
        EXPECT_EQ(decoded(bytes), expected) << seed;
    }
}

// stb_image reads no entry of a palette that ends before it begins, and every colour would be
// unset: the fixture BMP with its pixels' offset inside its header.
TEST_F(DecodingRegion, ABmpWhosePaletteEndsBeforeItBeginsGivesNoPicture) {
    std::vector<uint8_t> bytes = bytes_of(fs::path(MORVANE_SOURCE_DIR) / "tests" / "fixtures" / "palette-past-end.bmp");
    ASSERT_FALSE(decoded(bytes).empty());
    bytes[10] = 20;  // the pixels' offset, little-endian
    bytes[11] = bytes[12] = bytes[13] = 0;
    EXPECT_TRUE(decoded(bytes).empty());
}

TEST_F(DecodingRegion, ARegionTooSmallGivesNoPictureAndEachPictureStartsItAfresh) {
    temporary_folder scratch{"morvane-region"};
    const std::vector<uint8_t> grey(300 * 300, 0x80);  // 360,000 bytes of pixels once decoded
    const std::string name = scratch.file("grey.png");
    stbi_write_png(name.c_str(), 300, 300, 1, grey.data(), 300);
    const std::vector<uint8_t> bytes = bytes_of(name);
    std::vector<uint8_t> region(1 << 20);
    take_decoding_memory_from(std::span(region).first(256 << 10));
    EXPECT_TRUE(decoded(bytes).empty());
    take_decoding_memory_from(region);
    for (int picture = 0; picture < 3; ++picture) {
        take_decoding_memory_from(region);
        EXPECT_EQ(decoded(bytes).size(), 360000u) << picture;
    }
}

}  // namespace
