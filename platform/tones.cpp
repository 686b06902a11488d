#include "platform/tones.h"

#include <optional>

#include "platform/program_control.h"
#include "platform/timing.h"
#include "platform/tone_stream.h"

// Each adds its frames and then wakes the housekeeping thread, which hands them to the output.
void play_tone(double frequency, double ticks) {
    const std::optional<double> wait = add_tone(program_tone_stream(), frequency, ticks, process_clock_ms());
    wake_housekeeping();
    if (wait) delay_seconds(*wait);
}

void beep() {
    add_beep(program_tone_stream(), process_clock_ms());
    wake_housekeeping();
    // Lets the tone's blocks reach the audio library before the program may end.
    delay_seconds(0.25);
}
