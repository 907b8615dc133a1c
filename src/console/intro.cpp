// The introduction pages. The body lines go out with cputs, each ending in
// line feed and carriage return, so the blank rows between paragraphs come
// from the endings of the lines before them.
#include "console/intro.h"

#include "console/main_screen.h"
#include "platform/console/keys.h"

namespace talvex {
namespace {

// Positions count from 1 and go straight to gotoxy, which measures them from the corner of the
// window in force, so they are screen positions only while the full screen is selected.
struct PlacedText {
    int column;
    int row;
    const char* text;
};

constexpr PlacedText FIRST_PAGE_TITLE[] = {
    {34, 1, "T A L V E X"},
    {27, 2, "versione 1.0 del 25/7/1989"},
};

// Our own credits and the note on where this program runs.
constexpr PlacedText FIRST_PAGE_NOTE[] = {
    {15, 3, "monitor di canale packet-radio AX.25, versione per Linux"},
    {1, 5, "Questa versione gira su Linux, in un terminale di almeno 80x25 caratteri, e"},
    {1, 6, "ascolta un TNC in KISS mode su porta seriale, pty o TCP; non trasmette mai."},
};

// Drawn from row 8. The first twelve strings take rows 8 to 19, the doubled line feed after
// "programma." leaves row 20 blank, and the last ending puts the cursor on row 25. One more row
// here would make that ending scroll the page and push the title off the top.
constexpr const char* FIRST_PAGE_BODY[] = {
    "Questo programma  fornisce una  visione in tempo reale del traffico packet su\n\r",
    "un canale radio.  Lo schermo viene  diviso in tre finestre:  nella principale\n\r",
    "vengono scritte informazioni sui  link  che  occupano  o  hanno  recentemente\n\r",
    "occupato il canale,  in  una in basso  a sinistra vengono mostrati gli ultimi\n\r",
    "pacchetti in transito sul canale,  mentre  in  una terza in basso a destra e'\n\r",
    "disponibile  un  piccolo  menu' per altre opzioni.  Tutte le finestre vengono\n\r",
    "aggiornate  in  tempo reale.  La finestra principale contiene le informazioni\n\r",
    "relative agli ultimi 10 link che si sono attivati sul canale; all'attivazione\n\r",
    "dell'undicesimo il piu' 'vecchio' tra essi  viene salvato  sul  file  LOG.PKT\n\r",
    "lasciando il suo posto al nuovo link.  Su tale file, a richiesta, puo' essere\n\r",
    "salvato anche tutto il contenuto della finestra al momento dell'abbandono del\n\r",
    "programma.\n\n\r",
    "La finestra principale contiene, nell'ordine, le seguenti informazioni:\n\r\n\r",
    "- Numero d'ordine del link;\n\r- Nominativi;\n\r",
};

// Fills rows 1 to 22, leaving row 23 blank above the keys. The last string needs no line ending,
// because the key lines after it are placed with gotoxy.
constexpr const char* SECOND_PAGE_BODY[] = {
    "-) tipo di protocollo presente al livello piu' alto;\n\r",
    "-) numero di pacchetti informativi che hanno viaggiato sul link;\n\r",
    "-) numero di collisioni rilevate;\n\r",
    "-) ora d'inizio e termine dello scambio di pacchetti informativi (I).\n\r",
    "Il TNC collegato al computer deve essere posto in KISS mode,  seguendo le\n\r",
    "istruzioni del manuale del Vs. apparato,  con  8 bit di  dati,  parita' 0\n\r",
    "[nessuna], velocita' di trasferimento 1200 Baud.\n\r",
    "Con il comando <c> si catturano i pacchetti byte per  byte;  tale cattura\n\r",
    "puo' essere sospesa battendo nuovamente <c>, oppure, automaticamente,  al\n\r",
    "raggiungimento dei limiti massimi di memoria. I pacchetti catturati  pos-\n\r",
    "sono essere visti con il comando <a>, che apre una  sessione  alternativa\n\r",
    "durante la quale i pacchetti in arrivo  vengono  salvati  nel  buffer  di\n\r",
    "seriale ed elaborati non  istantaneamente,  ma ogni 30 secondi,  per  non\n\r",
    "rallentare troppo la sessione  stessa.\n\r",
    "L'opzione  <v>  permette  un monitoraggio  grafico (compatibile  EGA, CGA\n\r",
    "Hercules) che puo' essere sospeso  in  qualunque  momento  ritornando  al\n\r",
    "funzionamento normale senza che venga perso alcun dato.\n\r",
    "Con  l'opzione -h non  si visualizzano queste note; con  -s  si puo' sce-\n\r",
    "gliere una Tbaud TNC - computer diversa da 1200; inoltre con -p   si puo'\n\r",
    "specificare un path per il file LOG.PKT. Ad esempio volendo non visualiz-\n\r",
    "zare queste note, porre Tbaud a 2400 e scrivere il file LOG.PKT sul drive\n\r",
    "B, sara' sufficiente digitare <talvex -h -s 2400 -p b:> .",
};

constexpr PlacedText SECOND_PAGE_KEYS[] = {
    {20, 24, "F1  PER FAR PARTIRE IL PROGRAMMA"},
    {24, 25, "F10 PER TORNARE AL DOS"},
};

void put_placed(TextScreen& screen, const PlacedText& placed) {
    gotoxy(screen, placed.column, placed.row);
    cputs(screen, placed.text);
}

// An extended key arrives as two codes, 0 and then its scan code: PgDn is read as 0, 81 and
// returned as 81, the code of a typed 'Q'. Without the second read, the 0 and the scan code would
// count as two key presses.
std::uint8_t read_key_code(Host& host) {
    const std::uint8_t code = getch(host);
    return code == 0 ? getch(host) : code;
}

}  // namespace

void intro_draw_first_page(TextScreen& screen) {
    select_full_screen(screen);
    // Low video comes before the clear because clrscr fills the screen with the attribute in
    // force.
    lowvideo(screen);
    clrscr(screen);
    highvideo(screen);
    for (const PlacedText& placed : FIRST_PAGE_TITLE) put_placed(screen, placed);
    lowvideo(screen);
    for (const PlacedText& placed : FIRST_PAGE_NOTE) put_placed(screen, placed);
    gotoxy(screen, 1, 8);
    for (const char* line : FIRST_PAGE_BODY) cputs(screen, line);
    // Six characters from column 73 end at column 78, short of the last cell of row 25, where
    // writing would scroll the page.
    gotoxy(screen, 73, 25);
    highvideo(screen);
    cputs(screen, "-PgDn-");
    lowvideo(screen);
}

void intro_draw_second_page(TextScreen& screen) {
    select_full_screen(screen);
    lowvideo(screen);
    clrscr(screen);
    // clrscr has left the cursor in the top left corner, so the first line needs no gotoxy.
    for (const char* line : SECOND_PAGE_BODY) cputs(screen, line);
    highvideo(screen);
    for (const PlacedText& placed : SECOND_PAGE_KEYS) put_placed(screen, placed);
    lowvideo(screen);
    gotoxy(screen, 80, 25);
}

// Each page is drawn once and then held while keys are read; an unwanted key is dropped without
// redrawing. F1 or F10 pressed on page 1 is used up there and does not carry over to page 2.
IntroChoice show_introduction(Host& host) {
    TextScreen& screen = host.screen;
    intro_draw_first_page(screen);
    while (read_key_code(host) != SCAN_PGDN) {
    }
    intro_draw_second_page(screen);
    for (;;) {
        const std::uint8_t code = read_key_code(host);
        if (code == SCAN_F10) return IntroChoice::leave;
        if (code != SCAN_F1) continue;
        // Page 2 left the full window and low video in force, so this clears all 25 rows; the F10
        // return above skips it.
        clrscr(screen);
        return IntroChoice::start;
    }
}

}  // namespace talvex
