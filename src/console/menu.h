// The menu window and the screens the menu commands show in it: the menu
// itself, the link information, the exit prompts and the KISS question, the
// DOS shell, and the decoding-error screen. What the commands then do to the
// line, the log and the program is wired by the receive loop.
#pragma once

#include <cstdint>

#include "links/link_table.h"
#include "platform/console/text_screen.h"
#include "platform/host/host.h"

namespace talvex {

constexpr int MENU_STATE_COLUMN = 21;

// The commands a key code can stand for on the main screen.
enum class MenuCommand {
    none,
    exit_saving,      // 's'
    exit_discarding,  // 'e'
    link_info,        // '0'..'9' for a slot in use
    redraw_menu,      // '?' (F5)
    toggle_capture,   // 'c'
    analysis,         // 'a' with frames captured
    dos_shell,        // 'd'
    graphic_view,     // 'v'
    stations_heard,   // 'h'
    link_quality,     // 'q'
};

struct MenuKey {
    MenuCommand command = MenuCommand::none;
    std::uint8_t slot = 0;  // for link_info
};

// Reads one waiting key, if any, and says which command it stands for.
// An extended key counts by its scan code. Never blocks.
MenuKey read_menu_key(Host& host, std::uint8_t link_count, std::uint16_t captured_frames);

// The menu lines with the capture state; the cursor ends at (80, 25).
void draw_menu(TextScreen& screen, bool capture_on);
// Only the capture state of the menu ("ON " or "OFF"), the rest of the menu
// window as it is; the cursor ends at (80, 25).
void show_capture_state(TextScreen& screen, bool capture_on);
// The link's two sides, their counts and its via chain, in the menu window.
void show_link_info(TextScreen& screen, const LinkRecord& record);
// The exit question; true when the user answers 's'. Otherwise the menu is back.
bool ask_exit(Host& host, bool save_log, bool capture_on);
// The KISS question; true when the user asks for the normal mode ('n').
bool ask_leave_kiss(Host& host);
// Runs the user's interpreter with the screen saved first into `screen_save`;
// the caller gives the main screen back afterwards.
int run_dos_shell(Host& host, ScreenSave& screen_save);
// The decoding-error screen; the program ends after it.
void show_decoding_error(TextScreen& screen);

}  // namespace talvex
