/*
 * Checks the error services by what they leave behind. raise_error records only the first pending
 * error, turns 0 and negative numbers into 5, and sets event_pending. statement_event_check and
 * handle_pending_error then show a box built from the line, the module and the message. Critical
 * numbers get a box with only an OK button and end the process with code 0, so death tests run
 * them in a child whose box prints to standard error. The event check also throws
 * program_thread_stopped_signal on a stop, and holds while suspended until resume_program, or
 * until a stop with signal_program_event.
 */
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "platform/program_control.h"
#include "support/runtime_double.h"

namespace {

TEST(ErrorMessages, NumbersTheServicesRaise) {
    // Numbers missing from the table, here 9999 and 0, both give "Unprintable error".
    const std::pair<int32_t, const char*> table[] = {
        {5, "Illegal function call"},   {52, "Bad file name or number"},
        {53, "File not found"},         {54, "Bad file mode"},
        {55, "File already open"},      {59, "Bad record length"},
        {63, "Bad record number"},      {64, "Bad file name"},
        {68, "Device unavailable"},     {70, "Permission denied"},
        {75, "Path/File access error"}, {76, "Path not found"},
        {258, "Invalid handle"},        {9999, "Unprintable error"},
        {0, "Unprintable error"},
    };
    for (const auto& [number, message] : table) EXPECT_EQ(error_message(number), message) << number;
}

TEST(RaiseError, FirstErrorWinsAndBadNumbersBecomeFive) {
    runtime_double runtime;
    // raise_error(0) records 5 and marks an event pending; the later 53 is ignored because an
    // error is already pending, so the first one wins.
    raise_error(0);
    EXPECT_EQ(pending_error, 5);
    EXPECT_EQ(event_pending, 1);
    raise_error(53);
    EXPECT_EQ(pending_error, 5);

    // Clearing pending_error by hand lets the next raise be recorded; -7 is out of range and
    // becomes 5, as 0 did.
    pending_error = 0;
    raise_error(-7);
    EXPECT_EQ(pending_error, 5);
}

TEST(RaiseError, CriticalNumbers) {
    for (int32_t number : {257, 502, 518, 11, 256, 259, 260, 261, 270, 271}) {
        EXPECT_TRUE(is_critical_error(number)) << number;
    }
    // These are neighbours of critical numbers (258 beside 257 and 259, 501 beside 502, 519 beside
    // 518), so an off-by-one in the critical check shows here.
    for (int32_t number : {5, 258, 501, 519, 300}) EXPECT_FALSE(is_critical_error(number)) << number;
}

// The box in the child prints "[title|text|1]" when its buttons are OK only, and the regex escapes
// the brackets and bars. If raise_error returned, the child would print "returned" and leave the
// statement without exiting, and the death test would fail.
void expect_critical_box(int32_t number, const char* title, const char* text) {
    EXPECT_EXIT(
        {
            runtime_double runtime;
            set_message_box([](const std::string& shown_title, const std::string& shown_text, box_buttons buttons) {
                fprintf(stderr, "[%s|%s|%d]", shown_title.c_str(), shown_text.c_str(),
                        buttons == box_buttons::ok);
                return box_answer::ok;
            });
            raise_error(number);
            fprintf(stderr, "returned");
        },
        testing::ExitedWithCode(0), std::string("\\[") + title + "\\|" + text + "\\|1\\]");
}

TEST(RaiseErrorDeathTest, CriticalErrorShowsItsOkBoxAndExitsWithZero) {
    // The threadsafe style starts the child by running the test binary again rather than by
    // forking alone, which is the sound choice once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 257, 502 and 518 give a numbered title (#1, #2, #18) with "Out of memory"; 11 and 256 give a
    // title without a number and a text of their own.
    expect_critical_box(257, "Critical Error #1", "Out of memory");
    expect_critical_box(502, "Critical Error #2", "Out of memory");
    expect_critical_box(518, "Critical Error #18", "Out of memory");
    expect_critical_box(11, "Critical Error", "Division by zero");
    expect_critical_box(256, "Critical Error", "Out of stack space");
}

TEST(ErrorBox, MainModuleStepAndStringsStepTexts) {
    runtime_double runtime;
    // Only the base name of the executable shows in the title: "/usr/local/bin/morvane" gives "-
    // morvane".
    set_executable_name("/usr/local/bin/morvane");
    raise_error(258);
    statement_event_check(41, 0, nullptr);
    raise_error(5);
    // Module 0 with no name shows as "in main module". With a module named, the box shows the
    // second number (24), not the first (218).
    statement_event_check(218, 24, "strings");
    ASSERT_EQ(runtime.boxes().size(), 2u);
    EXPECT_EQ(runtime.boxes()[0].title, "Unhandled Error #258 - morvane");
    EXPECT_EQ(runtime.boxes()[0].text, "Line: 41 (in main module)\nInvalid handle\nContinue?");
    EXPECT_EQ(runtime.boxes()[0].buttons, box_buttons::yes_no);
    EXPECT_EQ(runtime.boxes()[1].text, "Line: 24 (in strings)\nIllegal function call\nContinue?");
    // With no answer queued, both boxes let the program go on, and the pending error is cleared.
    EXPECT_EQ(pending_error, 0);
}

TEST(ErrorBox, NoEndsTheProgram) {
    runtime_double runtime;
    // A queued "no" makes the check throw program_thread_stopped_signal and set close_requested,
    // and it leaves 53 pending.
    runtime.answer({box_answer::no});
    raise_error(53);
    EXPECT_THROW(statement_event_check(149, 0, nullptr), program_thread_stopped_signal);
    EXPECT_TRUE(close_requested);
    EXPECT_EQ(pending_error, 53);
}

// The box tells its caller whether to go on; ending the program is the per-step check's part.
TEST(ErrorBox, ReturnsWhetherTheProgramGoesOn) {
    const struct {
        box_answer answer;
        bool goes_on;
        int32_t left_pending;
    } cases[] = {{box_answer::yes, true, 0}, {box_answer::no, false, 53}};
    for (const auto& c : cases) {
        runtime_double runtime;
        runtime.answer({c.answer});
        raise_error(53);
        // On "no", handle_pending_error neither throws nor sets close_requested; it returns false
        // and keeps the error pending.
        EXPECT_EQ(handle_pending_error(149, 0, nullptr), c.goes_on);
        EXPECT_EQ(pending_error, c.left_pending);
        EXPECT_FALSE(close_requested);
        EXPECT_EQ(runtime.boxes().size(), 1u);
    }
}

TEST(ErrorBox, NothingPendingShowsNoBoxAndGoesOn) {
    runtime_double runtime;
    EXPECT_TRUE(handle_pending_error(3, 0, nullptr));
    EXPECT_TRUE(runtime.boxes().empty());
}

TEST(ErrorBoxDeathTest, MemoryBlockErrorsAreCriticalAtTheBox) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 300 is not critical when raised (see CriticalNumbers), yet at the box it still gets an
    // OK-only box titled #300, and the process exits with 0.
    EXPECT_EXIT(
        {
            runtime_double runtime;
            set_executable_name("morvane");
            set_message_box([](const std::string& title, const std::string& text, box_buttons buttons) {
                fprintf(stderr, "[%s|%s|%d]", title.c_str(), text.c_str(), buttons == box_buttons::ok);
                return box_answer::ok;
            });
            raise_error(300);
            statement_event_check(7, 0, nullptr);
        },
        testing::ExitedWithCode(0), "\\[Critical Error #300 - morvane\\|Line: 7 \\(in main module\\)\nUnprintable error\\|1\\]");
}

TEST(EventCheck, ClearsTheEventAndReturnsWithoutAnError) {
    runtime_double runtime;
    // An event with no error pending is just cleared, and no box appears.
    event_pending = 1;
    statement_event_check(3, 0, nullptr);
    EXPECT_EQ(event_pending, 0);
    EXPECT_TRUE(runtime.boxes().empty());
}

TEST(EventCheck, StopRequestNeverReturns) {
    runtime_double runtime;
    stop_program = true;
    EXPECT_THROW(statement_event_check(10, 0, nullptr), program_thread_stopped_signal);
}

TEST(EventCheck, PauseHoldsUntilReleasedAndAStopEndsItToo) {
    runtime_double runtime;
    suspend_program = true;
    std::atomic<bool> returned{false};
    std::thread converter([&] {
        statement_event_check(10, 0, nullptr);
        returned = true;
    });
    // 50 ms gives the thread time to reach the check, where it must still be held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    EXPECT_TRUE(resume_program());  // as the next key does
    converter.join();
    EXPECT_TRUE(returned);

    suspend_program = true;
    std::atomic<bool> stopped{false};
    std::thread paused([&] {
        try {
            statement_event_check(10, 0, nullptr);
        } catch (const program_thread_stopped_signal&) {
            stopped = true;
        }
    });
    // The stop is set before signal_program_event wakes the held thread, so the thread finds the
    // stop and throws instead of staying paused.
    stop_program = true;  // as the shutdown does
    signal_program_event();
    paused.join();
    EXPECT_TRUE(stopped);
}

}  // namespace
