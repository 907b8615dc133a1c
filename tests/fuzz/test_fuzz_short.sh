#!/usr/bin/env bash
# A short fuzz run of every target in fuzz/ (clang libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer), from a small seed corpus of valid KISS frames.
# The targets are built here with clang++, apart from the main build (g++).
# Exit 0: every target ran its time without a crash; 1: a crash or a build
# failure; 77: clang++ or libFuzzer is not installed.
#
# A longer run by hand: TALVEX_FUZZ_SECONDS=600 TALVEX_SOURCE_DIR=. \
#   TALVEX_BINARY_DIR=build bash tests/fuzz/test_fuzz_short.sh
# A crash leaves its input in BINARY_DIR/fuzz-build/artifacts-<target>/; run
# the target binary with that file as its argument to see it again.
set -u

source_dir=${TALVEX_SOURCE_DIR:?TALVEX_SOURCE_DIR must name the source tree}
binary_dir=${TALVEX_BINARY_DIR:?TALVEX_BINARY_DIR must name the build tree}
run_seconds=${TALVEX_FUZZ_SECONDS:-20}
out=$binary_dir/fuzz-build
cxx=${TALVEX_FUZZ_CXX:-clang++}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

command -v "$cxx" >/dev/null 2>&1 || skip "$cxx is not installed (apt-get install clang)"
command -v python3 >/dev/null 2>&1 || skip "python3 is not installed (it writes the seed corpus)"
command -v pkg-config >/dev/null 2>&1 || skip "pkg-config is not installed"
curses_libs=$(pkg-config --libs ncursesw) || skip "ncursesw development files are not installed"

mkdir -p "$out/obj" "$out/seeds" "$out/tmp"
sanitizers="address,undefined"
common=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fno-sanitize-recover=undefined -Wall -Wextra
        -I "$source_dir/src" -I "$source_dir/tests")

# libFuzzer itself: a one-line target must link, or this machine cannot fuzz.
probe=$out/tmp/probe.cpp
printf '%s\n' '#include <cstdint>' '#include <cstddef>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' > "$probe"
"$cxx" -fsanitize=fuzzer,$sanitizers "$probe" -o "$out/tmp/probe" >/dev/null 2>&1 ||
  skip "libFuzzer is not available to $cxx (apt-get install libclang-rt-dev or clang's runtime)"

# --- build: the program's units (not main.cpp) once, then one binary per target
# The targets run the program over the scripted host of the program tests.
mapfile -t units < <( (find "$source_dir/src" -name '*.cpp' ! -path '*/control/main.cpp' \
                         ! -path '*/platform/dos/host.cpp' ! -path '*/platform/dos/clock_source.cpp' \
                         ! -path '*/platform/line/line.cpp'; echo "$source_dir/tests/support/scripted_host.cpp") | sort)
compile_unit() {  # source object
  "$cxx" "${common[@]}" -fsanitize=fuzzer-no-link,$sanitizers -c "$1" -o "$2"
}
pids=()
objects=()
for unit in "${units[@]}"; do
  object=$out/obj/$(echo "${unit#"$source_dir/"}" | tr '/' '_').o
  objects+=("$object")
  compile_unit "$unit" "$object" > "$object.log" 2>&1 &
  pids+=($!)
done
build_failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    cat "${objects[$i]}.log"
    build_failed=1
  fi
done
[ "$build_failed" = 0 ] || fail "the program's units did not compile with $cxx"

targets=()
for target_source in "$source_dir"/fuzz/*.cpp; do
  name=$(basename "$target_source" .cpp)
  "$cxx" "${common[@]}" -fsanitize=fuzzer,$sanitizers "$target_source" "${objects[@]}" \
    $curses_libs -lpthread -o "$out/$name" || fail "fuzz target $name did not build"
  targets+=("$name")
done
[ "${#targets[@]}" -gt 0 ] || fail "no fuzz target in $source_dir/fuzz"

# --- seeds: valid KISS frames of every kind, one per file, and two whole streams
rm -f "$out"/seeds/*
python3 - "$out/seeds" <<'EOF'
import os, sys

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD

def address(call, ssid=0, last=False, high=0x60):
    call = call.ljust(6)[:6]
    return bytes(ord(c) << 1 for c in call) + bytes([high | (ssid << 1) | (1 if last else 0)])

def ax25(dst, src, control, rest=b"", via=()):
    out = address(*dst) + address(*src, last=not via)
    for i, hop in enumerate(via):
        out += address(hop[0], hop[1], last=i == len(via) - 1, high=hop[2] if len(hop) > 2 else 0x60)
    return out + bytes([control]) + rest

def kiss(frame, command=0x00):
    body = bytearray([command])
    for b in frame:
        if b == FEND: body += bytes([FESC, TFEND])
        elif b == FESC: body += bytes([FESC, TFESC])
        else: body.append(b)
    return bytes([FEND]) + bytes(body) + bytes([FEND])

def i_ctl(ns, nr, p=0): return (nr << 5) | (p << 4) | (ns << 1)
def s_ctl(kind, nr, pf=0): return (nr << 5) | (pf << 4) | kind

A, B = ("N0CALL", 0), ("N1CALL", 7)
aprs_via = [("WIDE1", 1, 0xE0), ("WIDE2", 2), ("RELAY", 0), ("IW2ABC", 15)]
frames = {
    "i_frame": kiss(ax25(B, A, i_ctl(2, 5), b"\xf0Ciao a tutti\r")),
    "i_escaped": kiss(ax25(B, A, i_ctl(7, 0, 1), b"\xf0\xc0\xdb\xc0\xdb\xdb\xdc")),
    "i_netrom": kiss(ax25(B, A, i_ctl(0, 0), b"\xcf" + bytes(range(20)))),
    "i_pid_escape": kiss(ax25(B, A, i_ctl(1, 1), b"\xff\x08data")),
    "rr": kiss(ax25(A, B, s_ctl(0x01, 3))),
    "rnr_poll": kiss(ax25(A, B, s_ctl(0x05, 4, 1))),
    "rej": kiss(ax25(A, B, s_ctl(0x09, 6))),
    "srej": kiss(ax25(A, B, s_ctl(0x0D, 2))),
    "sabm": kiss(ax25(B, A, 0x3F)),
    "sabme": kiss(ax25(B, A, 0x6F)),
    "ua": kiss(ax25(A, B, 0x73)),
    "disc": kiss(ax25(B, A, 0x53)),
    "dm": kiss(ax25(A, B, 0x1F)),
    "frmr": kiss(ax25(A, B, 0x87, b"\x11\x22\x33")),
    "xid": kiss(ax25(B, A, 0xAF, b"\x82\x80\x00")),
    "test": kiss(ax25(B, A, 0xE3, b"ping")),
    "ui_aprs_digis": kiss(ax25(("APRS", 0), ("IK2XYZ", 9), 0x03,
                               b"\xf0!4530.00N/00910.00E-PHG2360", aprs_via)),
    "ui_poll": kiss(ax25(("BEACON", 0), A, 0x13, b"\xf0hello")),
    "ui_ip": kiss(ax25(B, A, 0x03, b"\xcc\x45\x00\x00\x14" + bytes(16))),
    "ui_port_1": kiss(ax25(("ID", 0), A, 0x03, b"\xf0N0CALL"), command=0x10),
    "not_data": bytes([FEND, 0x01, 0x30, FEND]),
    "too_short": bytes([FEND, 0x00]) + address(*B) + bytes([FEND]),
    "no_final_address": bytes([FEND, 0x00]) + address(*B) + address(*A) + address("DIGI", 1) + bytes([FEND]),
}
for name, data in frames.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(data)

# A channel: several sessions at once, more links than the table holds, noise
# before the first FEND, back-to-back FENDs, a frame cut short by silence.
stream = bytearray(b"cmd:KISS ON\r\n")
for n in range(14):
    a, b = ("IW%dAAA" % (n % 10), n), ("I%dBBB" % n, 0)
    stream += kiss(ax25(b, a, 0x3F)) + kiss(ax25(a, b, 0x73))
    for ns in range(3):
        stream += kiss(ax25(b, a, i_ctl(ns, 0), b"\xf0line %d\r" % ns))
    stream += bytes([FEND]) + kiss(ax25(a, b, s_ctl(0x01, 3)))
    if n % 3 == 0:
        stream += kiss(ax25(b, a, i_ctl(1, 0), b"\xf0repeat"))  # a collision
    if n % 4 == 0:
        stream += kiss(ax25(b, a, 0x53))
stream += kiss(ax25(("APRS", 0), ("IK2XYZ", 9), 0x03, b"\xf0>status", aprs_via))
stream += bytes([FEND, 0x00]) + address(*B)  # stops in the middle
with open(os.path.join(sys.argv[1], "channel"), "wb") as f:
    f.write(stream)

# An AX.25 v2.2 session numbered modulo 128, each I frame heard direct and from a digipeater.
v22 = bytearray(kiss(ax25(B, A, 0x7F)) + kiss(ax25(A, B, 0x73)))
for ns in range(0, 130, 9):
    for high in (0x60, 0xE0):
        v22 += kiss(ax25(B, A, (ns % 128) << 1, bytes([(ns % 7) << 1]) + b"\xf0v2.2", [("DIGI", 1, high)]))
    v22 += kiss(ax25(A, B, 0x01, bytes([((ns + 1) % 128) << 1 | 1])))
v22 += kiss(ax25(A, B, 0x0D, b"\x0a")) + kiss(ax25(B, A, 0x53))
with open(os.path.join(sys.argv[1], "v22_session"), "wb") as f:
    f.write(v22)
# Ends with a control value no AX.25 version defines: the decoding-error screen.
with open(os.path.join(sys.argv[1], "unknown_control"), "wb") as f:
    f.write(kiss(ax25(B, A, i_ctl(0, 0), b"\xf0x")) + kiss(ax25(B, A, 0x27)))
EOF
[ $? = 0 ] || fail "the seed corpus could not be written"

# --- run every target at once, each from its own copy of the seeds
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TMPDIR=$out/tmp
run_pids=()
for name in "${targets[@]}"; do
  corpus=$out/corpus-$name
  rm -rf "$corpus"  # every run starts from the seeds alone
  mkdir -p "$corpus" "$out/artifacts-$name"
  "$out/$name" "$corpus" "$out/seeds" \
    -max_total_time="$run_seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts-$name/" > "$out/$name.log" 2>&1 &
  run_pids+=($!)
done
status=0
for i in "${!run_pids[@]}"; do
  name=${targets[$i]}
  if wait "${run_pids[$i]}"; then
    echo "$name: $(grep -E 'stat::number_of_executed_units' "$out/$name.log" | tr -s ' ') ($run_seconds s, no crash)"
  else
    echo "== $name crashed; its log ends:"
    tail -n 60 "$out/$name.log"
    ls "$out/artifacts-$name/" 2>/dev/null | sed 's/^/crash input: /'
    status=1
  fi
done
exit $status
