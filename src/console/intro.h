// The two introduction pages shown before anything is set up: page 1 on the
// program and its main window, page 2 on the link columns, the TNC, the
// commands 'c', 'a' and 'v' and the command line. PgDn turns the page; on
// page 2, F1 starts the monitor and F10 leaves with page 2 still shown.
// Keys count by their code alone, so the typed 'Q', ';' and 'D' act alike.
#pragma once

#include "platform/console/text_screen.h"
#include "platform/host/host.h"

namespace talvex {

enum class IntroChoice {
    start,  // F1: the screen is cleared for the main screen
    leave,  // F10: nothing was opened; page 2 stays on the screen
};

// Page 1 on a cleared full screen, with "-PgDn-" at (73, 25).
void intro_draw_first_page(TextScreen& screen);
// Page 2 on a cleared full screen; the cursor ends at (80, 25).
void intro_draw_second_page(TextScreen& screen);
// Both pages and their keys. Throws EndRequested on an end signal.
IntroChoice show_introduction(Host& host);

}  // namespace talvex
