/*
 * Checks what the capture viewer draws and how its keys move, by building KISS entries in memory,
 * drawing them on a TextScreen and reading the cells back. The helpers form a chain: frame gives
 * the AX.25 parts, entry_of wraps their bytes, and show draws that entry alone, while store_of and
 * show_state go through a CaptureStore and a ViewerState. Shown turns the cells into strings, with
 * rows and columns counted from 1. Several tests also run decode_frame on the same bytes, so that
 * the screen and the decoder must agree. The last tests need no screen, only seconds and time
 * stamps.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/frames.h"
#include "capture/viewer.h"
#include "platform/console/keys.h"

namespace talvex {
namespace {

using frames::Address;
using frames::Bytes;

// One byte, so it takes one cell: it stands around the address groups and, at column 60, between
// the hexadecimal dump and its glyphs.
const std::string BAR = "\xB3";

// An entry as the store holds it: FEND, command, the AX.25 frame, FEND.
Bytes entry_of(const frames::Ax25& parts, std::uint8_t command = 0x00) {
    // Nothing is escaped here: a 0xC0 inside the frame goes into the entry as it is, so the
    // entry's end is known by its length and not by the first FEND found.
    Bytes bytes = frames::ax25_bytes(parts);
    bytes.insert(bytes.begin(), {FEND, command});
    bytes.push_back(FEND);
    return bytes;
}

// `rest` is all that follows the first control byte: the PID and information, or first the second
// control byte when the entry is to be read modulo 128. The addresses stay the same, so expected
// headers can be written out as N1CALL-5 =>N0CALL.
frames::Ax25 frame(std::uint8_t control, Bytes rest = {}, std::vector<Address> via = {}) {
    frames::Ax25 parts;
    // With SSID 0 the 0xE0 is seen unchanged as the destination's last byte in the dump. The
    // source keeps the default upper bits: 0x60, plus SSID 5 shifted left once (0x0A), plus the
    // end-of-addresses bit, gives the 6B the tests expect.
    parts.destination = Address{"N0CALL", 0, 0xE0};
    parts.source = Address{"N1CALL", 5};
    parts.control = control;
    parts.rest = std::move(rest);
    parts.via = std::move(via);
    return parts;
}

// Owns the screen through a pointer, so a Shown can be returned and reassigned by moving the
// pointer without copying the cells.
struct Shown {
    std::unique_ptr<TextScreen> screen = std::make_unique<TextScreen>();

    // The text buffer has one place more than the row has columns, for the terminating zero. The
    // string keeps trailing blanks, so an offset into it is the column minus one.
    std::string row(int r) const {
        char text[SCREEN_COLUMNS + 1];
        screen_row_text(*screen, r, text);
        return text;
    }
    // `first` is a column counted from 1: cells(5, 68, 7) reads columns 68 to 74, which are
    // offsets 67 to 73 of the row.
    std::string cells(int r, int first, int length) const { return row(r).substr(first - 1, length); }
    // On a blank row find_last_not_of gives npos, and adding 1 wraps it to 0, so the whole text is
    // erased and the result is empty.
    std::string trimmed(int r) const {
        std::string text = row(r);
        return text.erase(text.find_last_not_of(' ') + 1);
    }
    // 'H' for each high-video cell of a row's first `length` columns, '.' otherwise.
    std::string video(int r, int length) const {
        // screen_cell takes the column before the row, the reverse of the order used by this
        // method and its neighbours.
        std::string out;
        for (int c = 1; c <= length; ++c) out += screen_cell(*screen, c, r).attribute == HIGH_VIDEO ? 'H' : '.';
        return out;
    }
};

// The viewer's screen for one entry, over a legend drawn first. The entry lies
// at the very end of its own block, so a read past it is a read out of bounds.
Shown show(const Bytes& entry, std::uint16_t count = 1, std::uint16_t index = 0, std::uint8_t modulus = MODULO_8) {
    // `index` counts from 0 while the header counts from 1: count 3 and index 0 are shown as
    // N.0001 DI 0003.
    Shown shown;
    screen_init(*shown.screen);
    viewer_draw_legend(*shown.screen);
    auto block = std::make_unique<std::uint8_t[]>(entry.size() + 1);
    std::copy(entry.begin(), entry.end(), block.get());
    viewer_show_entry(*shown.screen, block.get(), static_cast<std::uint16_t>(entry.size()), count, index, modulus);
    return shown;
}

// A store holding the entries, each with the modulus it was read with, as the receive loop fills it.
std::unique_ptr<CaptureStore> store_of(const std::vector<std::pair<Bytes, std::uint8_t>>& entries) {
    // Entries go in through capture_step in the order listed, so an entry's position in the list
    // is the frame number a ViewerState uses for it.
    auto store = std::make_unique<CaptureStore>();
    auto buffer = std::make_unique<FrameBuffer>();
    std::uint8_t capture_on = 1;
    for (const auto& [bytes, modulus] : entries) {
        std::copy(bytes.begin(), bytes.end(), buffer->data);
        // The length is one less than the bytes copied, the same figure the tests give to
        // decode_frame for an entry. The buffer is used again for the next entry, so bytes of a
        // longer one can remain beyond this length.
        buffer->length = static_cast<std::int16_t>(bytes.size() - 1);
        // EXPECT and not ASSERT, because ASSERT can stand only in a function returning void. An
        // entry that is refused is reported and the loop goes on.
        EXPECT_EQ(capture_step(*store, capture_on, *buffer, modulus), CaptureResult::stored);
    }
    return store;
}

// The viewer's screen for the entry and line the state names, over a legend drawn first.
Shown show_state(const CaptureStore& store, const ViewerState& state) {
    // Unlike show, no modulus is passed here: the viewer has to take it from the stored entry.
    Shown shown;
    screen_init(*shown.screen);
    viewer_draw_legend(*shown.screen);
    viewer_show(*shown.screen, store, state);
    return shown;
}

// Gives three characters a byte, the last a blank, and stops early at the end of `bytes`. Callers
// cut that last blank where a bar stands in its column: 7 address bytes make 21 characters and are
// cut to 20, and a full dump line of 20 bytes makes 60 and is cut to 59.
std::string hex_line(const Bytes& bytes, std::size_t from, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
        out += ' ';
    }
    return out;
}

TEST(ViewerScreen, UiFrameShowsTheExampleHeaderAddressLineAndItsFields) {
    const Shown s = show(entry_of(frame(0x03, {0xF0, 'h', 'i'})), 3, 0);
    EXPECT_EQ(s.trimmed(1), "PACCHETTO N.0001 DI 0003:   N1CALL-5 =>N0CALL    U   UI");
    // The 25 high cells are "PACCHETTO N.0001 DI 0003:", numbers included. The rest of a UI
    // frame's header is low.
    EXPECT_EQ(s.video(1, 56), std::string(25, 'H') + std::string(31, '.'));
    EXPECT_EQ(s.trimmed(2), "");
    EXPECT_EQ(s.cells(3, 1, 16), "CAMPO INDIRIZZO:");
    EXPECT_EQ(s.video(3, 20), std::string(16, 'H') + "....");
    // Address characters are sent shifted left by one bit, so 'N' (4E) is dumped as 9C and '0'
    // (30) as 60. The dump starts with the destination, while the header names the source first.
    EXPECT_EQ(s.trimmed(3).substr(20), BAR + "9C 60 86 82 98 98 E0" + BAR + "9C 62 86 82 98 98 6B" + BAR);
    EXPECT_EQ(s.trimmed(4), "");
    EXPECT_EQ(s.trimmed(5), "CAMPO CONTROLLO:    03" + std::string(35, ' ') + "CAMPO PID:     F0");
    // The control byte is low at columns 21 and 22, but the blanks from column 23 up to the PID
    // label at column 58 are high along with the label. The five blanks and two digits after the
    // label are low again.
    EXPECT_EQ(s.video(5, 74), std::string(16, 'H') + std::string(6, '.') + std::string(45, 'H') + std::string(7, '.'));
    EXPECT_EQ(s.trimmed(7), std::string(30, ' ') + "CAMPO INFORMAZIONE:");
    EXPECT_EQ(s.video(7, 49), std::string(49, 'H'));
    // Two bytes take 6 columns, 53 blanks fill up to column 59, the bar is column 60 and the
    // glyphs have columns 61 to 80.
    EXPECT_EQ(s.row(9).substr(0, 80), "68 69 " + std::string(53, ' ') + BAR + "hi" + std::string(18, ' '));
    EXPECT_EQ(s.trimmed(10), "");
    EXPECT_EQ(s.trimmed(24), "");
    EXPECT_EQ(screen_cell(*s.screen, 80, 25).code, ' ');
    // Drawing leaves the cursor in the bottom right corner, over a cell that stays blank.
    EXPECT_EQ(s.screen->cursor_x, 80);
    EXPECT_EQ(s.screen->cursor_y, 25);
}

TEST(ViewerScreen, HeaderOfEachKindShowsItsNumbersWithLabelsInHighVideo) {
    struct Case {
        std::uint8_t control;
        Bytes rest;
        const char* header;  // from column 26
        const char* video;   // from column 26: H high, . low
    };
    const Case cases[] = {
        {0xA4, {0xF0, 'x'}, "   N1CALL-5 =>N0CALL    I   #TX: 2   #RX: 5",
         ".........................HHHHHHHH.HHHHHHHH."},
        {0x61, {}, "   N1CALL-5 =>N0CALL    S   RR   #RX: 3", "..............................HHHHHHHH."},
        {0x3F, {}, "   N1CALL-5 =>N0CALL    U SABM", ".............................."},
        {0x6F, {}, "   N1CALL-5 =>N0CALL    U SABME", "..............................."},
    };
    for (const Case& c : cases) {
        const Shown s = show(entry_of(frame(c.control, c.rest)));
        EXPECT_EQ(s.trimmed(1).substr(25), c.header);
        // The pattern's own length sets how many cells are compared. The three blanks before #TX:
        // or #RX: are high with the label, and the number after it is low.
        EXPECT_EQ(s.video(1, 25 + static_cast<int>(std::string(c.video).size())).substr(25), c.video) << c.header;
    }
}

TEST(ViewerScreen, SAndUFramesWithoutInformationShowOnlyTheControlFieldBelowTheAddresses) {
    // RR, SABM with the P bit, DISC with the P bit, and UA. None carries a PID or information, so
    // neither label may appear.
    for (std::uint8_t control : {std::uint8_t{0x61}, std::uint8_t{0x3F}, std::uint8_t{0x53}, std::uint8_t{0x63}}) {
        const Shown s = show(entry_of(frame(control)));
        char expected[32];
        std::snprintf(expected, sizeof expected, "CAMPO CONTROLLO:    %02X", control);
        EXPECT_EQ(s.trimmed(5), expected);
        for (int r = 6; r <= 24; ++r) EXPECT_EQ(s.trimmed(r), "") << "row " << r << " control " << int(control);
    }
}

TEST(ViewerScreen, AddressLinesMoveTheFieldsDown) {
    struct Case {
        int digipeaters;
        int control_row;
        int information_row;
    };
    // Two addresses share a row, so the fields move down by (addresses - 1) / 2 rows: 2 addresses
    // give 0, 3 and 4 give 1, and 10 give 4, which puts the control field on row 9 and the
    // information on row 13.
    for (const Case c : {Case{0, 5, 9}, Case{1, 6, 10}, Case{2, 6, 10}, Case{8, 9, 13}}) {
        std::vector<Address> via;
        for (int i = 0; i < c.digipeaters; ++i) via.push_back(Address{"DIGI" + std::to_string(i), i});
        const Bytes entry = entry_of(frame(0x03, {0xF0, 'A'}, via));
        const Shown s = show(entry);
        const int addresses = 2 + c.digipeaters;
        for (int line = 0; line < (addresses + 1) / 2; ++line) {
            const int first = 2 + line * 14;
            std::string expected = BAR + hex_line(entry, first, 7).substr(0, 20) + BAR;
            if (line * 2 + 1 < addresses) expected += hex_line(entry, first + 7, 7).substr(0, 20) + BAR;
            EXPECT_EQ(s.trimmed(3 + line).substr(20), expected) << addresses << " addresses, line " << line;
        }
        EXPECT_EQ(s.cells(c.control_row, 1, 16), "CAMPO CONTROLLO:") << addresses << " addresses";
        EXPECT_EQ(s.cells(c.information_row - 2, 31, 19), "CAMPO INFORMAZIONE:");
        EXPECT_EQ(s.cells(c.information_row, 1, 3), "41 ");
        EXPECT_EQ(s.cells(c.information_row, 60, 2), BAR + "A");
    }
}

TEST(ViewerScreen, AFieldOfMoreThanTenAddressesShowsTenAndSaysHowManyMore) {
    // With source and destination this makes 12 addresses, two more than the five address rows can
    // hold.
    std::vector<Address> via(10, Address{"DIGI", 1});
    const Shown s = show(entry_of(frame(0x03, {0xF0, 'A'}, via)));
    // Offset 63 is just after the bar that closes the second group on the fifth address row. The
    // fields below stay where ten addresses would put them.
    EXPECT_EQ(s.trimmed(7).substr(63), " +2 non mostrati");
    EXPECT_EQ(s.cells(9, 1, 22), "CAMPO CONTROLLO:    03");
    EXPECT_EQ(s.cells(13, 1, 3), "41 ");
}

TEST(ViewerScreen, InformationAreaBarStandsOnTheRowsTheDumpReached) {
    struct Case {
        std::size_t bytes;
        int rows_with_bar;
    };
    // The bar is on bytes / 20 + 1 rows. Twenty bytes fill row 9 and the dump goes on to row 10,
    // which gets a bar with nothing beside it. An empty field still has the bar on row 9.
    for (const Case c : {Case{0, 1}, Case{19, 1}, Case{20, 2}, Case{21, 2}, Case{41, 3}}) {
        Bytes rest{0xF0};
        for (std::size_t i = 0; i < c.bytes; ++i) rest.push_back(static_cast<std::uint8_t>('a' + i % 26));
        const Shown s = show(entry_of(frame(0x03, rest)));
        EXPECT_EQ(s.cells(7, 31, 19), "CAMPO INFORMAZIONE:");
        for (int r = 9; r <= 23; ++r)
            EXPECT_EQ(s.cells(r, 60, 1) == BAR, r - 9 < c.rows_with_bar) << c.bytes << " bytes, row " << r;
        if (c.bytes == 20) {
            EXPECT_EQ(s.row(9).substr(0, 59), hex_line(rest, 1, 20).substr(0, 59));
            EXPECT_EQ(s.cells(9, 61, 20), "abcdefghijklmnopqrst");
            EXPECT_EQ(s.trimmed(10), std::string(59, ' ') + BAR);
        }
    }
}

TEST(ViewerScreen, EscapePidShowsFfAsThePidAndTheTruePidOpensTheInformation) {
    const Shown s = show(entry_of(frame(0x10, {0xFF, 0xF0, 'o', 'k'})));
    EXPECT_EQ(s.trimmed(1).substr(25), "   N1CALL-5 =>N0CALL    I   #TX: 0   #RX: 0");
    EXPECT_EQ(s.cells(5, 68, 7), "     FF");
    EXPECT_EQ(s.cells(9, 1, 9), "F0 6F 6B ");
    EXPECT_EQ(s.cells(9, 61, 3), "\xFEok");
}

TEST(ViewerScreen, EveryByteShowsAsAGlyphByTheMappingRules) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::uint8_t expected = byte <= 0x1A ? 0x02 : byte >= 0x80 ? 0xFE : static_cast<std::uint8_t>(byte);
        EXPECT_EQ(viewer_glyph(static_cast<std::uint8_t>(byte)), expected) << byte;
    }
    // Holds both sides of each limit of the mapping (1A and 1B, 7F and 80), the codes 07, 08, 0A
    // and 0D, which a terminal would act on instead of drawing, and the value C0, after which the
    // dump must still go on.
    const Bytes info{0x00, 0x07, 0x08, 0x0A, 0x0D, 0x1A, 0x1B, 0x7F, 0x80, 0xC0, 0xFF};
    Bytes rest{0xF0};
    rest.insert(rest.end(), info.begin(), info.end());
    const Shown s = show(entry_of(frame(0x03, rest)));
    EXPECT_EQ(s.cells(9, 61, 11), "\x02\x02\x02\x02\x02\x02\x1B\x7F\xFE\xFE\xFE");
    EXPECT_EQ(s.row(9).substr(0, 33), hex_line(rest, 1, 11));
    EXPECT_EQ(s.trimmed(10), "") << "no byte moved the cursor";
}

// Returns the PID followed by `bytes` printable characters from 20 to 7E. The 95 values do not
// divide evenly into lines of 20, so the pattern comes round after 380 bytes, 19 lines, and
// neighbouring lines differ: a dump that is one line off does not match.
Bytes numbered_information(std::size_t bytes) {
    Bytes rest{0xF0};
    for (std::size_t i = 0; i < bytes; ++i) rest.push_back(static_cast<std::uint8_t>(0x20 + i % 95));
    return rest;
}

std::vector<Address> digipeaters(int count) {
    std::vector<Address> via;
    for (int i = 0; i < count; ++i) via.push_back(Address{"DIGI" + std::to_string(i), i});
    return via;
}

// Line `line` of the information field after the PID at rest[0] is on `row`, hexadecimal beside its glyphs.
void expect_dump_line(const Shown& s, const Bytes& rest, std::size_t line, int row) {
    const std::size_t from = 1 + line * 20;
    const std::string hex = hex_line(rest, from, 20);
    // Leaves out the blank after the last byte, because in a full line that column holds the bar.
    // The line must have at least one byte: with none, `size() - 1` would wrap and the whole row
    // would be compared with an empty string.
    EXPECT_EQ(s.row(row).substr(0, hex.size() - 1), hex.substr(0, hex.size() - 1)) << "line " << line << " row " << row;
    std::string glyphs;
    for (std::size_t i = from; i < from + 20 && i < rest.size(); ++i) glyphs += static_cast<char>(viewer_glyph(rest[i]));
    EXPECT_EQ(s.cells(row, 61, static_cast<int>(glyphs.size())), glyphs) << "line " << line << " row " << row;
}

TEST(ViewerScreen, AFieldTheAreaHoldsShowsFromItsFirstByteAndOnlyALongerOneSaysItsPage) {
    struct Case {
        std::size_t bytes;
        int digipeaters;
        int bar_rows;
        const char* page;  // row 24
    };
    // The area ends on row 23. It starts on row 9 with two addresses (15 rows), on row 10 with
    // three or four (14 rows) and on row 13 with ten (11 rows). So the first length that needs a
    // page line is 301, 281 or 221 bytes.
    const Case cases[] = {
        {299, 0, 15, ""},
        {300, 0, 15, ""},  // exactly fills the 15 rows: nothing scrolls away
        {301, 0, 15, "PgUp/PgDn-Righe 1-15 di 16"},
        {280, 1, 14, ""},  // three addresses: 14 rows
        {281, 2, 14, "PgUp/PgDn-Righe 1-14 di 15"},
        {220, 8, 11, ""},  // ten addresses: 11 rows
        {221, 8, 11, "PgUp/PgDn-Righe 1-11 di 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + std::to_string(c.digipeaters) + " digipeaters");
        const Bytes rest = numbered_information(c.bytes);
        const Shown s = show(entry_of(frame(0x03, rest, digipeaters(c.digipeaters))));
        // Integer division: 0 digipeaters give row 9, 1 and 2 give row 10, and 8 give row 13.
        const int top = 9 + (1 + c.digipeaters) / 2;
        // Rounds up to whole lines of 20, so 301 bytes make 16 lines, of which the 15 rows show
        // the first 15.
        const std::size_t lines = (c.bytes + 19) / 20;
        for (int r = top; r <= 23; ++r) {
            const std::size_t line = static_cast<std::size_t>(r - top);
            if (line < lines) expect_dump_line(s, rest, line, r);
            EXPECT_EQ(s.cells(r, 60, 1) == BAR, r - top < c.bar_rows) << c.bytes << " bytes, row " << r;
        }
        EXPECT_EQ(s.trimmed(24), c.page) << c.bytes << " bytes";
        // Just the nine characters "PgUp/PgDn" are checked as high. A field that fits leaves the
        // row blank and low.
        EXPECT_EQ(s.video(24, 9), std::string(c.page).empty() ? "........." : "HHHHHHHHH");
        EXPECT_EQ(s.cells(top - 2, 31, 19), "CAMPO INFORMAZIONE:") << "the labels above the area stay";
        EXPECT_EQ(s.cells(25, 1, 9), "\x18-Prec.  ");
    }
}

TEST(ViewerScreen, ALongFieldShowsThePageItsFirstLineNames) {
    const Bytes rest = numbered_information(437);  // 22 lines, the last of 17 bytes
    struct Case {
        int asked;
        int first;  // brought within the field: the last page is a whole area
    };
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{7, 7}, Case{15, 7}, Case{-2, 0}}) {
        Shown s;
        screen_init(*s.screen);
        const Bytes entry = entry_of(frame(0x03, rest));
        viewer_show_entry(*s.screen, entry.data(), static_cast<std::uint16_t>(entry.size()), 1, 0, MODULO_8, c.asked);
        for (int r = 9; r <= 23; ++r) {
            expect_dump_line(s, rest, static_cast<std::size_t>(c.first + r - 9), r);
            EXPECT_EQ(s.cells(r, 60, 1), BAR);
        }
        EXPECT_EQ(s.trimmed(24), "PgUp/PgDn-Righe " + std::to_string(c.first + 1) + "-" + std::to_string(c.first + 15) +
                                     " di 22")
            << "asked " << c.asked;
    }
}

TEST(ViewerScreen, FrmrXidAndTestShowTheirInformationAsUiFramesDoWithoutAPid) {
    struct Case {
        std::uint8_t control;
        const char* header;  // from column 26
        Bytes information;
    };
    // These U frames get the information label and the bar even when the field is empty, as the
    // last case shows, while the SABM, DISC and UA frames above show neither.
    const Case cases[] = {
        {0x87, "   N1CALL-5 =>N0CALL    U FRMR", {0x21, 0x48, 0x06}},
        {0x97, "   N1CALL-5 =>N0CALL    U FRMR", {0x21, 0x48, 0x06}},  // with the F bit
        {0xAF, "   N1CALL-5 =>N0CALL    U  XID", {0x82, 0x80, 0x00, 0x08, 0x02, 0x02, 0x21}},
        {0xE3, "   N1CALL-5 =>N0CALL    U TEST", {'p', 'i', 'n', 'g'}},
        {0xF3, "   N1CALL-5 =>N0CALL    U TEST", {}},
    };
    for (const Case& c : cases) {
        const Shown s = show(entry_of(frame(c.control, c.information)));
        EXPECT_EQ(s.trimmed(1).substr(25), c.header);
        char control[32];
        std::snprintf(control, sizeof control, "CAMPO CONTROLLO:    %02X", c.control);
        EXPECT_EQ(s.trimmed(5), control) << "no PID: the information follows the control byte";
        EXPECT_EQ(s.trimmed(7), std::string(30, ' ') + "CAMPO INFORMAZIONE:") << c.header;
        Bytes rest{0x00};  // expect_dump_line reads the field from rest[1]
        rest.insert(rest.end(), c.information.begin(), c.information.end());
        if (!c.information.empty()) expect_dump_line(s, rest, 0, 9);
        EXPECT_EQ(s.cells(9, 60, 1), BAR);
        EXPECT_EQ(s.trimmed(10), "");
    }
}

TEST(ViewerScreen, ACallsignByteThatDecodesToAControlCodeIsShownAsItsGlyph) {
    frames::Ax25 parts = frame(0x03, {0xF0});
    Bytes entry = entry_of(parts);
    entry[2 + 7] = 0x14;  // the source's first character decodes to a line feed
    const Shown s = show(entry);
    // Column 29 is where the source callsign starts. The cell holds the code 0A itself, not the 02
    // that viewer_glyph gives for it in the dump, and row 2 must stay blank because no line feed
    // took place.
    EXPECT_EQ(s.cells(1, 29, 1), "\x0A");
    EXPECT_EQ(s.trimmed(1).substr(29), "1CALL-5 =>N0CALL    U   UI");
    EXPECT_EQ(s.trimmed(2), "");
}

TEST(ViewerScreen, LegendStandsOnRow25AndShowingAFrameLeavesItAlone) {
    const Shown s = show(entry_of(frame(0x03, {0xF0})));
    EXPECT_EQ(s.trimmed(25),
              "\x18-Prec.  \x19-Seg.  Home-Inizio  End-Fine  F3-Esce  F5-Esce conservando il buffer");
    // Key names are high and their descriptions low. The two blanks before Home, End, F3 and F5
    // are high with the key, but those before the second arrow are low.
    EXPECT_EQ(s.video(25, 80), "H........H.....HHHHHH.......HHHHH.....HHHH.....HHHH..........................."
                               "..");
}

// One entry the decoder refuses, with what can still be shown of it. The title is also used as the
// test's name, so it can hold only letters, digits and underscores.
struct Damage {
    const char* title;
    Bytes entry;
    const char* header;    // from column 26
    int whole_addresses;   // address groups shown on row 3
    bool control_row;      // "CAMPO CONTROLLO:" on row 5
    DecodeResult result;
};

// Listed by its title, not its raw bytes.
void PrintTo(const Damage& c, std::ostream* out) { *out << c.title; }

// `keep` counts the opening FEND and the command byte, hence the 2 + n in the calls, and a closing
// FEND is added after the cut. The uncut entry has 20 bytes, so a keep of 23 makes it longer: its
// old FEND becomes content and three zeros follow it.
Bytes damaged(std::size_t keep, std::uint8_t source_ssid_byte) {
    Bytes entry = entry_of(frame(0x03, {0xF0, 'x'}));
    // The seventh byte of the source address. Its lowest bit marks the end of the addresses: 6B
    // has it set and 6A has it clear.
    entry[2 + 13] = source_ssid_byte;
    entry.resize(keep);
    entry.push_back(FEND);
    return entry;
}

class ViewerDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(ViewerDamage, IsShownFromItsOwnBytesWithTheDamageNamed) {
    const Damage& d = GetParam();
    DecodedFrame decoded{};
    // viewer_fields gets the full size with the closing FEND, while decode_frame below gets one
    // byte less. Both must come to the same result.
    EXPECT_EQ(viewer_fields(d.entry.data(), static_cast<std::uint16_t>(d.entry.size()), decoded).result, d.result);
    DecodedFrame reference{};
    if (d.entry.size() >= 2) {
        EXPECT_EQ(decode_frame(d.entry.data(), static_cast<int>(d.entry.size()) - 1, reference), d.result)
            << "the viewer names the damage the receive loop dropped the frame for";
    }
    const Shown s = show(d.entry, 2, 1);
    EXPECT_EQ(s.trimmed(1).substr(0, 25), "PACCHETTO N.0002 DI 0002:");
    EXPECT_EQ(s.trimmed(1).substr(25), d.header);
    int groups = 0;
    for (int r = 3; r <= 7; ++r) {
        const std::string line = s.trimmed(r);
        // After the opening bar at offset 20, a group is 20 characters and its own bar, so two
        // groups make a line of 63 characters and (63 - 21) / 21 is 2. Rows holding labels have no
        // bar at that offset and are passed over.
        if (line.size() > 20 && line.substr(20, 1) == BAR) groups += static_cast<int>((line.size() - 21) / 21);
    }
    EXPECT_EQ(groups, d.whole_addresses);
    EXPECT_EQ(s.cells(5, 1, 16) == "CAMPO CONTROLLO:", d.control_row);
    // Every byte between the two FENDs, the command byte first; the closing FEND is not one of them.
    const int k = d.whole_addresses > 1 ? (d.whole_addresses - 1) / 2 : 0;
    EXPECT_EQ(s.cells(7 + k, 31, 19), "BYTE DEL PACCHETTO:");
    // Leaves out the two FENDs. For an entry made of just those two it is 0, and then nothing but
    // the bar is checked on the dump row.
    const std::size_t between = d.entry.size() >= 2 ? d.entry.size() - 2 : 0;
    const std::string hex = hex_line(d.entry, 1, between < 20 ? between : 20);
    const std::size_t compared = hex.size() < 59 ? hex.size() : 59;
    EXPECT_EQ(s.row(9 + k).substr(0, compared), hex.substr(0, compared));
    EXPECT_EQ(s.cells(9 + k, 60, 1), BAR);
}

// In the first case the 21 bytes after the command split into three groups ending in E0, 6A and
// 00. All have the lowest bit clear, so no address is the final one. The other cuts stop inside
// the source address, right after it, and right after the control byte.
INSTANTIATE_TEST_SUITE_P(
    Entries, ViewerDamage,
    ::testing::Values(
        Damage{"NoFinalAddressInItsBytes", damaged(2 + 21, 0x6A), "   N1CALL-5 =>N0CALL    campo indirizzo senza fine",
               3, false, DecodeResult::no_final_address},
        Damage{"ShorterThanItsAddresses", damaged(2 + 10, 0x6B), "   pacchetto troppo corto", 1, false,
               DecodeResult::too_short},
        Damage{"TwoAddressesAndNoControlByte", damaged(2 + 14, 0x6B), "   pacchetto troppo corto", 2, false,
               DecodeResult::too_short},
        Damage{"TwoFendsInARow", Bytes{FEND, FEND}, "   pacchetto troppo corto", 0, false, DecodeResult::too_short},
        Damage{"NotADataFrame", Bytes{FEND, 0x01, 0x05, FEND}, "   non sono dati, comando KISS 01", 0, false,
               DecodeResult::not_data},
        Damage{"UiFrameEndingAtItsControlByte", damaged(2 + 15, 0x6B), "   N1CALL-5 =>N0CALL    manca il campo PID",
               2, true, DecodeResult::no_pid},
        Damage{"UnknownControl", entry_of(frame(0x27)), "   N1CALL-5 =>N0CALL    campo controllo sconosciuto", 2,
               true, DecodeResult::unknown_control}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(ViewerScreen, EntriesOfNoLengthOrOneByteShowTheHeaderAndNothingMore) {
    // Too short to hold a command byte. The number and the message are still drawn, and the dump
    // area has its bar with no bytes beside it.
    for (const Bytes& entry : {Bytes{}, Bytes{FEND}}) {
        const Shown s = show(entry, 1, 0);
        EXPECT_EQ(s.trimmed(1), "PACCHETTO N.0001 DI 0001:   pacchetto troppo corto");
        EXPECT_EQ(s.trimmed(9), std::string(59, ' ') + BAR);
    }
}

// One key press for the form of viewer_key that takes a bare frame number, changed in place, and
// the number of frames.
struct KeyCase {
    const char* title;
    std::uint8_t code;
    std::uint16_t frame_before;
    std::uint16_t count;
    std::uint16_t frame_after;
    ViewerKeyAction action;
};

// Listed by its title, not its raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.title; }

class ViewerKeys : public ::testing::TestWithParam<KeyCase> {};

// The frame is compared for the leaving keys too: they must not move it.
TEST_P(ViewerKeys, CodeMovesTheFrameOrLeaves) {
    const KeyCase& c = GetParam();
    std::uint16_t frame = c.frame_before;
    EXPECT_EQ(viewer_key(c.code, frame, c.count), c.action);
    EXPECT_EQ(frame, c.frame_after);
}

constexpr auto SHOW = ViewerKeyAction::show;

// Typed H, P, G and O act as Up, Down, Home and End, = as F3 and ? as F5, because on a PC keyboard
// the scan codes of those keys have the values of these characters and viewer_key is given just
// the code. Small h has another value and does nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, ViewerKeys,
    ::testing::Values(KeyCase{"UpOnTheFirstFrameStays", SCAN_UP, 0, 3, 0, SHOW},
                      KeyCase{"Up", SCAN_UP, 2, 3, 1, SHOW},
                      KeyCase{"DownOnTheLastFrameStays", SCAN_DOWN, 2, 3, 2, SHOW},
                      KeyCase{"Down", SCAN_DOWN, 0, 3, 1, SHOW},
                      KeyCase{"Home", SCAN_HOME, 2, 3, 0, SHOW},
                      KeyCase{"End", SCAN_END, 0, 3, 2, SHOW},
                      KeyCase{"TypedH", 'H', 1, 3, 0, SHOW},
                      KeyCase{"TypedP", 'P', 1, 3, 2, SHOW},
                      KeyCase{"TypedG", 'G', 2, 3, 0, SHOW},
                      KeyCase{"TypedO", 'O', 0, 250, 249, SHOW},
                      KeyCase{"F3Releases", SCAN_F3, 1, 3, 1, ViewerKeyAction::release_and_leave},
                      KeyCase{"TypedEqualsReleases", '=', 1, 3, 1, ViewerKeyAction::release_and_leave},
                      KeyCase{"F5Keeps", SCAN_F5, 1, 3, 1, ViewerKeyAction::leave_keeping},
                      KeyCase{"TypedQuestionKeeps", '?', 1, 3, 1, ViewerKeyAction::leave_keeping},
                      KeyCase{"F10ShowsTheSameFrame", SCAN_F10, 1, 3, 1, SHOW},
                      KeyCase{"LetterShowsTheSameFrame", 'h', 1, 3, 1, SHOW},
                      KeyCase{"DownWithOneFrame", SCAN_DOWN, 0, 1, 0, SHOW}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(ViewerPages, PgUpAndPgDnMoveThroughALongFieldAndOtherFramesStartAtTheirFirstLine) {
    const Bytes long_field = numbered_information(1000);  // 50 lines: pages from line 0 to line 35
    const Bytes middle_field = numbered_information(437);  // 22 lines: pages from line 0 to line 7
    const auto store = store_of({{entry_of(frame(0x03, long_field)), MODULO_8},
                                 {entry_of(frame(0x03, {0xF0, 'x'})), MODULO_8},
                                 {entry_of(frame(0x03, middle_field)), MODULO_8}});
    struct Step {
        std::uint8_t code;
        std::uint16_t frame;
        std::uint16_t line;
    };
    const Step steps[] = {
        {SCAN_PGDN, 0, 15}, {SCAN_PGDN, 0, 30}, {SCAN_PGDN, 0, 35}, {'Q', 0, 35},  // the last page is a whole area
        {SCAN_PGUP, 0, 20}, {'I', 0, 5},        {SCAN_PGUP, 0, 0},  {SCAN_PGUP, 0, 0},
        {'Q', 0, 15},       {SCAN_UP, 0, 15},   {'x', 0, 15},       {SCAN_F10, 0, 15},  // the frame stays
        {SCAN_DOWN, 1, 0},  {SCAN_PGDN, 1, 0},  {SCAN_DOWN, 2, 0},  {SCAN_PGDN, 2, 7},
        {SCAN_DOWN, 2, 7},  {SCAN_HOME, 0, 0},  {SCAN_END, 2, 0},   {SCAN_PGDN, 2, 7},
        {SCAN_UP, 1, 0},
    };
    // One state is carried through all the steps, so a step's expected values depend on those
    // before it.
    ViewerState state;
    for (std::size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const Step& step = steps[i];
        EXPECT_EQ(viewer_key(step.code, state, *store), ViewerKeyAction::show) << "step " << i;
        EXPECT_EQ(state.frame, step.frame) << "step " << i;
        EXPECT_EQ(state.line, step.line) << "step " << i;
        const Shown s = show_state(*store, state);
        if (state.frame == 1) {
            EXPECT_EQ(s.trimmed(24), "") << "step " << i;
            continue;
        }
        const Bytes& rest = state.frame == 0 ? long_field : middle_field;
        const int lines = state.frame == 0 ? 50 : 22;
        expect_dump_line(s, rest, state.line, 9);
        expect_dump_line(s, rest, state.line + 14u, 23);
        EXPECT_EQ(s.trimmed(24), "PgUp/PgDn-Righe " + std::to_string(state.line + 1) + "-" +
                                     std::to_string(state.line + 15) + " di " + std::to_string(lines))
            << "step " << i;
    }
    EXPECT_EQ(viewer_key(SCAN_F5, state, *store), ViewerKeyAction::leave_keeping);
    // The steps ended on frame 1, and a line other than 0 is set by hand, so both values have to
    // be seen going back to 0.
    state.line = 9;
    viewer_start_afresh(state);
    EXPECT_EQ(state.frame, 0);
    EXPECT_EQ(state.line, 0);
}

// A station pair whose SABME the decoder followed, as the receive loop holds it.
Mod128Pairs pairs_after_sabme() {
    // The order matters: the pairs are initialised first, decode_frame then fills `decoded`, and
    // mod128_follow opens the pair from that decoded SABME.
    Mod128Pairs pairs;
    mod128_init(pairs);
    const Bytes sabme = entry_of(frame(0x6F));
    DecodedFrame decoded{};
    EXPECT_EQ(decode_frame(sabme.data(), static_cast<int>(sabme.size()) - 1, decoded, &pairs), DecodeResult::decoded);
    mod128_follow(pairs, decoded);
    return pairs;
}

// `modulus` is used twice: to draw the entry, and to decide whether the station pair is open when
// decode_frame reads the same bytes.
struct Mod128Case {
    const char* title;
    Bytes entry;
    std::uint8_t modulus;
    std::string header;       // from column 26
    std::string control_row;  // row 5
    std::string row7;
    std::string row9;         // how row 9 begins; empty: the whole row is
};

void expect_shown_as_read(const Mod128Case& c) {
    SCOPED_TRACE(c.title);
    const Shown s = show(c.entry, 1, 0, c.modulus);
    EXPECT_EQ(s.trimmed(1).substr(25), c.header);
    EXPECT_EQ(s.trimmed(5), c.control_row);
    EXPECT_EQ(s.trimmed(7), c.row7);
    // With an empty row9, npos takes in the whole row, so the row must be blank. Otherwise just
    // the opening characters are compared.
    EXPECT_EQ(s.trimmed(9).substr(0, c.row9.empty() ? std::string::npos : c.row9.size()), c.row9);
    // What the receive loop decodes, with the pair open when the entry says modulo 128.
    DecodedFrame shown{};
    const EntryFields fields = viewer_fields(c.entry.data(), static_cast<std::uint16_t>(c.entry.size()), shown, c.modulus);
    Mod128Pairs pairs;
    mod128_init(pairs);
    if (c.modulus == MODULO_128) pairs = pairs_after_sabme();
    DecodedFrame loop{};
    const DecodeResult result = decode_frame(c.entry.data(), static_cast<int>(c.entry.size()) - 1, loop, &pairs);
    EXPECT_EQ(fields.result, result);
    // For a refused frame the results are all that is compared. The kind and numbers are checked
    // only after a full decoding.
    if (result != DecodeResult::decoded) return;
    EXPECT_EQ(shown.kind, loop.kind);
    EXPECT_EQ(shown.modulus, loop.modulus);
    EXPECT_EQ(shown.nr, loop.nr);
    if (loop.kind == 'I') {
        EXPECT_EQ(shown.ns, loop.ns);
    }
}

TEST(ViewerModuloStore, ACapturedFrameShowsAsItWasReadWhenTheViewerComesToIt) {
    // Read modulo 128, C8 >> 1 is 100 and 9B >> 1 is 77, and F0 is the PID. Read modulo 8, C8
    // alone gives #TX 4 (bits 1 to 3) and #RX 6 (bits 5 to 7), and 9B falls into the PID's place.
    // The bytes do not tell which is right, so the modulus has to be kept with the entry.
    const Bytes i_frame = entry_of(frame(0xC8, {0x9B, 0xF0, 'h', 'i'}));
    // SABME, an I frame of the pair, DISC, the same bytes once the pair has ended.
    const auto store = store_of(
        {{entry_of(frame(0x6F)), MODULO_8}, {i_frame, MODULO_128}, {entry_of(frame(0x43)), MODULO_8}, {i_frame, MODULO_8}});
    ViewerState state;
    state.frame = 1;
    Shown s = show_state(*store, state);
    EXPECT_EQ(s.trimmed(1), "PACCHETTO N.0002 DI 0004:   N1CALL-5 =>N0CALL    I   #TX: 100   #RX: 77");
    EXPECT_EQ(s.cells(5, 1, 25), "CAMPO CONTROLLO:    C8 9B");
    EXPECT_EQ(s.cells(5, 58, 17), "CAMPO PID:     F0");
    state.frame = 3;
    s = show_state(*store, state);
    EXPECT_EQ(s.trimmed(1), "PACCHETTO N.0004 DI 0004:   N1CALL-5 =>N0CALL    I   #TX: 4   #RX: 6");
    EXPECT_EQ(s.cells(5, 58, 17), "CAMPO PID:     9B");
}

const std::string PID_GAP(32, ' ');  // after two control bytes, the PID label still opens at column 58
const std::string INFORMATION_ROW = std::string(30, ' ') + "CAMPO INFORMAZIONE:";

TEST(ViewerModulo, FramesShowAsTheLoopReadThem) {
    // In modulo 128 a number is its control byte shifted right by one: 02 04 gives 1 and 2, FE
    // gives 127, and 0B gives 5 with the poll bit set. SABME and UI keep one control byte under
    // either modulus. The last case lacks its second control byte, so its dump starts from the
    // command byte 00.
    const Mod128Case cases[] = {
        Mod128Case{"IFrameBothControlBytesAndNumbersTo127", entry_of(frame(0xC8, {0x9B, 0xF0, 'h', 'i'})), MODULO_128,
                   "   N1CALL-5 =>N0CALL    I   #TX: 100   #RX: 77",
                   "CAMPO CONTROLLO:    C8 9B" + PID_GAP + "CAMPO PID:     F0", INFORMATION_ROW,
                   "68 69" + std::string(54, ' ') + BAR + "hi"},
        Mod128Case{"TheSameBytesReadModulo8", entry_of(frame(0xC8, {0x9B, 0xF0, 'h', 'i'})), MODULO_8,
                   "   N1CALL-5 =>N0CALL    I   #TX: 4   #RX: 6",
                   "CAMPO CONTROLLO:    C8" + std::string(35, ' ') + "CAMPO PID:     9B", INFORMATION_ROW,
                   "F0 68 69" + std::string(51, ' ') + BAR + "\xFEhi"},
        Mod128Case{"IFrameWithTheEscapePid", entry_of(frame(0x02, {0x04, 0xFF, 0xF0, 'o', 'k'})), MODULO_128,
                   "   N1CALL-5 =>N0CALL    I   #TX: 1   #RX: 2",
                   "CAMPO CONTROLLO:    02 04" + PID_GAP + "CAMPO PID:     FF", INFORMATION_ROW,
                   "F0 6F 6B" + std::string(51, ' ') + BAR + "\xFEok"},
        Mod128Case{"RrNumbersTo127", entry_of(frame(0x01, {0xFE})), MODULO_128, "   N1CALL-5 =>N0CALL    S   RR   #RX: 127",
                   "CAMPO CONTROLLO:    01 FE", "", ""},
        Mod128Case{"RejWithThePollBitInTheSecondByte", entry_of(frame(0x09, {0x0B})), MODULO_128,
                   "   N1CALL-5 =>N0CALL    S  REJ   #RX: 5", "CAMPO CONTROLLO:    09 0B", "", ""},
        Mod128Case{"SabmeHasOneControlByte", entry_of(frame(0x6F)), MODULO_128, "   N1CALL-5 =>N0CALL    U SABME",
                   "CAMPO CONTROLLO:    6F", "", ""},
        Mod128Case{"UiHasOneControlByte", entry_of(frame(0x03, {0xF0, 'u'})), MODULO_128,
                   "   N1CALL-5 =>N0CALL    U   UI",
                   "CAMPO CONTROLLO:    03" + std::string(35, ' ') + "CAMPO PID:     F0", INFORMATION_ROW,
                   "75" + std::string(57, ' ') + BAR + "u"},
        Mod128Case{"IFrameEndingAfterItsFirstControlByte", entry_of(frame(0xC8, {})), MODULO_128,
                   "   N1CALL-5 =>N0CALL    pacchetto troppo corto", "CAMPO CONTROLLO:    C8",
                   std::string(30, ' ') + "BYTE DEL PACCHETTO:", "00 9C 60 86 82 98 98 E0 9C 62"},
    };
    for (const Mod128Case& c : cases) expect_shown_as_read(c);
}

TEST(ViewerSecondsRule, HandsBackOnlyMoreThanThirtySecondsOnModuloOneMinute) {
    struct Case {
        int now;
        int last;
        bool hands_back;
    };
    // The gap is (now - last) modulo 60 and must be above 30: from 39 to 9 is 30 and waits, from
    // 39 to 10 is 31 and hands back. Since only the second of the minute is known, equal values
    // count as no time passed.
    const Case cases[] = {
        {30, 0, false}, {31, 0, true},  {59, 0, true},   {0, 0, false},  // last_suspend_time zero at start
        {9, 39, false}, {10, 39, true}, {12, 40, true},  {5, 40, false}, // past the minute
        {29, 59, false}, {30, 59, true}, {58, 59, true}, {59, 59, false},
    };
    for (const Case c : cases)
        EXPECT_EQ(viewer_may_hand_back(static_cast<std::uint8_t>(c.now), static_cast<std::uint8_t>(c.last)),
                  c.hands_back)
            << "now " << c.now << " last " << c.last;
}

TEST(ViewerSecondsRule, WaitEndsAtTheFirstSecondTheRuleAllows) {
    // The third field is hundredths and the fourth seconds. From second 0 the first allowed second
    // is 31: at 10.50 that leaves 20500 ms and at 30.99 it leaves 10. From second 40 it is 71,
    // second 11 of the next minute, so at second 5 there are 6000 ms to wait.
    const TimeStamp start{0, 0, 0, 0};
    EXPECT_EQ(viewer_ms_to_hand_back(TimeStamp{20, 10, 0, 0}, start), 31000);
    EXPECT_EQ(viewer_ms_to_hand_back(TimeStamp{20, 10, 50, 10}, start), 20500);
    EXPECT_EQ(viewer_ms_to_hand_back(TimeStamp{20, 10, 99, 30}, start), 10);
    EXPECT_EQ(viewer_ms_to_hand_back(TimeStamp{20, 10, 0, 31}, start), 0);
    EXPECT_EQ(viewer_ms_to_hand_back(TimeStamp{20, 10, 0, 5}, TimeStamp{20, 9, 0, 40}), 6000);
}

}  // namespace
}  // namespace talvex
