// Counts the frames the program's window (titled "Morvane") shows over a span: each time the
// window's contents are drawn the X server reports damage, which is counted and cleared.
// Usage: count_frames SECONDS (on $DISPLAY); prints the count.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/converter_x.h"

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (argc != 2 || !display) return 2;
    XSetErrorHandler(ignore_x_error);
    Display* x = XOpenDisplay(display);
    int damage_event = 0;
    int damage_error = 0;
    if (!x || !XDamageQueryExtension(x, &damage_event, &damage_error)) return 1;
    const Window window = window_titled(x, "Morvane");
    if (!window) return 1;
    const Damage damage = XDamageCreate(x, window, XDamageReportNonEmpty);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
    long frames = 0;
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type != damage_event + XDamageNotify) continue;
            ++frames;
            XDamageSubtract(x, damage, None, None);
        }
        XFlush(x);
        pollfd watched{ConnectionNumber(x), POLLIN, 0};
        poll(&watched, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
    }
    std::printf("%ld\n", frames);
    XCloseDisplay(x);
    return 0;
}
