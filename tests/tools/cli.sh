#!/usr/bin/env bash
# The converter as users meet it: command lines, pipes, messages, files
# left behind, what a small hostile file may cost, many files at once.
# Most cases are tables: a command, the line it must print, its exit
# status and the files it must leave.
tests=$(cd "$(dirname "$0")" && pwd)
source "$tests/lib.sh"

# expect_lines N FILE: FILE holds exactly N lines.
expect_lines() {
  [ "$(wc -l <"$2")" -eq "$1" ] || { cat "$2" >&2; fail "$2 does not hold $1 lines"; }
}

# run_table: each row is "status|stderr text|command"; the command runs in
# a shell with $Q for the converter; no text: stderr stays empty; a usage
# error (2) must be two lines: the problem and where the help is.
run_table() {
  local row want text cmd
  for row in "$@"; do
    IFS='|' read -r want text cmd <<<"$row"
    Q=$QUARL expect_status "$want" bash -c "$cmd"
    if [ -n "$text" ]; then expect_in err.txt "$text"; else [ ! -s err.txt ] || { cat err.txt >&2; fail "'$cmd' said something"; }; fi
    if [ "$want" -eq 2 ]; then
      expect_lines 2 err.txt
      grep -q "^Try 'quarl help" err.txt || fail "'$cmd': no pointer to the help"
    fi
  done
}

# Usage slips: one line naming the slip, then where the help is; exit 2.
case_usage() {
  "$QUARL" draw text t.img
  "$QUARL" draw text t.png
  run_table \
    "2|quarl: unknown option --bogus|\$Q --bogus" \
    "2|quarl: unknown option -V|\$Q -V" \
    "2|quarl: no command given|\$Q" \
    "2|quarl: no command frobnicate|\$Q frobnicate" \
    "1|quarl: noext: cannot read: No such file or directory|\$Q convert noext x.png" \
    "2|quarl: x.gif: unknown output type|\$Q convert t.img x.gif" \
    "2|quarl: convert needs IN and OUT|\$Q convert only-one.png" \
    "2|quarl: unknown option --bogus|\$Q convert t.img x.png --bogus" \
    "2|quarl: unknown option -z|\$Q convert -qz t.img x.png" \
    "2|quarl: --quiet takes no value|\$Q convert --quiet=yes t.img x.png" \
    "2|quarl: --depth 16: use 1, 4, 8, 24 or auto|\$Q convert t.img x.png --depth=16" \
    "2|quarl: --palette 16: use plain or ximg|\$Q convert t.png x.img --palette=16" \
    "2|quarl: --palette needs plain or ximg|\$Q convert t.png x.img --palette" \
    "2|quarl: --palette ximg applies to IMG output only|\$Q convert t.img x.png --palette ximg" \
    "2|quarl: --rect needs L,T,R,B|\$Q convert t.img x.png --rect" \
    "2|quarl: --rect 5,5,2,8: left must not exceed right|\$Q convert t.img x.png --rect=5,5,2,8" \
    "2|quarl: --to gif: use img, png or pnm|\$Q convert t.img --to=gif" \
    "2|quarl: --from gif: use img, png or pnm|\$Q convert --from gif t.img x.png" \
    "2|quarl: -o DIR goes with --to|\$Q convert t.img x.png -o out" \
    "2|quarl: out.png: --to png would convert it onto itself|\$Q convert t.img out.png --to png" \
    "2|quarl: - (standard output) needs --to|\$Q convert t.img -" \
    "2|quarl: - (standard input) goes with one OUT|\$Q convert - t.img --to png" \
    "2|quarl: t.png: --square applies to IMG input only|\$Q convert t.png x.ppm --square" \
    "2|quarl: -j 0: give a number of jobs from 1 to 256|\$Q -j0 convert t.img x.png" \
    "2|quarl: -j x: give a number of jobs|\$Q convert --jobs=x t.img x.png" \
    "2|quarl: help takes one command name|\$Q help convert info" \
    "2|quarl: unknown option --bogus|\$Q info --bogus t.img" \
    "2|quarl: no files given|\$Q info" \
    "2|quarl: --size 70000,70000: give W,H, each from 1 to 65535|\$Q draw page x.img --size 70000,70000" \
    "2|quarl: --size 65535,65535: give W,H|\$Q draw page x.img --size 65535,65535" \
    "2|quarl: --size 2147483648,1: give W,H|\$Q draw page x.img --size 2147483648,1" \
    "2|quarl: --size -5,5: give W,H|\$Q draw page x.img --size=-5,5" \
    "2|quarl: --size 0,5: give W,H|\$Q convert t.img x.png --size 0,5"
  [ ! -e x.img ] && [ ! -e x.png ] || fail "a usage slip wrote a file"
  # GNU forms that work: --name=VALUE, clusters, -- before a name that
  # starts with a dash, options before and after the command.
  cp t.img ./-t.img
  "$QUARL" -q convert --rect=0,0,9,9 -- -t.img a.png
  "$QUARL" convert -qj1 t.img --depth=24 b.png --filter="$(dirname "$QUARL")/QUARL.flt"
  "$QUARL" draw page c.img --size=30,20
  mkdir out && "$QUARL" convert t.img -oout --to png && [ -s out/t.png ] || fail "-oDIR did not write out/t.png"
  [ -s a.png ] && [ -s b.png ] && [ -s c.img ] || fail "GNU forms did not convert"
  # The widest and tallest pictures draw without overflowing.
  for p in text page ruled bands eightword standard grey16 grey rgb; do
    "$QUARL" draw "$p" wide.pnm --size 65535,2
    "$QUARL" draw "$p" tall.pnm --size 2,65535
  done
  "$QUARL" --version >v.txt && expect_in v.txt "quarl "
  "$QUARL" -h >h.txt && expect_in h.txt "--jobs"
}

# Pipes: - is standard input or output, formats found from the content,
# round trips byte for byte.
case_pipes() {
  # Copies of pipes go to a folder of this case's own, which must stay empty.
  export TMPDIR=$work/tmp
  mkdir "$TMPDIR"
  "$QUARL" draw standard s.img
  "$QUARL" draw rgb r.png
  "$QUARL" convert s.img s.png
  pngtopnm s.png >s.ppm
  pngtopnm r.png >r.ppm
  # netpbm in through a pipe, IMG out through a pipe, and back.
  pngtopnm r.png | "$QUARL" convert - r.img
  "$QUARL" convert r.img - --to png | pngtopnm | cmp - r.ppm || fail "IMG to standard output differs"
  "$QUARL" convert s.img - --to pnm | cmp - s.ppm || fail "IMG to netpbm on standard output differs"
  # IMG through standard input (copied aside: the filter seeks), from a
  # pipe and from a redirected file; IMG to IMG on both ends.
  cat s.img | "$QUARL" convert - x.png && cmp x.png s.png || fail "IMG from a pipe differs"
  "$QUARL" convert - y.png <s.img && cmp y.png s.png || fail "IMG from a redirected file differs"
  cat s.img | "$QUARL" convert - - --to img | cmp - s.img || fail "IMG to IMG through pipes differs"
  cat s.png | "$QUARL" convert - - --to png | cmp - s.png || fail "PNG through pipes differs"
  # Formats by content, whatever the name says; --from where nothing does.
  cp s.png s-png.img
  "$QUARL" convert s-png.img z.ppm && cmp z.ppm s.ppm || fail "a PNG named .img was not read as PNG"
  cp s.img noext
  "$QUARL" convert noext n.png && cmp n.png s.png || fail "an IMG without extension was not read"
  "$QUARL" convert --from img noext n2.png && cmp n2.png s.png || fail "--from img failed"
  printf 'not an image' >junk.png
  expect_status 1 "$QUARL" convert junk.png out.img
  expect_in err.txt "quarl: junk.png: not a PNG file"
  expect_status 1 bash -c "printf 'P6\n2 2\n255\n' | '$QUARL' convert - out.img"
  expect_in err.txt "quarl: standard input: the file ends early"
  no_leftovers .
  [ -z "$(ls -A "$TMPDIR")" ] || fail "a temporary copy was left in $TMPDIR: $(ls -A "$TMPDIR")"
  # A folder where no copy can be made: a clear refusal.
  TMPDIR=$work/missing expect_status 1 bash -c "cat s.img | '$QUARL' convert - x2.png"
  expect_in err.txt "quarl: standard input: cannot create a temporary file for a copy of standard input in $work/missing: No such file or directory"
}

# Files: a directory, write errors on standard output, permissions and
# symbolic links of a target replaced, the old file after a failure.
case_files() {
  "$QUARL" draw text t.img
  "$QUARL" draw rgb r.img
  mkdir d
  head -c 300 r.img >short.img
  run_table \
    "1|quarl: d: Is a directory|\$Q convert d x.png" \
    "1|quarl: d: Is a directory|\$Q info d" \
    "1|quarl: cannot write standard output: No space left on device|\$Q info t.img r.img >/dev/full" \
    "1|quarl: cannot write standard output: No space left on device|\$Q info --json t.img >/dev/full" \
    "1|quarl: t.img: cannot write standard output: No space left on device|\$Q convert t.img - --to png >/dev/full" \
    "1|quarl: cannot write standard output: No space left on device|\$Q help >/dev/full"
  # Replaced files keep their permission bits; a link is written through.
  "$QUARL" convert t.img private.png
  chmod 600 private.png
  "$QUARL" convert r.img private.png
  [ "$(stat -c %a private.png)" = 600 ] || fail "mode 600 became $(stat -c %a private.png)"
  chmod 640 private.png
  mkdir real
  "$QUARL" convert t.img real/target.png
  chmod 604 real/target.png
  ln -s real/target.png link.png
  ln -s real/missing.png dangling.png
  "$QUARL" convert r.img link.png
  [ -L link.png ] || fail "the link was replaced by a file"
  [ "$(stat -c %a real/target.png)" = 604 ] || fail "the link's target lost its mode"
  "$QUARL" convert real/target.png back.ppm
  "$QUARL" convert r.img want.ppm
  cmp back.ppm want.ppm || fail "the link's target was not written"
  "$QUARL" convert t.img dangling.png
  [ -L dangling.png ] && [ -s real/missing.png ] || fail "a link to a missing file was not written through"
  cp real/target.png before.png
  expect_status 1 "$QUARL" convert short.img link.png
  cmp real/target.png before.png || fail "a failure through a link changed the target"
  [ -L link.png ] || fail "a failure replaced the link"
  no_leftovers . && no_leftovers real
}

# Targets that are not regular files. A FIFO or a character device (or a
# link to one) is written into, never replaced by a file; a block device,
# a socket, a directory and a loop of links are refused before anything
# is written; the kinds stay what they were and nothing is left beside
# them. IMG output into a FIFO comes out byte for byte as into a file.
case_outputs() {
  "$QUARL" draw text t.img
  "$QUARL" draw standard s.png
  "$QUARL" draw rgb r.img --size 400,300
  "$QUARL" convert t.img want.png
  "$QUARL" convert s.png want.img
  "$QUARL" convert r.img want.ppm
  head -c 200000 r.img >cut.img
  if [ "$(id -u)" -eq 0 ]; then
    # Devices of this case's own: a fault must not replace the system's.
    # The block device's number is one no driver serves.
    mknod nul.png c 1 3
    mknod full c 1 7
    mknod block.png b 240 0
  else
    ln -s /dev/null nul.png
    ln -s /dev/full full
  fi
  ln -s nul.png null-link.png
  ln -s full full.png
  mkfifo fifo.png fifo.img fifo.ppm
  ln -s fifo.png fifo-link.png
  python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("sock.png")'
  mkdir dir.png
  ln -s loop.png loop.png
  ln -s loop-b.png loop-a.png
  ln -s loop-a.png loop-b.png
  ls -lA | awk '{ print $1, $NF }' | grep -v -e '^total' -e 'out.txt$' -e 'err.txt$' -e 'kinds-' >kinds-before.txt
  local rows=(
    "0||\$Q convert t.img nul.png"
    "0||\$Q convert t.img null-link.png"
    "0||\$Q draw page nul.png"
    "1|quarl: t.img: cannot write full.png: No space left on device|\$Q convert t.img full.png"
    "1|quarl: t.img: cannot write sock.png: No such device or address (a socket)|\$Q convert t.img sock.png"
    "1|quarl: t.img: cannot write dir.png: Is a directory|\$Q convert t.img dir.png"
    "1|quarl: t.img: cannot write loop.png: Too many levels of symbolic links|\$Q convert t.img loop.png"
    "1|quarl: t.img: cannot write loop-a.png: Too many levels of symbolic links|\$Q convert t.img loop-a.png"
    "1|quarl: loop.png: cannot write loop.png: Too many levels of symbolic links|\$Q draw text loop.png"
  )
  [ "$(id -u)" -ne 0 ] ||
    rows+=("1|quarl: t.img: cannot write block.png: it is a block device, not a file|\$Q convert t.img block.png")
  run_table "${rows[@]}"
  # A FIFO with a reader gets the whole output, through a link too; IMG
  # output there, whose depth choice may start over, comes out the same.
  local row target want
  for row in "fifo.png want.png t.img" "fifo-link.png want.png t.img" "fifo.img want.img s.png" \
             "fifo.ppm want.ppm r.img"; do
    read -r target want in <<<"$row"
    cat "$target" >got &
    expect_status 0 "$QUARL" convert "$in" "$target"
    wait
    cmp got "$want" || fail "$in into the FIFO $target differs from $want"
  done
  # A failure after part of the output went into the FIFO says so, on the
  # failure's one line.
  cat fifo.ppm >got &
  expect_status 1 "$QUARL" convert cut.img fifo.ppm
  wait
  expect_in err.txt "quarl: cut.img: cannot import: the file is cut short"
  expect_in err.txt "; $(stat -c %s got) bytes had gone into fifo.ppm (a FIFO) and cannot be taken back"
  expect_lines 1 err.txt
  [ "$(stat -c %s got)" -gt 0 ] || fail "nothing went into the FIFO before the failure"
  ls -lA | awk '{ print $1, $NF }' | grep -v -e '^total' -e 'out.txt$' -e 'err.txt$' -e 'kinds-' -e ' got$' >kinds-after.txt
  diff kinds-before.txt kinds-after.txt || fail "a target changed its kind or a file was left"
}

# An existing output without write permission is refused, as cp refuses
# it, unless --force (which keeps its mode); the permission is asked as
# open() would: root writes any file, as cp run by root does. A replaced
# file keeps its owner and group where root replaces it.
case_permissions() {
  chmod 755 .
  mkdir shared && chmod 777 shared
  cd shared
  "$QUARL" draw text t.img
  "$QUARL" convert t.img want.png
  "$QUARL" draw text drawn.png
  chmod 644 t.img want.png drawn.png
  # Permission bits bind only others than root: as root, the refusals
  # are asked of nobody.
  local me=()
  [ "$(id -u)" -ne 0 ] || me=(runuser -u nobody --)
  local row cmd want text expected
  # status|message|command, on a fresh "old" ro.png of mode 444 and a link
  # ro-link.png to it|what ro.png then holds
  for row in \
      "1|quarl: t.img: cannot write ro.png: Permission denied (--force replaces it)|convert t.img ro.png|" \
      "1|quarl: ro.png: cannot write ro.png: Permission denied|draw text ro.png|" \
      "1|quarl: t.img: cannot write ro-link.png: Permission denied|convert t.img ro-link.png|" \
      "0||convert t.img ro.png --force|want.png" \
      "0||convert -f t.img ro-link.png|want.png" \
      "0||draw text ro.png -f|drawn.png"; do
    IFS='|' read -r want text cmd expected <<<"$row"
    rm -f ro.png ro-link.png
    echo old >ro.png
    chmod 444 ro.png
    [ "$(id -u)" -ne 0 ] || chown nobody ro.png
    ln -s ro.png ro-link.png
    expect_status "$want" "${me[@]}" "$QUARL" $cmd
    [ -z "$text" ] || expect_in err.txt "$text"
    if [ "$want" -eq 0 ]; then
      cmp ro.png "$expected" || fail "'$cmd' did not replace ro.png"
      [ -L ro-link.png ] || fail "'$cmd' replaced the link"
    else
      [ "$(cat ro.png)" = old ] || fail "'$cmd' changed ro.png"
    fi
    [ "$(stat -c %a ro.png)" = 444 ] || fail "'$cmd' left ro.png with mode $(stat -c %a ro.png)"
    no_leftovers .
  done
  [ "$(id -u)" -eq 0 ] || return 0
  # Root, as cp: a read-only file is written, its mode, owner and group kept.
  echo old >ro.png
  chmod 444 ro.png
  chown nobody:nogroup ro.png
  expect_status 0 "$QUARL" convert t.img ro.png
  cmp ro.png want.png || fail "root did not replace a read-only file"
  [ "$(stat -c '%a %U %G' ro.png)" = "444 nobody nogroup" ] || fail "root left ro.png as $(stat -c '%a %U %G' ro.png)"
}

# Hostile small files: each refused at once, with its reason, in little
# memory (maximum resident size in kilobytes, as GNU time reports it).
case_bad_input() {
  "$QUARL" draw standard s.img
  head -c 10 s.img >cut10.img
  head -c 16 s.img >cut16.img
  head -c 1 s.img >cut1.img
  : >empty.img
  # An XIMG header: 59 words with its own palette, in the CMY colour model.
  { printf '\0\1\0\73\0\4\0\2\0\125\0\125\0\20\0\20XIMG\0\1'; head -c 200 /dev/zero; } >ximg.img
  # 180 bytes announcing 65535 x 65535 at 24 planes; 60 bytes at 8 planes.
  { printf '\0\1\0\11\0\30\0\1\0\125\0\125\377\377\377\377\0\3'; head -c 162 /dev/zero; } >big24.img
  { printf '\0\1\0\11\0\10\0\1\0\125\0\125\377\377\377\377\0\1'; head -c 42 /dev/zero; } >big8.img
  # 69 bytes of PNG announcing 40000 x 40000, and a PGM its header overstates.
  python3 - <<'EOF'
import struct, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
open('huge.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 40000, 40000, 8, 0, 0, 0, 0))
                             + chunk(b'IDAT', zlib.compress(b'\0' * 100)) + chunk(b'IEND', b''))
EOF
  printf 'P5\n60000 60000\n255\n\0\0\0' >huge.pgm
  # Plain netpbm headers claiming far more than their text: a digit a
  # pixel (P1) or a sample (P2, P3) is the least a picture takes.
  printf 'P1 4000056 40000 400' >plain1.pbm
  printf 'P1\n40000 40000\n0101010101010101010101010101010101010101010' >plain2.pbm
  printf 'P2 40000 40000 255\n0 0 0' >plain3.pgm
  printf 'P2\n40000 40000\n65535\n1 2 3 4 5 6' >plain4.pgm
  printf 'P3\n40000 40000\n255\n1 2 3 4 5 6 7 8 9' >plain5.ppm
  printf 'P2 3 2 9 1 2 3 4 5 ' >plain6.pgm   # one sample short
  "$QUARL" convert s.img s.png
  head -c 200 s.png >cut.png
  local rows=(
    "cut10.img|out.png|quarl: cut10.img: the file ends inside the header (10 of 18 bytes)"
    "cut16.img|out.png|quarl: cut16.img: the file ends inside the header (16 of 18 bytes)"
    "cut1.img|out.png|quarl: cut1.img: the file ends inside the header (1 of 16 bytes)"
    "empty.img|out.png|quarl: empty.img: the file is empty"
    "ximg.img|out.png|quarl: ximg.img: an XIMG palette in the colour model 1 (CMY), which is not read (only RGB, 0)"
    "big24.img|out.png|quarl: big24.img: cannot import: the file is cut short, after 0 of 65535 rows"
    "big24.img|out.img|quarl: big24.img: cannot import: the file is cut short, after 0 of 65535 rows"
    "big8.img|out.img|quarl: big8.img: cannot import: the file is cut short, after 0 of 65535 rows"
    "huge.png|out.img|quarl: huge.png: the file ends early: it is too short to hold 40000 x 40000 pixels"
    "huge.png|out.ppm|quarl: huge.png: the file ends early"
    "cut.png|out.img|quarl: cut.png: the file ends early"
    "huge.pgm|out.img|quarl: huge.pgm: the file ends early"
    "huge.pgm|out.png|quarl: huge.pgm: the file ends early"
    "plain1.pbm|out.img|quarl: plain1.pbm: the file ends early: it is too short to hold 4000056 x 40000 pixels (its text of 3 bytes holds at most 0 rows)"
    "plain1.pbm|out.png|quarl: plain1.pbm: the file ends early: it is too short to hold 4000056 x 40000 pixels"
    "plain2.pbm|out.img|quarl: plain2.pbm: the file ends early: it is too short to hold 40000 x 40000 pixels (its text of 43 bytes holds at most 0 rows)"
    "plain3.pgm|out.img|quarl: plain3.pgm: the file ends early: it is too short to hold 40000 x 40000 pixels (its text of 5 bytes holds at most 0 rows)"
    "plain4.pgm|out.pgm|quarl: plain4.pgm: the file ends early: it is too short to hold 40000 x 40000 pixels (its text of 11 bytes holds at most 0 rows)"
    "plain5.ppm|out.img|quarl: plain5.ppm: the file ends early: it is too short to hold 40000 x 40000 pixels (its text of 17 bytes holds at most 0 rows)"
    "plain6.pgm|out.img|quarl: plain6.pgm: the file ends early: it is too short to hold 3 x 2 pixels (its text of 10 bytes holds at most 1 row)"
  )
  # Without sanitizers (whose shadow memory needs a large address space),
  # each run also gets an address space limit: a giant allocation fails at
  # once instead of being found in the resident size afterwards.
  local limit=unlimited
  sanitized || limit=1000000
  local row in out text
  for row in "${rows[@]}"; do
    IFS='|' read -r in out text <<<"$row"
    local status=0
    (ulimit -v "$limit"; exec /usr/bin/time -f %M -o rss.txt "$QUARL" convert "$in" "$out") 2>err.txt || status=$?
    [ "$status" -eq 1 ] || { cat err.txt >&2; fail "$in -> $out exited with $status"; }
    expect_in err.txt "$text"
    expect_lines 1 err.txt
    [ "$(tail -n 1 rss.txt)" -lt 200000 ] || fail "$in -> $out took $(tail -n 1 rss.txt) kB"
    [ ! -e "$out" ] || fail "$in left $out"
    cat "$in" | "$QUARL" convert - "$out" 2>err.txt && fail "$in from a pipe was converted"
    expect_in err.txt "${text#quarl: $in}"
  done
  "$QUARL" info ximg.img 2>err.txt >/dev/null && fail "info accepted an XIMG file in CMY"
  expect_in err.txt "an XIMG palette in the colour model 1 (CMY)"
  # A file size limit: the write fails with the system's words, nothing is left.
  "$QUARL" draw page big.img --size 3000,3000
  local status=0
  (ulimit -f 8; "$QUARL" convert big.img big.png) 2>err.txt || status=$?
  [ "$status" -eq 1 ] || fail "a file size limit exited with $status"
  expect_in err.txt "quarl: big.img: cannot write big.png: File too large"
  [ ! -e big.png ] || fail "a failed write left big.png"
  no_leftovers .
}

# The progress bar on a 40-column terminal stays inside it; on a dumb
# terminal it is one growing line without escape codes; off a terminal
# there is none.
case_progress() {
  "$QUARL" draw page big.img --size 12000,12000
  script -qec "stty cols 40; '$QUARL' convert big.img a.ppm --depth 24" /dev/null >tty.txt </dev/null
  tr '\r' '\n' <tty.txt | sed 's/\x1b\[K//g' | awk 'length($0) > 39 { bad = 1 } END { exit bad }' ||
    fail "the bar is wider than 39 columns: $(tr '\r' '\n' <tty.txt | awk '{ print length($0) }' | sort -n | tail -1)"
  grep -q '%' tty.txt || { echo "the conversion ended before the bar showed"; exit 77; }
  TERM=dumb script -qec "'$QUARL' convert big.img b.ppm --depth 24" /dev/null >dumb.txt </dev/null
  ! grep -q $'\x1b' dumb.txt || fail "escape codes on a dumb terminal"
  [ "$(tr -cd '\r' <dumb.txt | wc -c)" -le 1 ] || fail "the dumb terminal's line was redrawn"
  "$QUARL" convert big.img c.ppm --depth 24 2>err.txt
  [ ! -s err.txt ] || fail "progress off a terminal"
}

# Many files: -j workers, a line per failed file, exit 1 if any failed,
# the same files as one at a time.
case_jobs() {
  mkdir one many
  for p in text page grey rgb standard; do "$QUARL" draw "$p" "$p.img" --size 300,200; done
  printf 'junk' >bad.png
  head -c 10 grey.img >cut.img
  local inputs=(text.img page.img bad.png grey.img cut.img rgb.img standard.img)
  expect_status 1 "$QUARL" convert "${inputs[@]}" --to png -o one -j1
  sort err.txt >one.txt
  expect_status 1 "$QUARL" convert -qj4 "${inputs[@]}" --to png -o many
  sort err.txt >many.txt
  cmp one.txt many.txt || fail "the messages differ between -j1 and -j4"
  expect_lines 2 many.txt
  expect_in many.txt "quarl: bad.png: not a PNG file"
  expect_in many.txt "quarl: cut.img: the file ends inside the header"
  for p in text page grey rgb standard; do cmp "one/$p.png" "many/$p.png" || fail "$p.png differs"; done
  [ "$(ls many | wc -l)" -eq 5 ] || fail "failed inputs left files"
  # Two inputs with one target: the second is refused, as one at a time.
  "$QUARL" draw text text.png
  expect_status 1 "$QUARL" convert text.png text.img grey.img --to pnm -o many -j3
  expect_in err.txt "was already written from another input"
  expect_lines 1 err.txt
  no_leftovers one && no_leftovers many
  # A worker ended by a signal the program did not get: the line names
  # the file it was converting, which is not written; the others are.
  "$QUARL" draw page big1.img --size 8000,8000
  cp big1.img big2.img
  local signal want
  for row in "KILL killed by signal 9 (Killed)" "TERM cancelled by signal 15 (Terminated)"; do
    read -r signal want <<<"$row"
    rm -rf killed && mkdir killed
    "$QUARL" convert -q big1.img big2.img --to pnm --depth 24 -o killed -j2 2>err.txt &
    local pid=$! kid="" i
    for i in $(seq 500); do
      kid=$(pgrep -P "$pid" | head -1) && [ -n "$kid" ] && break
      sleep 0.01
    done
    [ -n "$kid" ] || fail "no worker started"
    kill -"$signal" "$kid"
    local status=0
    wait "$pid" || status=$?
    [ "$status" -eq 1 ] || { cat err.txt >&2; fail "a worker ended by SIG$signal: exit $status"; }
    expect_lines 1 err.txt
    local named=$(sed -E 's/^quarl: (big[12])\.img:.*/\1/' err.txt) other=big1
    grep -qxF "quarl: $named.img: not converted: its worker was $want" err.txt ||
      { cat err.txt >&2; fail "the line for a worker ended by SIG$signal"; }
    [ "$named" = big2 ] || other=big2
    [ ! -e "killed/$named.ppm" ] || fail "the file of the ended worker was written"
    [ -s "killed/$other.ppm" ] || fail "the other file was not written"
    no_leftovers killed
  done
}

# Files that are no IMG, PNG or netpbm file: each is called what its first
# bytes say, by convert (from a file and from a pipe) and by info (text and
# --json), exit 1, one line, no output; only a file with the XIMG marker is
# called XIMG, and nothing IMG-like is said of the others.
case_not_img() {
  printf '\377\330\377\340\0\20JFIF\0\1\1\0\0\1\0\1\0\0' >photo.jpg
  printf 'GIF89a\1\0\1\0\200\0\0\377\377\377\0\0\0!' >anim.gif
  printf 'GIF87a\1\0\1\0\200\0\0' >old.gif
  printf 'BM\106\0\0\0\0\0\0\0\66\0\0\0\50\0\0\0' >pic.bmp
  printf 'II*\0\10\0\0\0\0\0\0\0' >scan.tif
  printf 'MM\0*\0\0\0\10\0\0\0\0' >mac.tif
  printf 'RIFF\44\0\0\0WEBPVP8 \30\0\0\0' >pic.webp
  printf '%%PDF-1.4\n%%\342\343\317\323\n' >doc.pdf
  printf 'PK\3\4\24\0\0\0\10\0' >pics.zip
  echo 'a compressed picture' | gzip >pic.img.gz
  printf 'These are notes, not a picture.\n' >notes.txt
  printf 'Gr\303\274\303\237e aus K\303\266ln\n' >utf8.txt
  printf 'BMW\n' >bmw.txt
  { printf 'SIMPLE  =                    T / a FITS header, text for 2880 bytes'; head -c 100 /dev/zero; } >sky.fits
  cp notes.txt notes.img
  cp notes.txt notes.png
  cp pics.zip pics.pgm
  # IMG-like or not: an XIMG of a plane count no variant has, two bytes of
  # nothing in particular, a header version no writer uses. (Longer
  # headers and versions 0, 2 and 3 are read: tests/tools/variants.sh.)
  { printf '\0\1\0\13\0\14\0\1\0\125\0\125\0\10\0\10XIMG\0\0'; head -c 64 /dev/zero; } >ximg.img
  printf '\377\376' >two.bin
  printf '\0\7\0\10\0\1\0\1\0\125\0\125\0\10\0\1\0\0' >version7.img
  local not_read="; quarl reads IMG, PNG, netpbm, JPEG, GIF, BMP, TIFF and WebP" bad="(ErrBadFormat 26486)"
  # file | what convert says | what info and a pipe say (empty: the same)
  local rows=(
    "doc.pdf|a PDF file$not_read|"
    "pics.zip|a ZIP archive$not_read|"
    "pic.img.gz|a gzip-compressed file$not_read|"
    "notes.txt|a text file$not_read|"
    "utf8.txt|a text file$not_read|"
    "bmw.txt|a text file$not_read|"
    "sky.fits|a FITS file$not_read|"
    "notes.img|a text file$not_read|"
    "notes.png|not a PNG file but a text file$not_read|a text file$not_read"
    "pics.pgm|not a netpbm file but a ZIP archive$not_read|a ZIP archive$not_read"
    "ximg.img|an XIMG file of 12 planes, which is not read (1 to 8, 16, 24 or 32)|"
    "two.bin|cannot open as IMG: not a GEM IMG file the filter accepts (header or plane count) $bad|"
    "version7.img|cannot open as IMG: not a GEM IMG file the filter accepts (header or plane count) $bad|"
  )
  local row file said other
  for row in "${rows[@]}"; do
    IFS='|' read -r file said other <<<"$row"
    other=${other:-$said}
    expect_status 1 "$QUARL" convert "$file" out.png
    [ "$(cat err.txt)" = "quarl: $file: $said" ] || fail "convert $file said: $(cat err.txt)"
    [ ! -e out.png ] || fail "$file left out.png"
    expect_status 1 bash -c "cat '$file' | '$QUARL' convert - out.img"
    [ "$(cat err.txt)" = "quarl: standard input: $other" ] || fail "$file from a pipe: $(cat err.txt)"
    expect_status 1 "$QUARL" info "$file"
    [ "$(cat err.txt)" = "quarl: $file: $other" ] || fail "info $file said: $(cat err.txt)"
    [ ! -s out.txt ] || fail "info $file printed a description"
    expect_status 1 "$QUARL" info --json "$file"
    expect_in out.txt "\"message\": \"${other%%: not a GEM IMG file*}\""
    case "$said" in *GEM*) ;; *) ! grep -q 'GEM\|IMG header\|header words' err.txt || fail "$file: IMG words for a file that is none";; esac
  done
  # The picture formats convert reads, cut in their headers: the reader's
  # own line, from a file and from a pipe; info names what it describes.
  local cut=(
    "photo.jpg|cannot read the JPEG: JPEG datastream contains no image"
    "anim.gif|the file ends early"
    "old.gif|the file ends early"
    "pic.bmp|the file ends early"
    "scan.tif|cannot read the TIFF: "
    "mac.tif|cannot read the TIFF: "
    "pic.webp|the file ends early: it is shorter than its RIFF header says"
  )
  for row in "${cut[@]}"; do
    IFS='|' read -r file said <<<"$row"
    expect_status 1 "$QUARL" convert "$file" out.png
    expect_lines 1 err.txt
    expect_in err.txt "quarl: $file: $said"
    [ ! -e out.png ] || fail "$file left out.png"
    expect_status 1 bash -c "cat '$file' | '$QUARL' convert - out.img"
    expect_in err.txt "quarl: standard input: $said"
    expect_status 1 "$QUARL" info "$file"
    expect_in err.txt "quarl: $file: $said"
  done
  # Read as IMG all the same: the filter refuses, and the file is named.
  "$QUARL" draw text t.png
  run_table \
    "1|quarl: photo.jpg: a JPEG file, not IMG: not a GEM IMG file the filter accepts|\$Q convert --from img photo.jpg x.png" \
    "1|quarl: t.png: a PNG file, not IMG: not a GEM IMG file the filter accepts|\$Q convert --from img t.png x.ppm" \
    "1|quarl: notes.txt: a text file, not IMG: not a GEM IMG file the filter accepts|\$Q convert --from img notes.txt x.ppm"
  # Several inputs: each failed file its line, the others converted.
  "$QUARL" draw grey g.pgm
  expect_status 1 "$QUARL" convert photo.jpg g.pgm notes.txt --to img -o . -j1
  expect_lines 2 err.txt
  expect_in err.txt "quarl: photo.jpg: cannot read the JPEG"
  expect_in err.txt "quarl: notes.txt: a text file$not_read"
  [ -s g.img ] && [ ! -e photo.img.img ] || fail "the batch did not convert g.pgm alone"
  no_leftovers .
}

run_case "$1"
