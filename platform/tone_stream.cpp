/*
 * Turns a tone's frequency and length into triangle-wave frame values, gathers them into blocks of
 * interleaved stereo frames, and hands the blocks to an audio sink. add_tone checks the ranges,
 * synthesizes the values, appends them through add_frames and returns the wait that long_tone_wait
 * derives from the sound already waiting. The converter side (add_frames, sound_waiting) and the
 * housekeeping side (service) share the filling block, the waiting queue and the handed-over count
 * under one mutex. Each service pass flushes an idle partial block, takes back played buffers,
 * tops the sink up to tone_sink_buffers and pauses the output once the sound has drained.
 */
#include "platform/tone_stream.h"
#include "platform/lasting_state.h"

#include <algorithm>
#include <cmath>

#include "platform/errors.h"

namespace {

// Ticks divided by this give seconds: 18.2 ticks make one second.
constexpr double ticks_per_second = 18.2;
// A partial block is padded and queued only after more than 20 ms without new frames.
constexpr double flush_idle_ms = 20;
// Below this the sound waiting counts as none: four blocks (about 372 ms) are always allowed.
constexpr double least_waiting_seconds = 0.375;

// The phase of a triangle wave between -1 and +1 and the way it moves.
struct triangle_phase {
    double phase = 0;
    double step = 0;
    bool rising = true;
};

void turn_at_ends(triangle_phase& wave) {
    if (wave.phase >= 1) {
        wave.phase = 2 - wave.phase;
        wave.rising = false;
    } else if (wave.phase <= -1) {
        wave.phase = -2 - wave.phase;
        wave.rising = true;
    }
}

void advance(triangle_phase& wave) {
    wave.phase += wave.rising ? wave.step : -wave.step;
    turn_at_ends(wave);
    // Above 22050 Hz one step can pass an end by more than the whole range; turning again keeps
    // the phase, and so the 16-bit sample, in range.
    while (std::abs(wave.phase) > 1) turn_at_ends(wave);
}

// trunc(32767 p), moved one step toward 0 as the stream stores it.
int16_t stored_value(double phase) {
    // Phase 1 gives 32767, then 32767 * 32767 / 32768 = 32766; the product fits in 32 bits, and
    // negative values truncate toward zero the same way.
    const int32_t value = static_cast<int32_t>(32767 * phase);
    return static_cast<int16_t>(32767 * value / 32768);
}

// Frequency 0 gives a step of 0, so every value is 0; it has no upward crossing and stays whole.
bool frequency_in_range(double frequency) { return frequency == 0 || (frequency >= 37 && frequency <= 32767); }

bool ticks_in_range(double ticks) { return ticks >= 0 && ticks <= 65535; }

}  // namespace

void cut_at_last_upward_crossing(std::vector<int16_t>& values) {
    // Scans from the end; fewer than two values leave the loop at once.
    for (size_t i = values.size(); i-- > 1;) {
        if (values[i] > 0 && values[i - 1] <= 0) {
            values.resize(i);
            return;
        }
    }
}

std::vector<int16_t> synthesize_tone(double frequency, double seconds) {
    // At least one frame; one tick is 44100 / 18.2, about 2423 frames.
    const int64_t frames = std::max<int64_t>(1, static_cast<int64_t>(tone_frames_per_second * seconds));
    // Reduces to 4 * frequency / 44100, since one cycle runs -1 to +1 and back, four units; 440 Hz
    // gives a step of about 0.0399.
    triangle_phase wave{.step = 4 * frequency * seconds / (tone_frames_per_second * seconds)};
    std::vector<int16_t> values(static_cast<size_t>(frames));
    for (int16_t& value : values) {
        value = stored_value(wave.phase);
        advance(wave);
    }
    cut_at_last_upward_crossing(values);
    return values;
}

std::optional<double> long_tone_wait(int64_t frames, double waiting_seconds) {
    // A 2 s tone with nothing waiting: 88200 frames, tone_ms 2000, tone_part 1900, waiting_part 0,
    // so the wait is 1.65 s; tones under about 265 ms give nullopt.
    const int64_t tone_ms = frames * 1000 / tone_frames_per_second;
    const int64_t tone_part = static_cast<int64_t>(0.95 * static_cast<double>(tone_ms));
    if (tone_part <= 250) return std::nullopt;
    const int64_t waiting_ms = static_cast<int64_t>(1000 * waiting_seconds);
    const int64_t waiting_part = std::max<int64_t>(0, static_cast<int64_t>(0.95 * static_cast<double>(waiting_ms)) - 250);
    return static_cast<double>(waiting_part + tone_part - 250) / 1000;
}

void tone_stream::add_frames(const std::vector<int16_t>& values, int64_t now_ms) {
    std::lock_guard lock(mutex_);
    for (const int16_t value : values) {
        filling_[2 * filled_frames_] = value;
        filling_[2 * filled_frames_ + 1] = value;
        // A full block is copied into the queue and the next one starts at frame 0.
        if (++filled_frames_ == tone_block_frames) {
            waiting_.push_back(filling_);
            filled_frames_ = 0;
        }
    }
    last_added_ms_ = now_ms;
}

double tone_stream::sound_waiting() const {
    std::lock_guard lock(mutex_);
    const double blocks = static_cast<double>(waiting_.size()) + handed_over_;
    // Each block is about 0.0929 s, so four blocks (0.3715 s) count as 0 and five as 0.464 s.
    const double seconds = blocks * tone_block_frames / tone_frames_per_second;
    return seconds < least_waiting_seconds ? 0 : seconds;
}

void tone_stream::flush_if_idle(int64_t now_ms) {
    // Called by service with the lock already held; only when nothing waits, a partial block
    // exists and it has been idle long enough.
    if (!waiting_.empty() || filled_frames_ == 0 || now_ms - last_added_ms_ <= flush_idle_ms) return;
    std::fill(filling_.begin() + 2 * filled_frames_, filling_.end(), int16_t{0});
    waiting_.push_back(filling_);
    filled_frames_ = 0;
}

bool tone_stream::service(audio_sink& sink, int64_t now_ms) {
    std::vector<tone_block> handing;
    int32_t handed_over = 0;
    bool sounding = false;
    {
        std::lock_guard lock(mutex_);
        if (output_stopped_) return false;
        flush_if_idle(now_ms);
    }
    // The sink is the housekeeping thread's own: no lock is held while the audio library works.
    const int32_t played = sink.take_back_played();
    {
        std::lock_guard lock(mutex_);
        // Clamped at 0 so that more buffers reported played than handed never make the count
        // negative.
        handed_over_ = std::max(0, handed_over_ - played);
        while (handed_over_ < tone_sink_buffers && !waiting_.empty()) {
            handing.push_back(waiting_.front());
            waiting_.pop_front();
            ++handed_over_;
        }
        handed_over = handed_over_;
        // The partial block counts as sound, so the output is not paused while frames still wait
        // for flushing.
        sounding = handed_over_ > 0 || !waiting_.empty() || filled_frames_ > 0;
    }
    // The output is resumed before any block is queued on it.
    if (!handing.empty() && output_paused_) {
        sink.resume_output();
        output_paused_ = false;
    }
    for (const tone_block& block : handing) sink.queue_block(block);
    // Restarts a sink that stopped after playing out its buffers while blocks were still handed
    // over.
    if (handed_over > 0 && !sink.is_playing()) sink.start_playing();
    return pause_when_drained(sounding, sink, now_ms);
}

bool tone_stream::pause_when_drained(bool sounding, audio_sink& sink, int64_t now_ms) {
    if (sounding) {
        last_sounding_ms_ = now_ms;
        return true;
    }
    if (output_paused_) return false;
    // Keeps the output mixing for 250 ms after the last sound; the pause then happens once and
    // later passes return false.
    if (now_ms - last_sounding_ms_ < tone_drain_ms) return true;
    sink.pause_output();
    output_paused_ = true;
    return false;
}

void tone_stream::stop_output() {
    std::lock_guard lock(mutex_);
    output_stopped_ = true;
}

tone_stream_counts tone_stream::counts() const {
    std::lock_guard lock(mutex_);
    return {.waiting_blocks = static_cast<int32_t>(waiting_.size()),
            .handed_over = handed_over_,
            .filled_frames = filled_frames_};
}

tone_stream& program_tone_stream() { return lasting_state<tone_stream>(); }

std::optional<double> add_tone(tone_stream& stream, double frequency, double ticks, int64_t now_ms) {
    // The waiting sound is measured before this tone's frames are added, so the wait covers the
    // earlier sound; zero ticks pass the range check and add nothing.
    if (error_is_pending()) return std::nullopt;
    if (!frequency_in_range(frequency) || !ticks_in_range(ticks)) {
        raise_error(error_number::illegal_function_call);
        return std::nullopt;
    }
    if (ticks == 0) return std::nullopt;
    const double waiting_seconds = stream.sound_waiting();
    const std::vector<int16_t> values = synthesize_tone(frequency, ticks / ticks_per_second);
    stream.add_frames(values, now_ms);
    return long_tone_wait(static_cast<int64_t>(values.size()), waiting_seconds);
}

// No pending-error or range check here.
void add_beep(tone_stream& stream, int64_t now_ms) { stream.add_frames(synthesize_tone(783.99, 0.2), now_ms); }
