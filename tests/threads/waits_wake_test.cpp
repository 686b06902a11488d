// The waits wake for their work: the converter's timed wait for a stop or a pause from another
// thread, and the housekeeping thread, asleep while no sound is to be made, for a new tone. Run
// under ThreadSanitizer with the other thread tests; a wake that never comes hangs the test
// until CTest's time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/keys.h"
#include "platform/program_control.h"
#include "platform/timing.h"
#include "platform/tone_stream.h"
#include "platform/tones.h"
#include "support/runtime_double.h"
#include "support/tone_sink_double.h"

namespace {

using namespace std::chrono_literals;

// Waits for `condition`, looking every millisecond; false after a minute without it.
bool comes(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The converter in the longest delay there is; true once it has stopped.
std::thread converter_in_long_delay(std::atomic<bool>& stopped) {
    return std::thread([&stopped] {
        try {
            delay_seconds(2147483.647);
        } catch (const program_thread_stopped_signal&) {
            stopped = true;
        }
    });
}

// Another thread raises the stop as the shutdown does; the delay's one sleep ends for it.
TEST(WaitsWake, StopDuringALongDelayIsSeenAtOnce) {
    runtime_double runtime;
    std::atomic<bool> stopped{false};
    std::thread converter = converter_in_long_delay(stopped);
    std::this_thread::sleep_for(20ms);  // most likely asleep by now; either way the stop must end it
    stop_program = true;
    signal_program_event();
    converter.join();
    EXPECT_TRUE(stopped);
}

// Pause holds the converter in its delay however long the delay was, and the key that ends the
// pause lets the delay end.
TEST(WaitsWake, PauseHoldsADelayUntilAKey) {
    runtime_double runtime;
    clear_key_queue();
    std::atomic<bool> finished{false};
    std::thread converter([&finished] {
        delay_seconds(0.2);
        finished = true;
    });
    pause_program();
    EXPECT_TRUE(comes([] { return event_pending == 0; })) << "the pause was not taken";
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(finished) << "the delay ended during the pause";
    key_pressed('a', 30);  // ends the pause and is not queued
    EXPECT_TRUE(comes([&] { return finished.load(); }));
    converter.join();
    EXPECT_EQ(read_key_string(), string_descriptor());
}

// The housekeeping side of the program: services the stream on a sink that plays what it holds
// while its output runs, and sleeps as the program's housekeeping thread does.
struct housekeeping_double {
    tone_sink_double sink;
    std::atomic<bool> output_paused{false};
    std::atomic<bool> done{false};

    void run() {
        while (!done) {
            const bool sounding = program_tone_stream().service(sink, process_clock_ms());
            sink.play(sink.held());
            output_paused = sink.paused;
            std::optional<std::chrono::steady_clock::time_point> deadline;
            if (sounding) deadline = std::chrono::steady_clock::now() + 16ms;
            wait_for_housekeeping(deadline, true);
        }
    }
};

TEST(WaitsWake, ToneAfterALongSilenceSoundsWithItsLength) {
    runtime_double runtime;
    housekeeping_double housekeeping;
    std::thread thread([&] { housekeeping.run(); });
    // The silence since the start pauses the output; the housekeeping thread then sleeps.
    ASSERT_TRUE(comes([&] { return housekeeping.output_paused.load(); }));
    play_tone(730, 4);
    const bool played_out = comes([&] {
        const tone_stream_counts counts = program_tone_stream().counts();
        return counts.waiting_blocks + counts.handed_over + counts.filled_frames == 0 && housekeeping.output_paused;
    });
    EXPECT_TRUE(played_out) << "the tone was not played out, or the output ran on after it";
    housekeeping.done = true;
    wake_housekeeping();
    thread.join();

    // Three blocks: the tone's 9666 frames as made, then silence; all of them played, on an
    // output resumed for them.
    const tone_sink_double& sink = housekeeping.sink;
    ASSERT_EQ(sink.blocks.size(), 3u);
    EXPECT_EQ(sink.heard, 3);
    EXPECT_EQ(sink.resumes, 1);
    const std::vector<int16_t> tone = synthesize_tone(730, 4 / 18.2);
    ASSERT_EQ(tone.size(), 9666u);
    for (size_t frame = 0; frame < 3 * static_cast<size_t>(tone_block_frames); ++frame) {
        const tone_block& block = sink.blocks[frame / tone_block_frames];
        const size_t at = 2 * (frame % tone_block_frames);
        const int16_t expected = frame < tone.size() ? tone[frame] : 0;
        ASSERT_EQ(block[at], expected) << "frame " << frame;
        ASSERT_EQ(block[at + 1], expected) << "frame " << frame;
    }
}

}  // namespace
