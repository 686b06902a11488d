#include "platform/startup.h"

#include <X11/Xlib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/command_line.h"
#include "platform/decoding_process.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/openal/audio_device.h"
#include "platform/process_end.h"
#include "platform/program_control.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "platform/x11/message_box_x11.h"
#include "platform/x11/window_loop.h"
#include "platform/x11/x_errors.h"

namespace {

// Set by the event timer thread once it has seen stop_program and ended; read by the shutdown.
std::atomic<bool> event_timer_stopped{false};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void converter_thread(void (*program)()) {
    program();
    // A program that simply returns ends as one that asks for its end.
    close_requested.store(true, std::memory_order_release);
    stop_program_thread();
}

// Has no work of its own here but to acknowledge the shutdown, so it sleeps until then.
void event_timer_thread() {
    stop_program.wait(false, std::memory_order_acquire);
    event_timer_stopped.store(true, std::memory_order_release);
}

// Runs `work` on a thread of its own, named `name` so that tools (top -H, the idle-cost
// benchmark) tell the threads apart. The program cannot run without it: when the system gives
// no thread, the program ends at once with exit code 1, saying so in one line.
template <typename... Arguments>
void start_thread(const char* name, void (*work)(Arguments...), Arguments... arguments) {
    try {
        std::thread started(work, arguments...);
        pthread_setname_np(started.native_handle(), name);
        started.detach();
    } catch (const std::system_error& failure) {
        std::fprintf(stderr, "%s: cannot start the %s thread: %s\n", executable_name().c_str(), name,
                     failure.code().message().c_str());
        end_process(1);
    }
}

// The one way a run ends: no more sound, the other threads stopped, files, device and
// decoding process closed.
[[noreturn]] void shut_down() {
    stop_sound_output();
    stop_program.store(true, std::memory_order_release);
    stop_program.notify_all();
    signal_program_event();
    while (!program_thread_stopped.load(std::memory_order_acquire) ||
           !event_timer_stopped.load(std::memory_order_acquire)) {
        sleep_ms(16);
    }
    close_all_files();
    close_audio_device();
    end_decoding();
    end_process(0);
}

using steady = std::chrono::steady_clock;
constexpr auto frame_period = std::chrono::milliseconds(32);
constexpr auto sound_period = std::chrono::milliseconds(16);

// A frame is wanted when the screen changed since the last one or a key read waits for one;
// none while the program is paused.
bool frame_wanted(const display_frame& last) {
    if (suspend_program.load(std::memory_order_acquire)) return false;
    return screen_changed_since(last) || key_read_waits_for_frame();
}

// Carries out the shutdown when one is asked for, services the sound about every 16 ms while a
// tone plays or drains, and builds a display frame at most every 32 ms while one is wanted.
// Otherwise it sleeps until one of those is asked for. A key wait's pass follows each frame,
// so that every frame shows the next one's drawing.
void housekeeping_thread() {
    display_frame building;
    steady::time_point next_frame = steady::now();
    for (;;) {
        if (close_requested.load(std::memory_order_acquire) || window_closed()) shut_down();
        const bool sound_busy = service_audio();
        const bool frames_wanted = frame_wanted(building);
        const steady::time_point now = steady::now();
        if (frames_wanted && now >= next_frame) {
            if (build_display_frame(building)) offer_display_frame(building);
            display_frame_passed();
            next_frame = now + frame_period;
        }
        // After a frame the next frame time is kept, so that a key wait's drawing in between
        // does not wake this thread.
        std::optional<steady::time_point> deadline;
        if (frames_wanted) deadline = next_frame;
        if (sound_busy) deadline = std::min(deadline.value_or(steady::time_point::max()), now + sound_period);
        wait_for_housekeeping(deadline, !frames_wanted);
    }
}

}  // namespace

void run_program(int argc, char** argv, void (*program)()) {
    // Every thread may talk to the X server: the window, the error box on the converter's.
    XInitThreads();
    install_x_error_handlers();
    keep_text_memory();
    prepare_window_drawing();
    char fallback_name[] = "morvane";
    char* program_name = argc > 0 && argv[0] ? argv[0] : fallback_name;
    set_executable_name(program_name);
    set_message_box(show_x11_message_box);
    open_audio_device();
    change_to_executable_folder();
    build_command_line(argc, argv);
    clear_key_queue();
    reset_screens();
    start_thread("converter", converter_thread, program);
    start_thread("event-timer", event_timer_thread);
    start_thread("housekeeping", housekeeping_thread);
    run_window(program_name);
}
