// Flashes timed by the X server (see server_flash.h). Xlib and its SYNC
// calls are looked up in the libraries SDL loaded for the window, so the
// program links none of them.
#include "platform/graphics/server_flash.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "platform/host/library_call.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/sync.h>

namespace talvex {
namespace {

// The calls this unit makes.
struct FlashCalls {
    bool looked_up = false;
    bool found = false;
    decltype(&::XOpenDisplay) open_display = nullptr;
    decltype(&::XCreateWindow) create_window = nullptr;
    decltype(&::XSelectInput) select_input = nullptr;
    decltype(&::XInternAtom) intern_atom = nullptr;
    decltype(&::XChangeProperty) change_property = nullptr;
    decltype(&::XCreateGC) create_gc = nullptr;
    decltype(&::XFillRectangle) fill_rectangle = nullptr;
    decltype(&::XFlush) flush = nullptr;
    decltype(&::XEventsQueued) events_queued = nullptr;
    decltype(&::XNextEvent) next_event = nullptr;
    decltype(&::XSyncQueryExtension) sync_query_extension = nullptr;
    decltype(&::XSyncInitialize) sync_initialize = nullptr;
    decltype(&::XSyncListSystemCounters) sync_list_system_counters = nullptr;
    decltype(&::XSyncFreeSystemCounterList) sync_free_system_counter_list = nullptr;
    decltype(&::XSyncAwait) sync_await = nullptr;
    decltype(&::XSyncIntToValue) sync_int_to_value = nullptr;
};

FlashCalls calls;

bool find_calls() {
    FlashCalls& c = calls;
    if (c.looked_up) return c.found;
    c.looked_up = true;
    // Both are loaded already on X (SDL's X11 driver uses them): these only find them.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    void* ext = dlopen("libXext.so.6", RTLD_NOW | RTLD_GLOBAL);
    bool found = find_library_call(x11, "XOpenDisplay", c.open_display);
    found &= find_library_call(x11, "XCreateWindow", c.create_window);
    found &= find_library_call(x11, "XSelectInput", c.select_input);
    found &= find_library_call(x11, "XInternAtom", c.intern_atom);
    found &= find_library_call(x11, "XChangeProperty", c.change_property);
    found &= find_library_call(x11, "XCreateGC", c.create_gc);
    found &= find_library_call(x11, "XFillRectangle", c.fill_rectangle);
    found &= find_library_call(x11, "XFlush", c.flush);
    found &= find_library_call(x11, "XEventsQueued", c.events_queued);
    found &= find_library_call(x11, "XNextEvent", c.next_event);
    found &= find_library_call(ext, "XSyncQueryExtension", c.sync_query_extension);
    found &= find_library_call(ext, "XSyncInitialize", c.sync_initialize);
    found &= find_library_call(ext, "XSyncListSystemCounters", c.sync_list_system_counters);
    found &= find_library_call(ext, "XSyncFreeSystemCounterList", c.sync_free_system_counter_list);
    found &= find_library_call(ext, "XSyncAwait", c.sync_await);
    found &= find_library_call(ext, "XSyncIntToValue", c.sync_int_to_value);
    c.found = found;
    return found;
}

// The server's millisecond clock on `display`; 0 when it has none.
XSyncCounter server_clock_of(Display* display) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!calls.sync_query_extension(display, &event_base, &error_base) ||
        !calls.sync_initialize(display, &major, &minor))
        return 0;
    int count = 0;
    XSyncSystemCounter* counters = calls.sync_list_system_counters(display, &count);
    XSyncCounter clock = 0;
    for (int i = 0; i < count && counters != nullptr; ++i)
        if (counters[i].name != nullptr && std::strcmp(counters[i].name, "SERVERTIME") == 0) clock = counters[i].counter;
    if (counters != nullptr) calls.sync_free_system_counter_list(counters);
    return clock;
}

// A new connection for flashes: its inverting GC and the window whose
// property change is its notice. False when any part of it cannot be made.
bool open_connection(ServerFlashes& flashes, ServerFlash& flash) {
    Display* display = calls.open_display(flashes.display_name.c_str());
    if (display == nullptr) return false;
    flash.display = display;  // kept even when the rest fails: the process ends with it
    const XSyncCounter clock = server_clock_of(display);
    if (clock == 0 || (flashes.server_clock != 0 && clock != flashes.server_clock)) return false;
    flashes.server_clock = clock;
    XSetWindowAttributes attributes{};
    flash.notice_window = calls.create_window(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly,
                                              CopyFromParent, 0, &attributes);
    calls.select_input(display, flash.notice_window, PropertyChangeMask);
    flashes.notice_atom = calls.intern_atom(display, "_TALVEX_FLASH_ENDED", False);
    XGCValues invert{};
    invert.function = GXxor;
    invert.foreground = flashes.colour_bits;
    invert.plane_mask = AllPlanes;
    flash.gc = calls.create_gc(display, flashes.window, GCFunction | GCForeground | GCPlaneMask, &invert);
    flash.fd = ConnectionNumber(display);
    return flash.gc != nullptr && flash.notice_window != 0 && flashes.notice_atom != 0;
}

// A connection with no flash running, made when none is and there is room; null when none.
ServerFlash* free_connection(ServerFlashes& flashes) {
    for (ServerFlash& flash : flashes.connections)
        if (!flash.busy) return &flash;
    if (static_cast<int>(flashes.connections.size()) >= SERVER_FLASH_CONNECTIONS) return nullptr;
    ServerFlash made;
    if (!open_connection(flashes, made)) {
        flashes.usable = false;  // the server takes no more: the caller times every flash
        return nullptr;
    }
    flashes.connections.reserve(SERVER_FLASH_CONNECTIONS);
    flashes.connections.push_back(made);
    return &flashes.connections.back();
}

// Appends to the connection's timetable: `count` times a wait of a step on
// the server's clock, then an inversion; then the notice.
void queue_steps(const ServerFlashes& flashes, ServerFlash& flash, int count, bool first_now) {
    Display* display = static_cast<Display*>(flash.display);
    const WindowArea& a = flash.area;
    auto invert = [&] {
        calls.fill_rectangle(display, flashes.window, static_cast<GC>(flash.gc), a.x, a.y,
                             static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
    };
    if (first_now) invert();
    XSyncWaitCondition step{};
    step.trigger.counter = flashes.server_clock;
    step.trigger.value_type = XSyncRelative;  // a step on from when the server reaches the wait
    calls.sync_int_to_value(&step.trigger.wait_value, flash.step_ms);
    step.trigger.test_type = XSyncPositiveComparison;
    calls.sync_int_to_value(&step.event_threshold, 0x7FFFFFFF);  // no CounterNotify for the waits
    for (int i = 0; i < count; ++i) {
        calls.sync_await(display, &step, 1);
        invert();
    }
    const long ended = 1;
    calls.change_property(display, flash.notice_window, flashes.notice_atom, XA_INTEGER, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&ended), 1);
    ++flash.notices_due;
    calls.flush(display);
}

// The flash of `box` under way, when one is and its timetable has steps to come.
ServerFlash* flashing(ServerFlashes& flashes, const PixelBox& box, std::int64_t now_ms) {
    for (ServerFlash& flash : flashes.connections)
        if (flash.busy && std::memcmp(&flash.box, &box, sizeof box) == 0 &&
            now_ms < flash.start_ms + static_cast<std::int64_t>(flash.steps - 1) * flash.step_ms)
            return &flash;
    return nullptr;
}

// Lengthens a running timetable to end `inversions` - 1 steps after now, by
// an even number of steps, so the box ends as it would have.
void lengthen(const ServerFlashes& flashes, ServerFlash& flash, int inversions, std::int64_t now_ms) {
    const std::int64_t end = flash.start_ms + static_cast<std::int64_t>(flash.steps - 1) * flash.step_ms;
    const std::int64_t wanted = now_ms + static_cast<std::int64_t>(inversions - 1) * flash.step_ms;
    int more = static_cast<int>((std::max<std::int64_t>(wanted - end, 0) + flash.step_ms - 1) / flash.step_ms);
    more += more % 2;
    if (more == 0) return;
    flash.steps += more;
    queue_steps(flashes, flash, more, false);
}

}  // namespace

void server_flashes_start(ServerFlashes& flashes, const char* display_name, unsigned long window,
                          unsigned long colour_bits) {
    flashes = ServerFlashes{};
    flashes.display_name = display_name != nullptr ? display_name : "";
    flashes.window = window;
    flashes.colour_bits = colour_bits;
}

bool server_flash_begin(ServerFlashes& flashes, const PixelBox& box, const WindowArea& area, int inversions,
                        int step_ms, std::int64_t now_ms) {
    if (!flashes.set_up) {
        flashes.set_up = true;
        flashes.usable = flashes.window != 0 && find_calls();
    }
    if (!flashes.usable || inversions < 1 || step_ms < 1 || area.width <= 0 || area.height <= 0) return false;
    if (ServerFlash* running = flashing(flashes, box, now_ms)) {
        if (std::memcmp(&running->area, &area, sizeof area) != 0) return false;  // the window was laid out anew
        lengthen(flashes, *running, inversions, now_ms);
        return true;
    }
    ServerFlash* flash = free_connection(flashes);
    if (flash == nullptr) return false;
    flash->busy = true;
    flash->box = box;
    flash->area = area;
    flash->start_ms = now_ms;
    flash->step_ms = step_ms;
    flash->steps = inversions;
    flash->carried = false;
    queue_steps(flashes, *flash, inversions - 1, true);
    return true;
}

bool server_flash_inverted(const ServerFlash& flash, std::int64_t now_ms) {
    if (!flash.busy || now_ms < flash.start_ms) return false;
    const std::int64_t sent = 1 + (now_ms - flash.start_ms) / flash.step_ms;
    return std::min<std::int64_t>(sent, flash.steps) % 2 == 1;
}

bool server_flash_serve(ServerFlash& flash) {
    Display* display = static_cast<Display*>(flash.display);
    if (display == nullptr) return false;
    // QueuedAfterReading reads what the socket holds, without waiting.
    while (calls.events_queued(display, QueuedAfterReading) > 0) {
        XEvent event;
        calls.next_event(display, &event);
        if (event.type == PropertyNotify && event.xproperty.window == flash.notice_window && flash.notices_due > 0)
            --flash.notices_due;
    }
    if (!flash.busy || flash.notices_due > 0) return false;
    flash.busy = false;
    return true;
}

}  // namespace talvex
