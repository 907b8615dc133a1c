/*
 * Keeps the help and version texts as compile-time constants and hands out pointers to them.
 * Nothing is formatted, allocated or read at run time, so both calls give the same text each time
 * and cannot fail. The pointers refer to static storage: callers may keep them for the life of the
 * program and must not free them. Printing, and the choice of output stream, is left to the
 * caller.
 */
#include "control/usage.h"

namespace talvex {

namespace {

// One string literal, joined by the compiler from adjacent pieces, so each piece needs its own \n
// and a comma between two pieces would break the build. Descriptions start at column 18, counted
// from 0, and lines stay under 80 columns to fit a plain terminal. Accents are written as
// apostrophes (e', piu'), which keeps the text ASCII whatever the locale. Defaults, ranges and
// intervals, such as 1200 baud or 15 seconds, are plain words tied to no constant: a change to an
// option or key must be repeated here by hand.
constexpr const char USAGE[] =
    "Uso: talvex [-h] [-n] [-s VELOCITA] [-p PERCORSO] [-d DISPOSITIVO] [-w FILE]\n"
    "            [-k PORTA] [-r BAUD] [-m FILE] [-v] [-f FORMATO]\n"
    "     talvex --help | --version\n"
    "\n"
    "Monitor in tempo reale di un canale packet radio (TNC in KISS mode, AX.25).\n"
    "\n"
    "Opzioni (il valore segue l'opzione e non comincia con \"-\"; vale l'ultima):\n"
    "  -h              parte senza le pagine di presentazione\n"
    "  -n              senza schermo: una riga per frame sullo standard output,\n"
    "                  con data e ora di ricezione (ISO 8601); non serve un\n"
    "                  terminale. Un file registrato e' letto alla massima\n"
    "                  velocita' e il programma termina alla sua fine\n"
    "  -s VELOCITA     velocita' della linea in baud: 300, 600, 1200, 2400, 4800,\n"
    "                  9600, 19200, 38400, 57600 o 115200; ogni altro valore 1200\n"
    "  -p PERCORSO     messo davanti a log.pkt cosi' come e' scritto (per una\n"
    "                  cartella, con la / finale)\n"
    "  -d DISPOSITIVO  dove e' il TNC: una porta seriale (/dev/ttyUSB0), lo pty\n"
    "                  di un TNC software (/tmp/kisstnc), HOST:PORTA per il KISS\n"
    "                  su TCP, un file KISS registrato (letto alla velocita'\n"
    "                  della linea) o un file pcap o pcapng di tipo AX.25 (3) o\n"
    "                  AX.25 con KISS (202), riletto con le pause registrate (al\n"
    "                  piu' 2 secondi). Predefinito: /dev/ttyS0\n"
    "  -w FILE         scrive ogni frame ricevuto, anche se danneggiato, in FILE:\n"
    "                  pcap di tipo AX.25 (3), con l'ora di ricezione; \"-\" per lo\n"
    "                  standard output (talvex -w - | wireshark -k -i -)\n"
    "  -k PORTA        solo i frame di quella porta KISS (da 0 a 15) di un TNC\n"
    "                  a piu' porte; senza, quelli di ogni porta\n"
    "  -r BAUD         velocita' della radio in baud (quella del modem, non della\n"
    "                  linea seriale), da 50 a 1000000; predefinita 1200: da\n"
    "                  essa il tempo in aria dei frame, per il carico del canale\n"
    "  -m FILE         le cifre del canale per Prometheus in FILE (per il\n"
    "                  textfile collector di node_exporter, con nome *.prom),\n"
    "                  riscritto ogni 15 secondi e all'uscita\n"
    "  -v              con -n: il carico del canale nell'ultimo minuto, una riga\n"
    "                  ogni minuto sullo standard error\n"
    "  -f FORMATO      con -n, la riga di ogni frame: line (predefinito), tnc2\n"
    "                  (SRC>DST,DIGI*:testo, come i TNC software e gli strumenti\n"
    "                  APRS) o json (un oggetto JSON per riga)\n"
    "  --help          questo testo\n"
    "  --version       la versione\n"
    "\n"
    "Tasti dello schermo principale:\n"
    "  0..9            informazioni sul link: frame di ogni lato, digipeater\n"
    "  ? o F5          di nuovo il menu\n"
    "  c               capture si'/no\n"
    "  a               analisi buffer: i frame catturati, campo per campo\n"
    "  d               una shell ($SHELL, altrimenti /bin/sh); exit per tornare\n"
    "  v               la vista grafica delle stazioni e dei link\n"
    "  h               le stazioni ascoltate, dalla piu' recente: PgUp, PgDn,\n"
    "                  Home, End scorrono; un altro tasto torna\n"
    "  s               esce scrivendo nel log i link della tabella (conferma: s)\n"
    "  e               esce senza scrivere la tabella (conferma: s)\n"
    "All'uscita: il TNC resta in KISS mode (k) o torna al modo normale (n).\n"
    "SIGTERM, SIGHUP e SIGINT terminano in ordine, scrivendo nel log ogni link.\n"
    "\n"
    "Tasti dell'analisi buffer:\n"
    "  Freccia su      il frame precedente\n"
    "  Freccia giu'    il frame seguente\n"
    "  Home, End       il primo frame, l'ultimo\n"
    "  PgUp, PgDn      una pagina indietro, avanti in un campo informazione lungo\n"
    "  F3              esce e svuota il buffer\n"
    "  F5              esce conservando il buffer\n"
    "\n"
    "Tasti della vista grafica:\n"
    "  r               la ridisegna\n"
    "  ESC             torna allo schermo principale\n"
    "\n"
    "File:\n"
    "  log.pkt         nella cartella corrente o dietro -p: una riga per ogni\n"
    "                  link uscito dalla tabella, aggiunta in fondo\n"
    "  FILE di -w      continuato se e' gia' un pcap AX.25, rifiutato se ha altro\n"
    "  FILE di -m      sostituito intero: scritto accanto e poi rinominato\n";

// TALVEX_VERSION has to be a macro that expands to a quoted string, since it is joined to its
// neighbours at compile time: "1.2" would give "talvex 1.2" and a line end. An undefined macro or
// a bare number stops the build.
constexpr const char VERSION[] = "talvex " TALVEX_VERSION "\n";

}  // namespace

// The array decays to a pointer to its first character, and the terminating zero marks the end, so
// the length is not passed along.
const char* usage_text() { return USAGE; }

// The line end is already in the text, so printing it with puts would add an empty line.
const char* version_text() { return VERSION; }

}  // namespace talvex
