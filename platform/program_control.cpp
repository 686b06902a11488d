#include "platform/program_control.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/keys.h"
#include "platform/lasting_state.h"

std::atomic<int32_t> event_pending{0};
std::atomic<bool> suspend_program{false};
std::atomic<bool> close_requested{false};
std::atomic<bool> stop_program{false};
std::atomic<bool> program_thread_stopped{false};

namespace {

std::atomic<program_thread_stopper> test_stopper{nullptr};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Where a thread sleeps until another has something for it. A waker changes what the sleeper
// looks at and then notifies under `lock`, so that a sleeper between its look and its sleep is
// not missed.
struct doorbell {
    std::mutex lock;
    std::condition_variable rung;

    void ring() {
        std::lock_guard hold(lock);
        rung.notify_all();
    }
};

// The converter's: its timed waits and a pause.
doorbell& converter_bell() { return lasting_state<doorbell>(); }

// The housekeeping thread's, with the news that it has not yet taken and whether news of the
// frames wake it now. News that would not wake it, or that it has already been told, ring no
// bell: a woken thread that goes back to sleep is a wakeup for nothing.
struct housekeeping_bell : doorbell {
    bool frame_news = false;
    bool other_news = false;
    bool frame_news_wakes = true;
};

housekeeping_bell& housekeeping() { return lasting_state<housekeeping_bell>(); }

bool stop_or_event() {
    return event_pending.load(std::memory_order_acquire) != 0 || stop_program.load(std::memory_order_acquire);
}

// Holds the converter while it is paused, until the pause ends or a stop is requested.
void hold_while_paused() {
    doorbell& bell = converter_bell();
    std::unique_lock hold(bell.lock);
    bell.rung.wait(hold, [] {
        return !suspend_program.load(std::memory_order_acquire) || stop_program.load(std::memory_order_acquire);
    });
}

}  // namespace

void statement_event_check(int32_t step, int32_t include_line, const char* include_name) {
    event_pending.store(0, std::memory_order_release);
    while (suspend_program.load(std::memory_order_acquire) || stop_program.load(std::memory_order_acquire)) {
        if (stop_program.load(std::memory_order_acquire)) stop_program_thread();
        hold_while_paused();
    }
    if (pending_error.load(std::memory_order_acquire) != 0 && !handle_pending_error(step, include_line, include_name)) {
        // No in the error box ends the program as the converter's own end does.
        close_requested.store(true, std::memory_order_release);
        stop_program_thread();
    }
}

void signal_program_event() {
    event_pending.store(1, std::memory_order_release);
    converter_bell().ring();
    wake_key_reader();
}

void pause_program() {
    suspend_program.store(true, std::memory_order_release);
    signal_program_event();
}

bool resume_program() {
    bool was_paused = true;
    if (!suspend_program.compare_exchange_strong(was_paused, false, std::memory_order_acq_rel)) return false;
    converter_bell().ring();
    // Frames were not built during the pause.
    wake_housekeeping(housekeeping_news::frame);
    return true;
}

void request_close() {
    close_requested.store(true, std::memory_order_release);
    wake_housekeeping();
}

void sleep_unless_event(int64_t ms) {
    doorbell& bell = converter_bell();
    std::unique_lock hold(bell.lock);
    bell.rung.wait_for(hold, std::chrono::milliseconds(ms), stop_or_event);
}

void wake_housekeeping(housekeeping_news news) {
    housekeeping_bell& bell = housekeeping();
    std::lock_guard hold(bell.lock);
    const bool frame = news == housekeeping_news::frame;
    bool& told = frame ? bell.frame_news : bell.other_news;
    if (told) return;
    told = true;
    if (!frame || bell.frame_news_wakes) bell.rung.notify_all();
}

void wait_for_housekeeping(std::optional<std::chrono::steady_clock::time_point> deadline, bool frame_news_wakes) {
    housekeeping_bell& bell = housekeeping();
    std::unique_lock hold(bell.lock);
    bell.frame_news_wakes = frame_news_wakes;
    const auto news = [&] { return bell.other_news || (frame_news_wakes && bell.frame_news); };
    if (deadline) {
        bell.rung.wait_until(hold, *deadline, news);
    } else {
        bell.rung.wait(hold, news);
    }
    bell.frame_news = false;
    bell.other_news = false;
}

void stop_program_thread() {
    if (const program_thread_stopper stopper = test_stopper.load()) {
        stopper();
    }
    program_thread_stopped.store(true, std::memory_order_release);
    // The shutdown may be what the converter is acknowledging, or what its end asks for.
    wake_housekeeping();
    while (!stop_program.load(std::memory_order_acquire)) sleep_ms(16);
    for (;;) sleep_ms(16);
}

void set_program_thread_stopper(program_thread_stopper stopper) { test_stopper.store(stopper); }

void reset_program_control() {
    event_pending = 0;
    suspend_program = false;
    close_requested = false;
    stop_program = false;
    program_thread_stopped = false;
    pending_error = 0;
}
