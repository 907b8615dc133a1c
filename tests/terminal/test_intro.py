"""The introduction pages, started without -h: page 1 with its texts and PgDn (or 'Q') to turn;
page 2 with F1 (or ';') to start and F10 (or 'D') to leave with status 0, page 2 kept on the
terminal and no log.pkt made; a line that cannot be opened after F1 is said on the terminal
given back."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxlib import (PtyLine, Session, check, main_screen_up, run_test, talvex_binary)

FIRST_PAGE = {  # row: (column, text, high video)
    1: (34, "T A L V E X", True),
    2: (27, "versione 1.0 del 25/7/1989", True),
    8: (1, "Questo programma  fornisce una  visione in tempo reale del traffico packet su", False),
    9: (1, "un canale radio.  Lo schermo viene  diviso in tre finestre:  nella principale", False),
    10: (1, "vengono scritte informazioni sui  link  che  occupano  o  hanno  recentemente", False),
    11: (1, "occupato il canale,  in  una in basso  a sinistra vengono mostrati gli ultimi", False),
    12: (1, "pacchetti in transito sul canale,  mentre  in  una terza in basso a destra e'", False),
    13: (1, "disponibile  un  piccolo  menu' per altre opzioni.  Tutte le finestre vengono", False),
    14: (1, "aggiornate  in  tempo reale.  La finestra principale contiene le informazioni", False),
    15: (1, "relative agli ultimi 10 link che si sono attivati sul canale; all'attivazione", False),
    16: (1, "dell'undicesimo il piu' 'vecchio' tra essi  viene salvato  sul  file  LOG.PKT", False),
    17: (1, "lasciando il suo posto al nuovo link.  Su tale file, a richiesta, puo' essere", False),
    18: (1, "salvato anche tutto il contenuto della finestra al momento dell'abbandono del", False),
    19: (1, "programma.", False),
    21: (1, "La finestra principale contiene, nell'ordine, le seguenti informazioni:", False),
    23: (1, "- Numero d'ordine del link;", False),
    24: (1, "- Nominativi;", False),
    25: (73, "-PgDn-", True),
}
OWN_ROWS = (3, 5, 6)  # our credits and note: any text, low video

SECOND_PAGE = {
    1: (1, "-) tipo di protocollo presente al livello piu' alto;", False),
    2: (1, "-) numero di pacchetti informativi che hanno viaggiato sul link;", False),
    3: (1, "-) numero di collisioni rilevate;", False),
    4: (1, "-) ora d'inizio e termine dello scambio di pacchetti informativi (I).", False),
    5: (1, "Il TNC collegato al computer deve essere posto in KISS mode,  seguendo le", False),
    6: (1, "istruzioni del manuale del Vs. apparato,  con  8 bit di  dati,  parita' 0", False),
    7: (1, "[nessuna], velocita' di trasferimento 1200 Baud.", False),
    8: (1, "Con il comando <c> si catturano i pacchetti byte per  byte;  tale cattura", False),
    9: (1, "puo' essere sospesa battendo nuovamente <c>, oppure, automaticamente,  al", False),
    10: (1, "raggiungimento dei limiti massimi di memoria. I pacchetti catturati  pos-", False),
    11: (1, "sono essere visti con il comando <a>, che apre una  sessione  alternativa", False),
    12: (1, "durante la quale i pacchetti in arrivo  vengono  salvati  nel  buffer  di", False),
    13: (1, "seriale ed elaborati non  istantaneamente,  ma ogni 30 secondi,  per  non", False),
    14: (1, "rallentare troppo la sessione  stessa.", False),
    15: (1, "L'opzione  <v>  permette  un monitoraggio  grafico (compatibile  EGA, CGA", False),
    16: (1, "Hercules) che puo' essere sospeso  in  qualunque  momento  ritornando  al", False),
    17: (1, "funzionamento normale senza che venga perso alcun dato.", False),
    18: (1, "Con  l'opzione -h non  si visualizzano queste note; con  -s  si puo' sce-", False),
    19: (1, "gliere una Tbaud TNC - computer diversa da 1200; inoltre con -p   si puo'", False),
    20: (1, "specificare un path per il file LOG.PKT. Ad esempio volendo non visualiz-", False),
    21: (1, "zare queste note, porre Tbaud a 2400 e scrivere il file LOG.PKT sul drive", False),
    22: (1, "B, sara' sufficiente digitare <talvex -h -s 2400 -p b:> .", False),
    24: (20, "F1  PER FAR PARTIRE IL PROGRAMMA", True),
    25: (24, "F10 PER TORNARE AL DOS", True),
}


def page_faults(screen, page, own_rows=()):
    faults = []
    for row in range(1, 26):
        if row in own_rows:
            if not screen.row(row).strip():
                faults.append("row %d is empty" % row)
            continue
        column, text, _ = page.get(row, (1, "", False))
        want = (" " * (column - 1) + text).rstrip()
        if screen.row(row).rstrip() != want:
            faults.append("row %d: %r, expected %r" % (row, screen.row(row).rstrip(), want))
    return faults


def video_faults(session, page):
    bold = session.bold_cells()
    faults = []
    for row in range(1, 26):
        column, text, high = page.get(row, (1, "", False))
        for c in range(1, 81):
            want = high and column <= c < column + len(text)
            if bold[row - 1][c - 1] != want:
                faults.append("(%d,%d) %s" % (c, row, "low" if want else "high"))
                break
    return faults


def start(workdir, name, device, height=25):
    session = Session(workdir, name, height=height)
    session.start([talvex_binary(), "-p", workdir + "/", "-d", device], cwd=workdir)
    return session


def leave_with_f10(workdir, line):
    # Five rows more than the page, so the shell's line after it scrolls none of it away.
    session = start(workdir, "f10", line.path, height=30)
    screen = session.wait_for(lambda s: not page_faults(s, FIRST_PAGE, OWN_ROWS), "page 1")
    faults = video_faults(session, {row: FIRST_PAGE[row] for row in FIRST_PAGE})
    check(not faults, "page 1 video: %s" % faults, screen)
    for key in ("x", "F1", "F10", "Enter", "q"):
        session.keys(key)
    session.keys("NPage")
    screen = session.wait_for(lambda s: not page_faults(s, SECOND_PAGE), "page 2 after PgDn")
    faults = video_faults(session, SECOND_PAGE)
    check(not faults, "page 2 video: %s" % faults, screen)
    for key in ("x", "F2", "NPage", "d"):
        session.keys(key)
    session.keys("F10")
    status = session.wait_exit()
    screen = session.capture()
    check(status == 0, "F10 ended with status %s, expected 0" % status, screen)
    check(not os.path.exists(os.path.join(workdir, "log.pkt")), "F10 left a log.pkt behind", screen)
    check(not page_faults(screen, SECOND_PAGE), "page 2 is not left whole on the terminal: %s"
          % page_faults(screen, SECOND_PAGE), screen)
    session.close()


def start_with_typed_keys(workdir, line):
    case_dir = os.path.join(workdir, "typed")
    os.mkdir(case_dir)
    session = start(case_dir, "typed", line.path)
    session.wait_for(lambda s: not page_faults(s, FIRST_PAGE, OWN_ROWS), "page 1")
    session.keys("Q")
    session.wait_for(lambda s: not page_faults(s, SECOND_PAGE), "page 2 after 'Q'")
    session.keys("\\;")  # escaped: to tmux a bare ';' ends the command
    screen = session.wait_for(main_screen_up, "the main screen after ';'")
    check(os.path.exists(os.path.join(case_dir, "log.pkt")), "no log.pkt after the start", screen)
    session.close()
    session = start(case_dir, "typed-d", line.path)
    session.wait_for(lambda s: not page_faults(s, FIRST_PAGE, OWN_ROWS), "page 1")
    session.keys("Q")
    session.wait_for(lambda s: not page_faults(s, SECOND_PAGE), "page 2 after 'Q'")
    session.keys("D")
    check(session.wait_exit() == 0, "'D' did not end the program with status 0", session.capture())
    session.close()


def start_error_after_f1(workdir):
    device = os.path.join(workdir, "no-such-tty")
    session = start(workdir, "error", device)
    session.wait_for(lambda s: not page_faults(s, FIRST_PAGE, OWN_ROWS), "page 1")
    session.keys("NPage")
    session.wait_for(lambda s: not page_faults(s, SECOND_PAGE), "page 2")
    session.keys("F1")
    status = session.wait_exit()
    screen = session.capture()
    check(status != 0, "a line that cannot be opened ended with status 0", screen)
    check(screen.says(device), "the message does not name %s" % device, screen)
    check(not screen.contains("F1  PER FAR PARTIRE"), "page 2 is still on the terminal", screen)
    check(not os.path.exists(os.path.join(workdir, "log.pkt")), "a log.pkt was made", screen)
    session.close()


def body(workdir):
    line = PtyLine()
    leave_with_f10(workdir, line)
    start_with_typed_keys(workdir, line)
    start_error_after_f1(workdir)
    line.close()


run_test("Introduction pages: texts and video; PgDn/'Q' turn, F1/';' start, F10/'D' leave, errors after F1",
         body)
