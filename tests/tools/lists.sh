# Many files: quarl convert --files-from (one name a line, or NUL-ended with
# -0, from a file or standard input) beside -j and -o, and GNU parallel over
# the converter, on this machine and over ssh to it, against -j N.
source "$(dirname "$0")/lib.sh"

# Inputs whose names a shell splits: a space, a newline, a leading dash.
make_inputs() {
  mkdir -p in/sub
  "$QUARL" draw text "in/a b.img" --size 40,20
  "$QUARL" draw grey "in/new"$'\n'"line.img" --size 30,20
  "$QUARL" draw rgb "in/sub/-c.img" --size 20,10
  "$QUARL" draw bands "in/sub/d.img" --size 20,10
}

# The outputs of a run in DIR: their names and bytes, one line each.
listing() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

case_files_from() {
  make_inputs
  # The outputs of the same files on the command line.
  expect_status 0 "$QUARL" convert in/*.img in/sub/*.img --to png -o want/ -j 1
  local how jobs
  for jobs in 1 3; do
    for how in nul nul-stdin lines lines-stdin; do
      rm -rf out
      case $how in
        nul) find in -name '*.img' -print0 >list; expect_status 0 "$QUARL" convert --files-from list -0 --to png -o out/ -j "$jobs" ;;
        nul-stdin) find in -name '*.img' -print0 | expect_status 0 "$QUARL" convert --files-from - --null --to png -o out -j "$jobs" ;;
        # The name with a newline in it cannot be in a list of lines: the
        # others, with empty lines between.
        lines) printf '%s\n\n' "in/a b.img" "in/sub/-c.img" "in/sub/d.img" >list
               expect_status 0 "$QUARL" convert --files-from=list --to png -o out/ -j "$jobs" ;;
        lines-stdin) printf '\n%s\n%s' "in/a b.img" "in/sub/-c.img" | expect_status 0 "$QUARL" convert "in/sub/d.img" --files-from - --to png -o out -j"$jobs" ;;
      esac
      [ ! -s err.txt ] || fail "$how -j $jobs said: $(cat err.txt)"
      case $how in
        nul*) [ "$(listing out)" = "$(listing want)" ] || fail "$how -j $jobs: $(listing out)" ;;
        *) [ "$(listing out)" = "$(listing want | grep -v line.png)" ] || fail "$how -j $jobs: $(listing out)" ;;
      esac
    done
  done
  # Beside each input, without -o.
  find in -name 'd.img' -print0 | expect_status 0 "$QUARL" convert --files-from - -0 --to pnm
  [ -s in/sub/d.ppm ] || fail "no in/sub/d.ppm"
  # An empty list converts nothing.
  expect_status 0 "$QUARL" convert --files-from /dev/null --to png -o empty/
  [ -z "$(ls -A empty 2>/dev/null)" ] || fail "an empty list wrote $(ls -A empty)"
}

case_files_from_errors() {
  make_inputs
  local line
  while IFS='|' read -r status args text; do
    # shellcheck disable=SC2086 # the arguments split into words
    expect_status "$status" "$QUARL" convert $args
    expect_in err.txt "$text"
    [ "$(wc -l <err.txt)" -le 2 ] || fail "$args: $(cat err.txt)"
  done <<'END'
1|--files-from missing.txt --to png|quarl: cannot read the list of files missing.txt: No such file or directory
1|--files-from in --to png|quarl: cannot read the list of files in: Is a directory
2|--files-from list.txt x.png|--files-from goes with --to
2|-0 --to png in/sub/d.img|-0 goes with --files-from
2|--files-from - --files-from - --to png|--files-from - (standard input) can be given once
END
  # A name in the list that is not there fails that file only.
  printf '%s\n' nothere.img "in/sub/d.img" >list
  expect_status 1 "$QUARL" convert --files-from list --to png -o out/
  expect_in err.txt "nothere.img"
  [ -s out/d.png ] || fail "the listed file after a missing one was not converted"
  # Standard input among the listed names is refused, as among inputs.
  printf '%s\n' - >list
  expect_status 2 "$QUARL" convert in/sub/d.img --files-from list --to png
  expect_in err.txt "goes with one OUT"
}

# GNU parallel, one converter a file, gives the files -j N gives.
case_parallel() {
  command -v parallel >/dev/null || { echo "SKIP: GNU parallel (package parallel) is not installed"; exit 77; }
  export HOME=$work/home
  mkdir -p "$HOME"
  make_inputs
  local n
  for n in 1 4; do
    rm -rf want out
    expect_status 0 "$QUARL" convert in/*.img in/sub/*.img --to png -o want/ -j "$n"
    find in -name '*.img' -print0 |
      expect_status 0 parallel --will-cite -0 --jobs "$n" "$QUARL" convert {} --to png -o out/
    [ "$(listing out)" = "$(listing want)" ] || fail "parallel -0 --jobs $n: $(listing out)"
    # Names as arguments (:::), where parallel splits one at a newline:
    # the others.
    rm -rf out
    expect_status 0 parallel --will-cite --jobs "$n" "$QUARL" convert {} --to png -o out/ ::: in/a*.img in/sub/*.img
    [ "$(listing out)" = "$(listing want | grep -v line.png)" ] || fail "parallel --jobs $n ::: $(listing out)"
  done
}

# The same over ssh to this machine: an sshd of the test's own on a free
# port of the loopback address, with a host key and a user key made here;
# each file sent, converted and its output brought back (--transferfile,
# --return), as for an archive spread over several machines.
case_parallel_ssh() {
  command -v parallel >/dev/null || { echo "SKIP: GNU parallel (package parallel) is not installed"; exit 77; }
  [ -x /usr/sbin/sshd ] || { echo "SKIP: no /usr/sbin/sshd (package openssh-server)"; exit 77; }
  command -v rsync >/dev/null || { echo "SKIP: no rsync, which parallel transfers files with"; exit 77; }
  export HOME=$work/home
  mkdir -p "$HOME" ssh remote
  chmod 700 ssh
  ssh-keygen -q -t ed25519 -N '' -f ssh/host_key
  ssh-keygen -q -t ed25519 -N '' -f ssh/id
  cp ssh/id.pub ssh/authorized_keys
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >ssh/sshd_config <<END
Port $port
ListenAddress 127.0.0.1
HostKey $work/ssh/host_key
AuthorizedKeysFile $work/ssh/authorized_keys
PidFile $work/ssh/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
END
  cat >ssh/config <<END
Host quarl-test
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/ssh/id
  IdentitiesOnly yes
  StrictHostKeyChecking no
  UserKnownHostsFile $work/ssh/known_hosts
  BatchMode yes
  ConnectTimeout 10
END
  # sshd wants its privilege separation folder (made by its service).
  [ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
  # Ended by its process id when the script ends, however it ends (a
  # global: the trap runs after this function's locals are gone).
  /usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" </dev/null >ssh/sshd.log 2>&1 &
  sshd_pid=$!
  trap 'kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null; rm -rf "$work"' EXIT
  local tries=0
  until ssh -F ssh/config quarl-test true 2>ssh/client.log; do
    tries=$((tries + 1))
    if [ "$tries" -ge 20 ] || ! kill -0 "$sshd_pid" 2>/dev/null; then
      echo "SKIP: sshd could not be started or reached on 127.0.0.1:$port: $(tail -n 2 ssh/sshd.log ssh/client.log | tr '\n' ' ')"
      exit 77
    fi
    sleep 0.25
  done
  make_inputs
  # Names parallel sends through the remote shell: no newline in them.
  rm -f in/new*
  expect_status 0 "$QUARL" convert in/*.img in/sub/*.img --to png -o want/ -j 2
  # parallel quotes the names it hands rsync for the remote shell, which
  # rsync since 3.2.4 protects itself as well: its old way of taking them.
  export RSYNC_OLD_ARGS=1
  (cd in && find . -name '*.img' -print0 |
    parallel --will-cite -0 --ssh "ssh -F $work/ssh/config" -S 2/quarl-test --workdir "$work/remote" \
      --transferfile {} --return {.}.png --cleanup "$QUARL" convert {} --to png) >out.txt 2>err.txt ||
    { cat err.txt >&2; fail "parallel over ssh failed"; }
  mkdir out
  (cd in && find . -name '*.png' -print0 | xargs -0 -I{} mv {} ../out/)
  [ "$(listing out)" = "$(listing want)" ] || fail "parallel over ssh: $(listing out)"
  # --cleanup: nothing left on the other side.
  [ ! -d remote ] || [ -z "$(find remote -type f)" ] || fail "left on the remote side: $(find remote -type f)"
}

"case_$1"
