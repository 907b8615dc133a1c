/*
 * Turns the station table into a full-screen list and turns key codes into changes of the view
 * that list is drawn from. A drawing first ranks the table's slots into the view, then pulls the
 * cursor and page back into range, and only then writes the title, the page's rows and the whole
 * path, since all three read those ranks. Rows are built in a TextLine by fixed-width helpers and
 * cut when written. Key handling touches only the view's ranks, order and columns, never the
 * screen or the ranking, so a change shows at the next drawing.
 */
#include "console/stations_screen.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/console/keys.h"
#include "platform/text/text_line.h"

namespace talvex {
namespace {

// The field widths have to agree with the headings below, which are spaced by hand. With numbers
// that fit, a traffic row takes 77 cells: 9+9+5, then 6 four times, 8, 8 and 5 for the time, with
// nine single blanks between.
constexpr int FRAMES_WIDTH = 6;
constexpr int BYTES_WIDTH = 8;
constexpr int PORT_WIDTH = 5;
constexpr int KIND_WIDTH = 6;
constexpr int REPEATED_WIDTH = 8;
constexpr int TEXT_WIDTH = 16;
constexpr int CALL_WIDTH = 9;
constexpr int LAST_ROW = 25;
constexpr char LEFT_OUT[] = "..";

// The column headings, as the row's fields stand under them.
constexpr char PATH_HEADINGS[] = "STAZIONE   FRAME     BYTE DALLE ALLE  PROTOC. VIA               TESTO";
constexpr char TRAFFIC_HEADINGS[] = "STAZIONE  DESTINAZ. PORTA  FRAME      I      S      U RIPETUTI     BYTE  ALLE";
constexpr char KEYS_TEXT[] = "Su Giu PgUp PgDn Home End  o ordine  Tab colonne  altro: schermo principale";
static_assert(sizeof KEYS_TEXT - 1 < SCREEN_COLUMNS, "row 25 never reaches its last cell, which would scroll");
// Indexed by the order's enum value, so the names must stand in the enum's sequence. The array's
// size is also the modulus with which the order key wraps round.
constexpr const char* ORDER_NAMES[] = {"ultimo ascolto", "nominativo", "frame"};
static_assert(std::size(ORDER_NAMES) == static_cast<std::size_t>(StationsOrder::frames) + 1, "a name an order");

// Right-aligns a count by writing its digits to a scratch line first, so their length is known
// before the blanks go in. 5000000000 is past 32 bits and becomes 5000000k, which just fills the 8
// cells of the byte column. A number wider than its column is written whole, and pushes the rest
// of the row to the right.
void add_right(TextLine& line, std::uint64_t value, int width) {
    TextLine digits;
    // text_line_add_number takes an unsigned: a count past it is shown in thousands.
    const bool thousands = value > 0xFFFFFFFFull;
    text_line_add_number(digits, static_cast<unsigned>(thousands ? value / 1000 : value), 1);
    if (thousands) text_line_add(digits, "k", 1);
    if (static_cast<int>(digits.length) < width) text_line_add_blanks(line, width - digits.length);
    text_line_add(line, digits.text, digits.length);
}

// Left-aligns and cuts: exactly `width` cells come out whatever the length, so the fields after it
// keep their place.
void add_padded(TextLine& line, const char* text, std::size_t length, std::size_t width) {
    const std::size_t shown = length < width ? length : width;
    text_line_add(line, text, shown);
    text_line_add_blanks(line, width - shown);
}

void add_call(TextLine& line, const Callsign& callsign) {
    char call[CALLSIGN_SHORT_SIZE];
    add_padded(line, call, static_cast<std::size_t>(callsign_short(callsign, call)), CALL_WIDTH);
}

// "hh:mm" of a time heard today, else "dd/mm" of its day.
void add_heard(TextLine& line, const Now& heard, const DateStamp& today) {
    // The year is compared too, so a station heard on this day a year ago shows the date and not
    // an hour. Both forms take five cells, which keeps the columns in line.
    const bool same_day =
        heard.date.day == today.day && heard.date.month == today.month && heard.date.year == today.year;
    if (same_day) return text_line_add_hour_minute(line, heard.time);
    text_line_add_number(line, heard.date.day, 2);
    text_line_add(line, "/", 1);
    text_line_add_number(line, heard.date.month, 2);
}

std::string hop_text(const StationRecord& record, int hop) {
    char call[CALLSIGN_SHORT_SIZE];
    std::string text(call, static_cast<std::size_t>(callsign_short(record.path[hop], call)));
    // A path_repeated that is no index of the path, such as a negative one, matches no hop, so no
    // star is written.
    if (hop == record.path_repeated) text.push_back('*');
    return text;
}

// The hops `kept` says, in order, comma between, ".." in the place of each
// run of hops left out (and of the commas around it).
std::string join_hops(const StationRecord& record, const bool* kept) {
    std::string text;
    bool marked = false;
    for (int hop = 0; hop < record.path_count; ++hop) {
        if (!kept[hop]) {
            // `marked` stays set through a run of dropped hops, so the run gives one mark: keeping
            // only the first and last of A,B,C,D gives A..D. It also holds back the comma before
            // the next kept hop.
            if (!marked) text += LEFT_OUT;
            marked = true;
            continue;
        }
        if (!text.empty() && !marked) text.push_back(',');
        text += hop_text(record, hop);
        marked = false;
    }
    return text;
}

void station_path_row(TextLine& line, const StationRecord& record, const DateStamp& today) {
    add_call(line, record.callsign);
    text_line_add(line, " ", 1);
    add_right(line, record.frames, FRAMES_WIDTH);
    text_line_add(line, " ", 1);
    add_right(line, record.bytes, BYTES_WIDTH);
    text_line_add(line, " ", 1);
    add_heard(line, record.first_heard, today);
    text_line_add(line, " ", 1);
    add_heard(line, record.last_heard, today);
    text_line_add(line, " ", 1);
    text_line_add(line, record.protocol, std::strlen(record.protocol));
    text_line_add(line, "  ", 2);
    const std::string path = stations_path_text(record, STATIONS_PATH_WIDTH);
    add_padded(line, path.data(), path.size(), STATIONS_PATH_WIDTH);
    text_line_add(line, " ", 1);
    add_padded(line, record.text, std::strlen(record.text), TEXT_WIDTH);
}

void station_traffic_row(TextLine& line, const StationRecord& record, const DateStamp& today) {
    add_call(line, record.callsign);
    text_line_add(line, " ", 1);
    add_call(line, record.destination);
    text_line_add(line, " ", 1);
    add_right(line, record.port, PORT_WIDTH);
    const std::uint64_t counts[] = {record.frames, record.frames_i, record.frames_s, record.frames_u};
    const int widths[] = {FRAMES_WIDTH, KIND_WIDTH, KIND_WIDTH, KIND_WIDTH};
    for (std::size_t i = 0; i < std::size(counts); ++i) {
        text_line_add(line, " ", 1);
        add_right(line, counts[i], widths[i]);
    }
    text_line_add(line, " ", 1);
    add_right(line, record.repeated, REPEATED_WIDTH);
    text_line_add(line, " ", 1);
    add_right(line, record.bytes, BYTES_WIDTH);
    text_line_add(line, " ", 1);
    add_heard(line, record.last_heard, today);
}

// A row of the screen, cut at its 80 columns.
void write_row(TextScreen& screen, int row, const char* text, std::size_t length) {
    gotoxy(screen, 1, row);
    cput_glyphs(screen, text, length < SCREEN_COLUMNS ? length : SCREEN_COLUMNS);
}

int page_count(const StationTable& table) {
    // Rounds up: 40 stations make 2 pages, 41 make 3. An empty table still counts one page, so the
    // title reads 1/1.
    return table.count == 0 ? 1 : (table.count + STATIONS_PAGE_ROWS - 1) / STATIONS_PAGE_ROWS;
}

void draw_title(TextScreen& screen, const StationTable& table, const StationsView& view) {
    highvideo(screen);
    gotoxy(screen, 1, 1);
    cputs(screen, STATIONS_TITLE);
    TextLine count;
    text_line_add_number(count, table.count, 1);
    text_line_add(count, table.count == 1 ? " stazione   " : " stazioni   ");
    text_line_add(count, ORDER_NAMES[static_cast<std::size_t>(view.order)]);
    text_line_add(count, "   pag. ");
    text_line_add_number(count, static_cast<unsigned>(view.first_rank / STATIONS_PAGE_ROWS + 1), 1);
    text_line_add(count, "/", 1);
    text_line_add_number(count, static_cast<unsigned>(page_count(table)), 1);
    // Columns count from 1, hence the + 1: a text of 30 characters starts at column 51 and ends at
    // column 80.
    gotoxy(screen, static_cast<int>(SCREEN_COLUMNS - count.length + 1), 1);
    cput_glyphs(screen, count.text, count.length);
    gotoxy(screen, 1, 2);
    cputs(screen, view.columns == StationsColumns::path ? PATH_HEADINGS : TRAFFIC_HEADINGS);
    gotoxy(screen, 1, LAST_ROW);
    cputs(screen, KEYS_TEXT);
    lowvideo(screen);
}

// The cursor's station's whole path, on two rows if it needs them.
void draw_whole_path(TextScreen& screen, const StationRecord& record) {
    // Width 0 asks for the path unshortened. What passes the first 80 characters, the "Via: "
    // included, goes on the second row, where write_row cuts it again.
    const std::string path = "Via: " + (record.path_count == 0 ? std::string("-") : stations_path_text(record, 0));
    write_row(screen, STATIONS_PATH_ROW, path.data(), path.size());
    if (path.size() > SCREEN_COLUMNS)
        write_row(screen, STATIONS_PATH_ROW + 1, path.data() + SCREEN_COLUMNS, path.size() - SCREEN_COLUMNS);
}

bool callsign_before(const StationTable& table, std::uint16_t a, std::uint16_t b) {
    return std::memcmp(table.records[a].callsign.text, table.records[b].callsign.text, 9) < 0;
}

// The stations in the view's order.
void rank_stations(StationsView& view, const StationTable& table) {
    int count = 0;
    // Follows the table's chain from the newest station to older ones, which is already the
    // last-heard order. The bound on `count` keeps the writes inside `ranked` even if the chain
    // were longer than the slots.
    for (std::uint16_t n = table.newest; n != STATION_NONE && count < STATION_SLOTS; n = table.records[n].older)
        view.ranked[count++] = n;
    view.ranked_count = count;
    std::uint16_t* const end = view.ranked + count;
    switch (view.order) {
        case StationsOrder::last_heard: return;
        case StationsOrder::callsign:
            std::sort(view.ranked, end, [&table](std::uint16_t a, std::uint16_t b) { return callsign_before(table, a, b); });
            return;
        case StationsOrder::frames:
            // Stable on purpose: stations with equal frames keep the order of the walk above, the
            // most recently heard first.
            std::stable_sort(view.ranked, end, [&table](std::uint16_t a, std::uint16_t b) {
                return table.records[a].frames > table.records[b].frames;
            });
            return;
    }
}

// 0 for an empty table and not -1, because std::clamp in move_cursor needs an upper bound no lower
// than its 0.
int last_rank(const StationTable& table) { return table.count > 0 ? table.count - 1 : 0; }

// The page follows the cursor.
void show_cursor(StationsView& view) {
    // The division rounds down to the start of a page, so first_rank stays a multiple of the page
    // size, as the title's page number expects: cursor 45 gives first rank 40, page 3.
    if (view.cursor_rank < view.first_rank) view.first_rank = view.cursor_rank / STATIONS_PAGE_ROWS * STATIONS_PAGE_ROWS;
    if (view.cursor_rank >= view.first_rank + STATIONS_PAGE_ROWS)
        view.first_rank = view.cursor_rank / STATIONS_PAGE_ROWS * STATIONS_PAGE_ROWS;
}

void move_cursor(StationsView& view, const StationTable& table, int to) {
    view.cursor_rank = std::clamp(to, 0, last_rank(table));
    show_cursor(view);
}

}  // namespace

// Shortened: the marked hop and the last are kept, then the first and the
// others in order as long as the text fits; if even the two kept do not
// fit, the text keeps its end, ".." before it.
std::string stations_path_text(const StationRecord& record, std::size_t width) {
    bool kept[STATION_PATH_NODES];
    std::fill(std::begin(kept), std::end(kept), true);
    const std::string whole = join_hops(record, kept);
    // An empty path leaves here too, as its text has length 0; below this line there is at least
    // one hop, so `last` is a valid index.
    if (width == 0 || whole.size() <= width) return whole;
    std::fill(std::begin(kept), std::end(kept), false);
    const int last = record.path_count - 1;
    kept[last] = true;
    if (record.path_repeated >= 0 && record.path_repeated <= last) kept[record.path_repeated] = true;
    std::string text = join_hops(record, kept);
    // Keeps the last width - 2 characters to leave room for the dots: at width 17,
    // N0CALL-10*,N0CALL-11 (20 characters) becomes ..L-10*,N0CALL-11.
    if (text.size() > width) return LEFT_OUT + text.substr(text.size() - (width - 2));
    // Tries each remaining hop from the first on and joins the text afresh, because commas and
    // dots depend on the neighbours: WIDE1-1 closing a one-hop gap adds 7 characters, nine with
    // its commas less the two dots. A hop that does not fit is dropped again, yet a shorter one
    // after it may still get in.
    for (int hop = 0; hop < last; ++hop) {
        if (kept[hop]) continue;
        kept[hop] = true;
        const std::string more = join_hops(record, kept);
        if (more.size() <= width) text = more;
        else kept[hop] = false;
    }
    return text;
}

void draw_stations_screen(TextScreen& screen, const StationTable& table, StationsView& view, const DateStamp& today) {
    window(screen, 1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    lowvideo(screen);
    clrscr(screen);
    rank_stations(view, table);
    // Moves the cursor to where it already is, for the clamping alone: the table may hold fewer
    // stations than at the last drawing.
    move_cursor(view, table, view.cursor_rank);
    draw_title(screen, table, view);
    for (int row = 0; row < STATIONS_PAGE_ROWS && view.first_rank + row < view.ranked_count; ++row) {
        const int rank = view.first_rank + row;
        const StationRecord& record = table.records[view.ranked[rank]];
        TextLine line;
        if (view.columns == StationsColumns::path) station_path_row(line, record, today);
        else station_traffic_row(line, record, today);
        if (rank == view.cursor_rank) highvideo(screen);
        write_row(screen, STATIONS_FIRST_ROW + row, line.text, line.length);
        lowvideo(screen);
    }
    // False when no station is ranked: the cursor is then 0, and ranked[0] holds nothing to read.
    if (view.cursor_rank < view.ranked_count) draw_whole_path(screen, table.records[view.ranked[view.cursor_rank]]);
    gotoxy(screen, SCREEN_COLUMNS, SCREEN_ROWS);
}

StationsKeyResult stations_key(StationsView& view, const StationTable& table, std::uint8_t code) {
    switch (code) {
        case SCAN_UP: move_cursor(view, table, view.cursor_rank - 1); return StationsKeyResult::moved;
        case SCAN_DOWN: move_cursor(view, table, view.cursor_rank + 1); return StationsKeyResult::moved;
        case SCAN_PGDN:
            // Moves only when a further page exists. With 45 stations, first rank 20 and cursor
            // 30, the page goes to 40 and the cursor to 44, the last rank, instead of 50. On the
            // last page the key changes nothing.
            if (view.first_rank + STATIONS_PAGE_ROWS < table.count) {
                view.first_rank += STATIONS_PAGE_ROWS;
                view.cursor_rank = std::min(view.cursor_rank + STATIONS_PAGE_ROWS, last_rank(table));
            }
            return StationsKeyResult::moved;
        case SCAN_PGUP:
            // Page and cursor step back together, each stopping at 0, so on the first page the key
            // takes the cursor to the top row.
            view.first_rank = std::max(view.first_rank - STATIONS_PAGE_ROWS, 0);
            view.cursor_rank = std::max(view.cursor_rank - STATIONS_PAGE_ROWS, 0);
            return StationsKeyResult::moved;
        case SCAN_HOME: move_cursor(view, table, 0); return StationsKeyResult::moved;
        case SCAN_END: move_cursor(view, table, last_rank(table)); return StationsKeyResult::moved;
        case STATIONS_ORDER_KEY:
            view.order = static_cast<StationsOrder>((static_cast<int>(view.order) + 1) % std::size(ORDER_NAMES));
            // A rank means another station once the order changes, so the cursor starts again at
            // the top. `ranked` keeps the old order until the next drawing.
            move_cursor(view, table, 0);
            return StationsKeyResult::moved;
        case STATIONS_COLUMNS_KEY:
            view.columns = view.columns == StationsColumns::path ? StationsColumns::traffic : StationsColumns::path;
            return StationsKeyResult::moved;
        default: return StationsKeyResult::leave;
    }
}

}  // namespace talvex
