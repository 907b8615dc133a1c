/*
 * Checks the two introduction pages in two ways: drawn straight onto a TextScreen and compared
 * with tables of expected rows, then reached through show_introduction with scripted keys.
 * expect_page compares text and video cell by cell, while row_text gives one trimmed row to both
 * kinds of test. The key tests tell the pages apart by a few words of their text, so changing
 * those words means changing the table and the lookup together. Rows and columns count from 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/intro.h"
#include "platform/console/keys.h"
#include "support/script.h"

namespace talvex {
namespace {

// Positions are 1-based, so a column of 34 starts at index 33 of a row string. The text must fit
// in the row from its column on: a longer one would lengthen the expected string in expect_page
// and the comparison would fail.
struct Row {
    int row;
    int column;
    const char* text;
    bool high;
};

// The pages as the user must see them, row by row; rows not listed are blank.
const std::vector<Row> FIRST_PAGE = {
    {1, 34, "T A L V E X", true},
    {2, 27, "versione 1.0 del 25/7/1989", true},
    {8, 1, "Questo programma  fornisce una  visione in tempo reale del traffico packet su", false},
    {9, 1, "un canale radio.  Lo schermo viene  diviso in tre finestre:  nella principale", false},
    {10, 1, "vengono scritte informazioni sui  link  che  occupano  o  hanno  recentemente", false},
    {11, 1, "occupato il canale,  in  una in basso  a sinistra vengono mostrati gli ultimi", false},
    {12, 1, "pacchetti in transito sul canale,  mentre  in  una terza in basso a destra e'", false},
    {13, 1, "disponibile  un  piccolo  menu' per altre opzioni.  Tutte le finestre vengono", false},
    {14, 1, "aggiornate  in  tempo reale.  La finestra principale contiene le informazioni", false},
    {15, 1, "relative agli ultimi 10 link che si sono attivati sul canale; all'attivazione", false},
    {16, 1, "dell'undicesimo il piu' 'vecchio' tra essi  viene salvato  sul  file  LOG.PKT", false},
    {17, 1, "lasciando il suo posto al nuovo link.  Su tale file, a richiesta, puo' essere", false},
    {18, 1, "salvato anche tutto il contenuto della finestra al momento dell'abbandono del", false},
    {19, 1, "programma.", false},
    {21, 1, "La finestra principale contiene, nell'ordine, le seguenti informazioni:", false},
    {23, 1, "- Numero d'ordine del link;", false},
    {24, 1, "- Nominativi;", false},
    {25, 73, "-PgDn-", true},
};

const std::vector<Row> SECOND_PAGE = {
    {1, 1, "-) tipo di protocollo presente al livello piu' alto;", false},
    {2, 1, "-) numero di pacchetti informativi che hanno viaggiato sul link;", false},
    {3, 1, "-) numero di collisioni rilevate;", false},
    {4, 1, "-) ora d'inizio e termine dello scambio di pacchetti informativi (I).", false},
    {5, 1, "Il TNC collegato al computer deve essere posto in KISS mode,  seguendo le", false},
    {6, 1, "istruzioni del manuale del Vs. apparato,  con  8 bit di  dati,  parita' 0", false},
    {7, 1, "[nessuna], velocita' di trasferimento 1200 Baud.", false},
    {8, 1, "Con il comando <c> si catturano i pacchetti byte per  byte;  tale cattura", false},
    {9, 1, "puo' essere sospesa battendo nuovamente <c>, oppure, automaticamente,  al", false},
    {10, 1, "raggiungimento dei limiti massimi di memoria. I pacchetti catturati  pos-", false},
    {11, 1, "sono essere visti con il comando <a>, che apre una  sessione  alternativa", false},
    {12, 1, "durante la quale i pacchetti in arrivo  vengono  salvati  nel  buffer  di", false},
    {13, 1, "seriale ed elaborati non  istantaneamente,  ma ogni 30 secondi,  per  non", false},
    {14, 1, "rallentare troppo la sessione  stessa.", false},
    {15, 1, "L'opzione  <v>  permette  un monitoraggio  grafico (compatibile  EGA, CGA", false},
    {16, 1, "Hercules) che puo' essere sospeso  in  qualunque  momento  ritornando  al", false},
    {17, 1, "funzionamento normale senza che venga perso alcun dato.", false},
    {18, 1, "Con  l'opzione -h non  si visualizzano queste note; con  -s  si puo' sce-", false},
    {19, 1, "gliere una Tbaud TNC - computer diversa da 1200; inoltre con -p   si puo'", false},
    {20, 1, "specificare un path per il file LOG.PKT. Ad esempio volendo non visualiz-", false},
    {21, 1, "zare queste note, porre Tbaud a 2400 e scrivere il file LOG.PKT sul drive", false},
    {22, 1, "B, sara' sufficiente digitare <talvex -h -s 2400 -p b:> .", false},
    {24, 20, "F1  PER FAR PARTIRE IL PROGRAMMA", true},
    {25, 24, "F10 PER TORNARE AL DOS", true},
};

// Every cell of the screen against the rows: text, blanks elsewhere, video.
void expect_page(const TextScreen& screen, const std::vector<Row>& rows, std::vector<int> free_rows = {}) {
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        // Free rows are skipped for text and video alike, so the caller has to check them itself.
        if (std::find(free_rows.begin(), free_rows.end(), r) != free_rows.end()) continue;
        // Both strings start as an empty low-video row, which is what makes an unlisted row mean a
        // blank one.
        std::string expected(SCREEN_COLUMNS, ' ');
        std::string video(SCREEN_COLUMNS, '.');
        for (const Row& row : rows) {
            if (row.row != r) continue;
            // The replaced span is as long as the text, so the row keeps its width. For column 34
            // the 11 characters of the title take indexes 33 to 43.
            expected.replace(static_cast<std::size_t>(row.column - 1), std::strlen(row.text), row.text);
            if (row.high) video.replace(static_cast<std::size_t>(row.column - 1), std::strlen(row.text), std::strlen(row.text), 'H');
        }
        char text[SCREEN_COLUMNS + 1];
        screen_row_text(screen, r, text);
        std::string shown_video;
        for (int c = 1; c <= SCREEN_COLUMNS; ++c)
            shown_video += screen_cell(screen, c, r).attribute == HIGH_VIDEO ? 'H' : '.';
        EXPECT_EQ(std::string(text), expected) << "row " << r;
        EXPECT_EQ(shown_video, video) << "video of row " << r;
    }
}

// Trailing blanks are cut so that an empty string stands for a blank row. When no other character
// is found, find_last_not_of returns npos, adding 1 wraps it to 0, and erase(0) empties the
// string.
std::string row_text(const TextScreen& screen, int r) {
    char text[SCREEN_COLUMNS + 1];
    screen_row_text(screen, r, text);
    std::string out = text;
    return out.erase(out.find_last_not_of(' ') + 1);
}

TEST(IntroPages, FirstPageHasItsTextsRowsBlanksAndVideo) {
    auto screen = std::make_unique<TextScreen>();
    screen_init(*screen);
    intro_draw_first_page(*screen);
    // The wording of rows 3, 5 and 6 is not pinned; the checks below look at their place and
    // video. Rows 4 and 7 are in neither list, so this call already proves them blank.
    expect_page(*screen, FIRST_PAGE, {3, 5, 6});
    // Our own credits and note: low video, in their places, rows 4 and 7 left empty.
    EXPECT_EQ(row_text(*screen, 3).substr(0, 14), std::string(14, ' '));
    EXPECT_NE(row_text(*screen, 3), "");
    EXPECT_NE(row_text(*screen, 5).substr(0, 1), " ");
    EXPECT_NE(row_text(*screen, 6), "");
    for (int r : {3, 5, 6})
        for (int c = 1; c <= SCREEN_COLUMNS; ++c) EXPECT_EQ(screen_cell(*screen, c, r).attribute, LOW_VIDEO);
    // These rows are padded with double blanks to end at column 77. The length check catches a
    // slip made in both the table and the page.
    for (int r = 8; r <= 18; ++r) EXPECT_EQ(row_text(*screen, r).size(), 77u) << "row " << r;
}

TEST(IntroPages, SecondPageHasItsTextsRowsBlanksAndVideo) {
    auto screen = std::make_unique<TextScreen>();
    screen_init(*screen);
    intro_draw_first_page(*screen);
    // The second page is drawn over the first with no clearing in between, so leftovers such as
    // row 23's text or the -PgDn- of row 25 would fail the comparison.
    intro_draw_second_page(*screen);
    expect_page(*screen, SECOND_PAGE);
    for (int r : {5, 6, 8, 9, 10, 11, 12, 13, 15, 16, 18, 19, 20, 21})
        EXPECT_EQ(row_text(*screen, r).size(), 73u) << "row " << r;
    EXPECT_EQ(screen->cursor_x, 80);
    EXPECT_EQ(screen->cursor_y, 25);
}

// A key with no character arrives as a zero followed by its scan code. The zero is built with a
// count because a literal holding just a zero would convert to an empty string.
std::string extended(std::uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

struct KeysCase {
    const char* title;
    std::string keys;
    bool ends;           // the pages returned a choice
    IntroChoice choice;  // when they did
    int page;            // the page the screen shows at the end (0: cleared)
    std::size_t keys_left;
};

class IntroKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(IntroKeys, OnlyTheirCodesTurnStartOrLeave) {
    const KeysCase& c = GetParam();
    auto host = std::make_unique<Host>();
    Script script;
    script.steps.push_back(script_keys(c.keys));
    script_use(script);
    // If the keys run out before a choice, ScriptEnded comes out of show_introduction and `ended`
    // stays false. The initial value of `choice` is then not compared.
    bool ended = false;
    IntroChoice choice = IntroChoice::start;
    try {
        choice = show_introduction(*host);
        ended = true;
    } catch (const ScriptEnded&) {
    }
    ASSERT_EQ(ended, c.ends);
    if (c.ends) {
        EXPECT_EQ(choice, c.choice);
    }
    const std::string row1 = row_text(host->screen, 1);
    const std::string row25 = row_text(host->screen, 25);
    // The title stands in row 1 of the first page only, and F10 PER in row 25 of the second only;
    // 0 means neither was found.
    const int page = row1.find("T A L V E X") != std::string::npos ? 1 : row25.find("F10 PER") != std::string::npos ? 2
                                                                                                         : 0;
    EXPECT_EQ(page, c.page);
    // Missing markers alone do not prove a cleared screen, so each row is checked.
    if (page == 0) {
        for (int r = 1; r <= SCREEN_ROWS; ++r) EXPECT_EQ(row_text(host->screen, r), "") << "row " << r;
    }
    EXPECT_EQ(static_cast<std::size_t>(host->keys.count), c.keys_left);
}

// A case prints as its title, so that the test's listed name carries no raw bytes.
void PrintTo(const KeysCase& c, std::ostream* out) { *out << c.title; }

// The pages go by the code, typed or extended: Q is 0x51 like PgDn's scan code, the semicolon 0x3B
// like F1's and D 0x44 like F10's. Lower-case q and d do nothing. In the F1 case Q turns the page,
// zero and 0x3B start the program, and x stays queued, hence one key left.
INSTANTIATE_TEST_SUITE_P(
    Keys, IntroKeys,
    ::testing::Values(
        KeysCase{"OtherKeysLeaveTheFirstPage", "x" + extended(SCAN_F1) + extended(SCAN_F10) + "q\r", false,
                 IntroChoice::start, 1, 0},
        KeysCase{"PgDnTurnsThePage", extended(SCAN_PGDN), false, IntroChoice::start, 2, 0},
        KeysCase{"TypedQTurnsThePage", "Q", false, IntroChoice::start, 2, 0},
        KeysCase{"OtherKeysLeaveTheSecondPage", "Q" + extended(SCAN_PGDN) + "x" + extended(SCAN_F2) + "d", false,
                 IntroChoice::start, 2, 0},
        KeysCase{"F1StartsOnAClearedScreen", "Q" + extended(SCAN_F1) + "x", true, IntroChoice::start, 0, 1},
        KeysCase{"TypedSemicolonStarts", "Q;", true, IntroChoice::start, 0, 0},
        KeysCase{"F10LeavesWithTheSecondPageShown", "Q" + extended(SCAN_F10), true, IntroChoice::leave, 2, 0},
        KeysCase{"TypedDLeaves", "QD", true, IntroChoice::leave, 2, 0}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace talvex
