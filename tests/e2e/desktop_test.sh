#!/usr/bin/env bash
# Desktop end-to-end test: runs the built program on a real X display (Xvfb) with a window manager
# (openbox, for the close box) and a system-tray host (trayer), against two address-echo pages that
# nginx serves on loopback port 80, and checks what a person sees and what lands in the files. The
# program starts on a desktop without a tray: About must stay with the main window when minimised,
# and "Hide To Tray" must minimise the window, which the window list brings back. Then the tray host
# starts, and the window goes to the tray and back; hidden there once more, the tray host quits, and
# the window must come back by itself. After the first check the main site is replaced by one that
# accepts connections and never answers: the program must give up on it at its 10-second deadline,
# ask the alternative site, and still close.
#
#   desktop_test.sh <path-to-built-pellwick> <path-to-built-silent_site> <artifact-dir>
#
# Every process is started here and ended by the EXIT trap, on every path. Waits poll for a
# condition up to a deadline; nothing is asserted against the wall clock.
# Functions are called through wait_for, and bash -c scripts expand their own arguments.
# shellcheck disable=SC2317,SC2016
set -uo pipefail

readonly WINDOW_NAME='Pellwick By Oxterby'
readonly CLIENT_WIDTH=423 CLIENT_HEIGHT=363
# Centre of "Hide To Tray" (x 160..272, y 328..353 of the client area).
readonly HIDE_BUTTON_X=216 HIDE_BUTTON_Y=340
# Centre of "About" (x 332..412, y 328..353), and of About's "Close" (x 312..387, y 296..321 of its own).
readonly ABOUT_BUTTON_X=372 ABOUT_BUTTON_Y=340 ABOUT_CLOSE_X=349 ABOUT_CLOSE_Y=308
# The address box (x 8, y 24, 128 x 23), whose pixels must change once an address is shown.
readonly ADDRESS_BOX_GEOMETRY='128x23+8+24'
readonly MAIN_ADDRESS=127.0.0.1 ALT_ADDRESS=127.0.0.2
# Checks come on tick R+2 and then every R+1 ticks (R = 10): about 12 s, then 11 s apart; with the
# silent main site each check also waits out the fetch's 10-second deadline, and so may anything the
# window is asked while a check runs. The deadlines leave room for a slow machine; the overall limit
# keeps a failing run, cleanup included, inside ctest's 240 s, so the EXIT trap always gets to end
# what was started.
readonly FETCH_DEADLINE=10
readonly FIRST_CHECK_WAIT=30 SLOW_CHECK_WAIT=$((25 + FETCH_DEADLINE)) UI_WAIT=10
readonly BUSY_UI_WAIT=$((UI_WAIT + 2 * FETCH_DEADLINE)) OVERALL_LIMIT=200

if [[ $# -ne 3 ]]; then
  echo "usage: $0 <path-to-built-pellwick> <path-to-built-silent_site> <artifact-dir>" >&2
  exit 2
fi
program=$(readlink -f "$1")
silent_site=$(readlink -f "$2")
artifacts=$3
script_dir=$(cd "$(dirname "$0")" && pwd)
started_at=$SECONDS

say() { printf '[e2e %3ds] %s\n' "$((SECONDS - started_at))" "$*"; }

work=""
run_dir=""
pellwick_pid="" xvfb_pid="" openbox_pid="" trayer_pid="" main_nginx_pid="" alt_nginx_pid="" silent_pid=""

log_file() { echo "$run_dir/MyIPsLog.txt"; }

show_evidence() {
  [[ -n "$run_dir" ]] || return 0
  echo "----- MyIPsLog.txt -----"
  cat "$(log_file)" 2>/dev/null || echo "(no log file)"
  echo "----- PellwickSettings.ini -----"
  cat "$run_dir/PellwickSettings.ini" 2>/dev/null || echo "(no settings file)"
  echo "----- program stderr ($artifacts/pellwick-stderr.txt) -----"
  tail -n 40 "$artifacts/pellwick-stderr.txt" 2>/dev/null || true
  for site in main alt; do
    if [[ -s "$work/nginx-$site/error.log" ]]; then
      echo "----- nginx ($site) error.log -----"
      tail -n 10 "$work/nginx-$site/error.log"
    fi
  done
  echo "------------------------"
}

fail() {
  say "FAIL: $*"
  if [[ -n "${DISPLAY:-}" && -n "$xvfb_pid" ]]; then
    timeout 10 import -window root "$artifacts/failure-screen.png" 2>/dev/null &&
      say "screen at failure: $artifacts/failure-screen.png"
  fi
  show_evidence
  exit 1
}

stop_process() {  # pid, name
  local pid=$1 name=$2
  [[ -n "$pid" ]] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null
    local waited=0
    while kill -0 "$pid" 2>/dev/null && ((waited < 50)); do sleep 0.1; ((waited++)); done
    if kill -0 "$pid" 2>/dev/null; then
      echo "[e2e] $name (pid $pid) ignored TERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null
    fi
  fi
  wait "$pid" 2>/dev/null
  return 0
}

cleanup() {
  local status=$?
  trap - EXIT
  stop_process "$pellwick_pid" pellwick
  stop_process "$trayer_pid" trayer
  stop_process "$openbox_pid" openbox
  stop_process "$main_nginx_pid" "nginx (main site)"
  stop_process "$alt_nginx_pid" "nginx (alternative site)"
  stop_process "$silent_pid" "silent site"
  stop_process "$xvfb_pid" Xvfb
  if [[ -n "$run_dir" && -d "$run_dir" ]]; then
    cp -f "$(log_file)" "$artifacts/MyIPsLog.txt" 2>/dev/null
    cp -f "$run_dir/PellwickSettings.ini" "$artifacts/PellwickSettings.ini" 2>/dev/null
  fi
  [[ -n "$work" ]] && rm -rf "$work"
  if ((status == 0)); then say "PASS"; else say "end (status $status)"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT
trap 'say "terminated"; exit 143' TERM

# Polls a command until it succeeds; gives up at the deadline or at the test's overall limit.
wait_for() {  # seconds, description, command...
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  ((deadline > started_at + OVERALL_LIMIT)) && deadline=$((started_at + OVERALL_LIMIT))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      fail "timed out after ${limit}s waiting for: $what"
    fi
    if [[ -n "$pellwick_pid" ]] && ! kill -0 "$pellwick_pid" 2>/dev/null; then
      wait "$pellwick_pid"
      local code=$?
      pellwick_pid=""
      fail "the program ended (exit status $code) while waiting for: $what"
    fi
    sleep 0.2
  done
}

# ---------- preconditions ----------

if [[ $(id -u) -ne 0 ]]; then
  echo "desktop_test.sh: must run as root: nginx listens on port 80 of 127.0.0.1 and 127.0.0.2" >&2
  exit 1
fi
[[ -x "$program" ]] || { echo "desktop_test.sh: no executable program at '$1'" >&2; exit 1; }
[[ -x "$silent_site" ]] || { echo "desktop_test.sh: no executable silent site at '$2'" >&2; exit 1; }

missing=()
for tool in Xvfb:xvfb openbox:openbox trayer:trayer xdotool:xdotool xwininfo:x11-utils \
            xprop:x11-utils import:imagemagick compare:imagemagick identify:imagemagick nginx:nginx-light; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (Debian package ${tool#*:})")
done
if ((${#missing[@]})); then
  echo "desktop_test.sh: missing tools: ${missing[*]}; run scripts/install-deps" >&2
  exit 1
fi

mkdir -p "$artifacts"
artifacts=$(cd "$artifacts" && pwd)
rm -f "$artifacts"/{main-window.png,window-at-start.png,failure-screen.png,pellwick-stderr.txt,MyIPsLog.txt,PellwickSettings.ini}

work=$(mktemp -d /tmp/pellwick-e2e.XXXXXX)
run_dir=$work/app
mkdir -p "$run_dir" "$work/elsewhere" "$work/runtime" "$work/config" "$work/cache"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache

# ---------- the two address-echo sites ----------

http_get() {  # address -> the page body on stdout; fails when nothing answers
  local reply
  reply=$(timeout 5 bash -c '
    exec 3<>"/dev/tcp/$1/80" || exit 1
    printf "GET / HTTP/1.0\r\nHost: %s\r\n\r\n" "$1" >&3
    cat <&3' _ "$1" 2>/dev/null) || return 1
  printf '%s' "${reply#*$'\r\n\r\n'}"
}

port_closed() { ! timeout 5 bash -c 'exec 3<>"/dev/tcp/$1/80"' _ "$1" 2>/dev/null; }

start_site() {  # name, listen address, page
  local name=$1 address=$2 page=$3 dir=$work/nginx-$1
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<EOF
daemon off;
master_process on;
user root;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 64; }
http {
  access_log $dir/access.log;
  client_body_temp_path $dir/tmp-body;
  proxy_temp_path $dir/tmp-proxy;
  fastcgi_temp_path $dir/tmp-fastcgi;
  uwsgi_temp_path $dir/tmp-uwsgi;
  scgi_temp_path $dir/tmp-scgi;
  server {
    listen $address:80;
    default_type text/html;
    location / { return 200 '$page'; }
  }
}
EOF
  nginx -e "$dir/error.log" -c "$dir/nginx.conf" -p "$dir" >"$dir/stdout.log" 2>&1 &
  local pid=$!
  if [[ $name == main ]]; then main_nginx_pid=$pid; else alt_nginx_pid=$pid; fi
}

site_serves() {  # address, expected body
  [[ "$(http_get "$1")" == "$2" ]]
}

main_page="<html><head><title>Find My IP Address : \$remote_addr</title></head><body>address echo</body></html>"
main_expected="<html><head><title>Find My IP Address : $MAIN_ADDRESS</title></head><body>address echo</body></html>"
# The caller's address is 127.0.0.1 towards either site, so the alternative page echoes the address
# it was reached on: the fallback then shows as a different address and a log line of its own.
alt_page="<html><head><title>My ip address is \$server_addr The quick brown fox</title></head></html>"
alt_expected="<html><head><title>My ip address is $ALT_ADDRESS The quick brown fox</title></head></html>"

for address in $MAIN_ADDRESS $ALT_ADDRESS; do
  port_closed "$address" || fail "something already listens on $address:80; stop it first"
done
start_site main $MAIN_ADDRESS "$main_page"
start_site alt $ALT_ADDRESS "$alt_page"
wait_for "$UI_WAIT" "main site on $MAIN_ADDRESS:80 serving its page" site_serves $MAIN_ADDRESS "$main_expected"
wait_for "$UI_WAIT" "alternative site on $ALT_ADDRESS:80 serving its page" site_serves $ALT_ADDRESS "$alt_expected"
say "sites up: $MAIN_ADDRESS:80 (nginx pid $main_nginx_pid) and $ALT_ADDRESS:80 (nginx pid $alt_nginx_pid)"

stop_site() {  # name, address
  local pid
  if [[ $1 == main ]]; then pid=$main_nginx_pid; main_nginx_pid=""; else pid=$alt_nginx_pid; alt_nginx_pid=""; fi
  stop_process "$pid" "nginx ($1)"
  wait_for "$UI_WAIT" "$2:80 to refuse connections" port_closed "$2"
  say "stopped the $1 site ($2:80 now refuses connections)"
}

# Puts a site that accepts every connection and never answers where the stopped site stood.
start_silent_site() {  # address
  "$silent_site" "$1" 80 >"$work/silent-site.log" 2>&1 &
  silent_pid=$!
  wait_for "$UI_WAIT" "the silent site to accept connections on $1:80" port_open "$1"
  say "a site that never answers now listens on $1:80 (pid $silent_pid)"
}

port_open() { ! port_closed "$1"; }

# ---------- the display: Xvfb, window manager, tray host ----------

Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset 5>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
display_ready() { [[ -s "$work/display" ]] && grep -q '^[0-9][0-9]*$' "$work/display"; }
wait_for "$UI_WAIT" "Xvfb to report its display number" display_ready
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
say "Xvfb on display $DISPLAY (pid $xvfb_pid)"

# Our own openbox configuration, so the host's or the user's cannot change focus rules or the title
# bar; the close box must exist and send the close request. No unmodified binding on the "Frame"
# context: openbox would grab every click on the client for itself. No animation of minimising and
# restoring: a window must stand in its place once it is shown, ready for the next click.
cat >"$work/openbox-rc.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout><animateIconify>no</animateIconify></theme>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse>
    <dragThreshold>8</dragThreshold>
    <doubleClickTime>200</doubleClickTime>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
  </mouse>
</openbox_config>
EOF
openbox --config-file "$work/openbox-rc.xml" >"$work/openbox.log" 2>&1 &
openbox_pid=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for "$UI_WAIT" "openbox to manage the screen" wm_ready
say "openbox running (pid $openbox_pid)"

# The tray host starts once the program has shown what it does on a desktop without one.
start_tray_host() {
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
    --SetPartialStrut false --expand true --transparent false >"$work/trayer.log" 2>&1 &
  trayer_pid=$!
  wait_for "$UI_WAIT" "trayer's panel window" tray_ready
  say "trayer running (pid $trayer_pid)"
}
tray_ready() { [[ -n "$(xdotool search --name '^panel$' 2>/dev/null)" ]]; }

# ---------- helpers for what a person sees ----------

map_state() { xwininfo -id "$1" 2>/dev/null | awk '/Map State:/{print $3}'; }
window_viewable() { [[ "$(map_state "$1")" == IsViewable ]]; }
window_unmapped() { [[ "$(map_state "$1")" == IsUnMapped ]]; }
# Minimised: unmapped, and in the window list as iconic (ICCCM WM_STATE), not withdrawn.
window_iconic() { window_unmapped "$1" && xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }
window_shown() { window_viewable "$1" && xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Normal'; }
visible_window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }

client_geometry() {  # window -> "x y width height" of its client area on the screen
  xwininfo -id "$1" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4}
    /^  Width:/{w=$2} /^  Height:/{h=$2} END{print x, y, w, h}'
}

click_at_window() {  # window, x, y within its client area
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# The tray icon is the program's window that trayer has embedded: a window in trayer's tree that
# carries the program's process id.
tray_icon_window() {
  local ours panel id
  ours=$(xdotool search --pid "$pellwick_pid" 2>/dev/null) || return 1
  for panel in $(xdotool search --class trayer 2>/dev/null); do
    for id in $(xwininfo -id "$panel" -tree 2>/dev/null | awk '$1 ~ /^0x/ {print $1}'); do
      if grep -qx "$((id))" <<<"$ours" && window_viewable "$id"; then
        echo "$((id))"
        return 0
      fi
    done
  done
  return 1
}
tray_icon_present() { tray_icon_window >/dev/null; }
tray_icon_absent() { ! tray_icon_window >/dev/null; }

# Counts pixels of the disc's blue and of its red rim in an image list from ImageMagick's txt: form.
count_icon_colours() {
  awk '/srgb/ { line = $0; sub(/.*srgba?\(/, "", line); sub(/\).*/, "", line); split(line, c, ",");
                if (c[3] > 150 && c[1] < 80 && c[2] < 120) blue++;
                if (c[1] > 150 && c[2] < 80 && c[3] < 80) red++ }
       END { print blue + 0, red + 0 }'
}

# The close box is the rightmost button in the title bar that openbox draws above the client.
close_box_position() {  # window -> "x y" on the screen
  local cx cy cw frame
  read -r cx cy cw _ < <(client_geometry "$1")
  frame=$(xwininfo -id "$1" -tree | awk '/Parent window id:/{print $4}')
  xwininfo -id "$frame" -tree | awk -v cx="$cx" -v cy="$cy" -v cw="$cw" '
    $NF ~ /^\+-?[0-9]+\+-?[0-9]+$/ && $(NF-1) ~ /^[0-9]+x[0-9]+[+-]/ {
      split($(NF-1), size, /[x+-]/); w = size[1]; h = size[2]
      split($NF, at, "+"); ax = at[2]; ay = at[3]
      if (w >= 8 && w <= 32 && h >= 8 && h <= 32 && ay + h <= cy && ax > cx + cw / 2 && ax + w / 2 > best) {
        best = ax + w / 2; bx = int(ax + w / 2); by = int(ay + h / 2)
      }
    }
    END { if (best) print bx, by }'
}

press_close_box() {  # window
  local position
  position=$(close_box_position "$1")
  [[ -n "$position" ]] || fail "could not find the close box in the title bar of window $1"
  # shellcheck disable=SC2086
  xdotool mousemove $position click 1
}

# ---------- log lines ----------

readonly DATE_RE='Date: ([0-9]{4}) ([0-9]{2}) ([0-9]{2}) \[([A-Za-z]+) ([A-Za-z]+)\] Time: ([0-9]{2}):([0-9]{2}):([0-9]{2}) (AM|PM)'

log_line_count() { if [[ -f "$(log_file)" ]]; then wc -l <"$(log_file)"; else echo 0; fi; }
log_line() { sed -n "${1}p" "$(log_file)" 2>/dev/null; }
log_has_line() { (($(log_line_count) >= $1)); }

# Checks that line n of the log is the given status and address followed by a date-time text that
# is well formed, names the right month and weekday, and was written during this test.
expect_log_line() {  # n, "status address" (the part before " Date: "), description
  local n=$1 prefix=$2 what=$3 line
  line=$(log_line "$n")
  local re
  re="^$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$prefix") $DATE_RE\$"
  [[ "$line" =~ $re ]] ||
    fail "log line $n ($what): expected '$prefix Date: YYYY MM DD [Month Weekday] Time: hh:mm:ss AM|PM', got '$line'"
  local year=${BASH_REMATCH[1]} month=${BASH_REMATCH[2]} day=${BASH_REMATCH[3]}
  local month_name=${BASH_REMATCH[4]} weekday=${BASH_REMATCH[5]}
  local hour=${BASH_REMATCH[6]} minute=${BASH_REMATCH[7]} second=${BASH_REMATCH[8]} half=${BASH_REMATCH[9]}
  ((10#$hour >= 1 && 10#$hour <= 12)) || fail "log line $n: hour '$hour' is not on the 12-hour clock: '$line'"
  local hour24=$((10#$hour % 12))
  [[ $half == PM ]] && hour24=$((hour24 + 12))
  local when
  when=$(date -d "$year-$month-$day $hour24:$minute:$second" +%s 2>/dev/null) ||
    fail "log line $n: not a real date and time: '$line'"
  [[ $month_name == "$(LC_ALL=C date -d "$year-$month-$day" +%B)" && $weekday == "$(LC_ALL=C date -d "$year-$month-$day" +%A)" ]] ||
    fail "log line $n: '[$month_name $weekday]' does not match $year-$month-$day: '$line'"
  local now
  now=$(date +%s)
  ((when >= test_epoch - 2 && when <= now + 2)) ||
    fail "log line $n: time $(date -d "@$when") is not within this test's run (local time now $(date)): '$line'"
  say "log line $n ok: $line"
}

# ---------- the program ----------

cp "$program" "$run_dir/pellwick"
icon_source="$(dirname "$program")/icon.ico"
[[ -f "$icon_source" ]] || icon_source="$script_dir/../../assets/icon.ico"
cp "$icon_source" "$run_dir/icon.ico"
printf '%s\n' '[Settings]' 'RefreshEvery=10' 'AutoLog=-1' 'LogFilename=MyIPsLog.txt' \
  "www1=$MAIN_ADDRESS" 'startparse1=#<title>Find My IP Address : #' 'endparse1=#</title>#' \
  "www2=$ALT_ADDRESS" 'startparse2=#<title>My ip address is #' 'endparse2=# The quick#' \
  >"$run_dir/PellwickSettings.ini"

test_epoch=$(date +%s)
# Started from another directory: the program must keep its files beside its executable.
(cd "$work/elsewhere" && exec env QT_QPA_PLATFORM=xcb "$run_dir/pellwick") \
  >"$artifacts/pellwick-stderr.txt" 2>&1 &
pellwick_pid=$!
say "started $run_dir/pellwick (pid $pellwick_pid), refresh 10 s, automatic logging on"

# 1. The window and the start-up line.
window=""
find_main_window() { window=$(visible_window_named "^$WINDOW_NAME\$"); [[ -n "$window" ]]; }
wait_for 20 "a visible window named '$WINDOW_NAME'" find_main_window
say "window '$WINDOW_NAME' is up (id $window)"
read -r _ _ width height < <(client_geometry "$window")
[[ "$width $height" == "$CLIENT_WIDTH $CLIENT_HEIGHT" ]] ||
  fail "client area of the main window: expected ${CLIENT_WIDTH}x$CLIENT_HEIGHT, got ${width}x$height"

read -r icon_width icon_height icon_blue icon_red < <(
  xprop -id "$window" -f _NET_WM_ICON 32c _NET_WM_ICON | tr -d ' ' | cut -d= -f2 | tr ',' '\n' |
    awk 'NR == 1 {w = $1} NR == 2 {h = $1}
         NR > 2 && NR <= 2 + w * h { v = $1 + 0; r = int(v / 65536) % 256; g = int(v / 256) % 256; b = v % 256;
                                     if (b > 150 && r < 80 && g < 120) blue++; if (r > 150 && g < 80 && b < 80) red++ }
         END { print w + 0, h + 0, blue + 0, red + 0 }')
[[ $icon_width == 48 && $icon_height == 48 && $icon_blue -gt 300 && $icon_red -gt 100 ]] ||
  fail "window icon: expected the 48x48 blue disc with a red rim, got ${icon_width}x$icon_height with $icon_blue blue and $icon_red red pixels"
say "window icon is the 48x48 blue disc with a red rim"

wait_for "$UI_WAIT" "the start-up line in MyIPsLog.txt" log_has_line 1
expect_log_line 1 "Pellwick Started " "start-up"

# A window can be mapped before it is painted: take the picture of the empty address box once the
# window shows more than a blank surface and the box looks the same in two shots in a row (the rest
# of the window moves: the progress bar advances every second).
window_painted() {
  timeout 10 import -window "$window" "$work/shot.png" 2>/dev/null || return 1
  local colours stable=1
  colours=$(identify -format '%k' "$work/shot.png" 2>/dev/null) || return 1
  [[ -f "$work/previous-shot.png" ]] &&
    [[ "$(compare -metric AE -extract "$ADDRESS_BOX_GEOMETRY" "$work/previous-shot.png" "$work/shot.png" null: 2>&1)" == 0 ]] &&
    stable=0
  mv "$work/shot.png" "$work/previous-shot.png"
  ((stable == 0 && colours > 10))
}
wait_for "$UI_WAIT" "the main window to be painted" window_painted
mv "$work/previous-shot.png" "$artifacts/window-at-start.png"

# 2. About: a modal child of the main window that asks for its close box only. Openbox offers to
# minimise it all the same; then the main window, which takes no input while About is open, must
# not stay on screen alone, and both come back together.
about=""
find_about() { about=$(visible_window_named '^About$'); [[ -n "$about" ]]; }
no_about() { [[ -z "$(visible_window_named '^About$')" ]]; }
both_iconic() { window_iconic "$window" && window_iconic "$about"; }
both_shown() { window_shown "$window" && window_shown "$about"; }
click_at_window "$window" $ABOUT_BUTTON_X $ABOUT_BUTTON_Y
wait_for "$UI_WAIT" "the About window after a click on 'About'" find_about
transient_for=$(xprop -id "$about" WM_TRANSIENT_FOR | awk '/window id #/{print $NF}')
[[ -n "$transient_for" && $((transient_for)) -eq $window ]] ||
  fail "About must be transient for the main window ($(printf '0x%x' "$window")); its WM_TRANSIENT_FOR is '${transient_for:-none}'"
# _MOTIF_WM_HINTS: flags (1 functions given, 2 decorations given), functions (1 all, 8 minimise,
# 16 maximise, 32 close), decorations (1 all, 16 system menu, 32 minimise, 64 maximise).
read -r motif_flags motif_functions motif_decorations < <(
  xprop -id "$about" _MOTIF_WM_HINTS | awk -F' = ' '{gsub(/,/, ""); split($2, v, " "); print v[1], v[2], v[3]}')
(((motif_flags & 3) == 3 && (motif_functions & 57) == 32 && (motif_decorations & 113) == 16)) ||
  fail "About must ask for the system menu and the close box only; its $(xprop -id "$about" _MOTIF_WM_HINTS)"
allowed=$(xprop -id "$about" _NET_WM_ALLOWED_ACTIONS)
[[ "$allowed" != *MAXIMIZE* && "$allowed" != *FULLSCREEN* ]] ||
  fail "the window manager offers to maximise About: $allowed"
say "About (window $about) is transient for the main window and asks for no minimise or maximise box"

xdotool windowminimize "$about"
wait_for "$UI_WAIT" "About and the main window both minimised after a minimise request to About" both_iconic
say "minimising About took the main window along"
xdotool windowactivate "$window" 2>/dev/null
wait_for "$UI_WAIT" "About and the main window both back after activating the main window" both_shown
click_at_window "$about" $ABOUT_CLOSE_X $ABOUT_CLOSE_Y
wait_for "$UI_WAIT" "About to close after its 'Close' button" no_about
wait_for "$UI_WAIT" "the main window to stay shown once About has closed" window_shown "$window"
say "both came back together; About closed by its 'Close' button"

# 3. No tray yet: "Hide To Tray" minimises the window, and the window list brings it back.
nothing_of_ours_on_screen() { [[ -z "$(xdotool search --onlyvisible --pid "$pellwick_pid" 2>/dev/null)" ]]; }
click_at_window "$window" $HIDE_BUTTON_X $HIDE_BUTTON_Y
wait_for "$UI_WAIT" "the main window to be minimised after 'Hide To Tray' without a tray" window_iconic "$window"
nothing_of_ours_on_screen || fail "without a tray, nothing of the program's may be on screen but in the window list"
say "without a tray, 'Hide To Tray' minimised the window"
xdotool windowactivate "$window" 2>/dev/null
wait_for "$UI_WAIT" "the main window to come back when activated, as from a task bar" window_shown "$window"
say "the window is back from the window list"

start_tray_host

# 4. First check: the main site answers. Then it falls silent.
wait_for "$FIRST_CHECK_WAIT" "the first check's line (about 12 s after start)" log_has_line 2
expect_log_line 2 "Connection Started with WAN IP : $MAIN_ADDRESS" "first check, main site"
stop_site main $MAIN_ADDRESS
start_silent_site $MAIN_ADDRESS

address_shown() {
  timeout 10 import -window "$window" "$work/shot.png" 2>/dev/null || return 1
  local differing
  differing=$(compare -metric AE -extract "$ADDRESS_BOX_GEOMETRY" "$artifacts/window-at-start.png" "$work/shot.png" null: 2>&1)
  [[ "$differing" =~ ^[0-9]+$ ]] && ((differing > 20))
}
wait_for "$UI_WAIT" "the address box to show the address (its pixels to change from the empty box)" address_shown
cp "$work/shot.png" "$artifacts/main-window.png"
say "screenshot with the address shown: $artifacts/main-window.png"

# 5. Hide to the tray; the next check must still run while hidden and ask the alternative site.
click_at_window "$window" $HIDE_BUTTON_X $HIDE_BUTTON_Y
wait_for "$BUSY_UI_WAIT" "the main window to be hidden after 'Hide To Tray'" window_unmapped "$window"
say "main window hidden"
wait_for "$BUSY_UI_WAIT" "the program's tray icon embedded in trayer" tray_icon_present
tray_icon=$(tray_icon_window)
read -r tray_blue tray_red < <(timeout 10 import -window "$tray_icon" txt:- | count_icon_colours)
((tray_blue > 50 && tray_red > 20)) ||
  fail "tray icon: expected the picture of icon.ico (blue disc, red rim), found $tray_blue blue and $tray_red red pixels"
say "tray icon shown (window $tray_icon) with the picture of icon.ico"

wait_for "$SLOW_CHECK_WAIT" "the next check's line, from the alternative site once the silent main site's deadline has passed" \
  log_has_line 3
expect_log_line 3 "Connection Started with WAN IP : $ALT_ADDRESS" "second check, main site silent"

tray_icon=$(tray_icon_window) || fail "the tray icon went away while the window was hidden"
read -r tw th < <(xwininfo -id "$tray_icon" | awk '/^  Width:/{w=$2} /^  Height:/{h=$2} END{print w, h}')
click_at_window "$tray_icon" $((tw / 2)) $((th / 2))
wait_for "$BUSY_UI_WAIT" "the main window to come back after a click on the tray icon" window_viewable "$window"
wait_for "$BUSY_UI_WAIT" "the tray icon to go away once the window is back" tray_icon_absent
say "window back from the tray; tray icon gone"

# Hidden to the tray once more, the tray host quits: the window must come back by itself, where it
# was, and be all of the program's that is on screen.
only_the_window_of_ours_on_screen() { [[ "$(xdotool search --onlyvisible --pid "$pellwick_pid" 2>/dev/null)" == "$window" ]]; }
place_before=$(client_geometry "$window")
click_at_window "$window" $HIDE_BUTTON_X $HIDE_BUTTON_Y
wait_for "$BUSY_UI_WAIT" "the main window to be hidden after 'Hide To Tray' once more" window_unmapped "$window"
wait_for "$BUSY_UI_WAIT" "the program's tray icon embedded in trayer once more" tray_icon_present
say "hidden to the tray once more; ending the tray host"
stop_process "$trayer_pid" trayer
trayer_pid=""
wait_for "$BUSY_UI_WAIT" "the main window to come back by itself once the tray host has gone" window_shown "$window"
wait_for "$UI_WAIT" "nothing of the program's on screen but the main window" only_the_window_of_ours_on_screen
place_after=$(client_geometry "$window")
[[ "$place_after" == "$place_before" ]] ||
  fail "the window came back elsewhere: client area 'x y width height' was '$place_before', is '$place_after'"
say "the tray host has gone and the window came back by itself, where it was"

# The main site still silent, the alternative one down.
stop_site alt $ALT_ADDRESS
wait_for "$SLOW_CHECK_WAIT" "the next check's line with the main site silent and the alternative one down" log_has_line 4
expect_log_line 4 "Disconnection Started Disconnected" "third check, no site answers"

# 6. The close box asks; No keeps the program running and writes nothing. A check against the silent
# site may be running when the close box is pressed: the question then comes once its deadline is over.
exit_dialog=""
find_exit_dialog() { exit_dialog=$(visible_window_named '^Exit$'); [[ -n "$exit_dialog" ]]; }
no_exit_dialog() { [[ -z "$(visible_window_named '^Exit$')" ]]; }
window_is_active() { [[ "$(xdotool getactivewindow 2>/dev/null)" == "$1" ]]; }

settings_stamp() { stat -c '%i %Y %s' "$run_dir/PellwickSettings.ini"; }
settings_before=$(settings_stamp)
press_close_box "$window"
wait_for "$BUSY_UI_WAIT" "the question window 'Exit' after the close box" find_exit_dialog
wait_for "$UI_WAIT" "the question window to have the focus" window_is_active "$exit_dialog"
say "question 'Exit' shown; answering No (Escape)"
xdotool key Escape
wait_for "$BUSY_UI_WAIT" "the question window to close after No" no_exit_dialog
# Whatever No might wrongly do happens right after the question closes; watch for a moment.
for _ in 1 2 3 4 5; do
  window_viewable "$window" || fail "the main window is gone after answering No"
  kill -0 "$pellwick_pid" 2>/dev/null || fail "the program ended after answering No"
  [[ $(log_line_count) -eq 4 ]] || fail "answering No must write no log line; the log now has $(log_line_count) lines"
  [[ "$(settings_stamp)" == "$settings_before" ]] || fail "answering No must not write PellwickSettings.ini"
  sleep 0.2
done
say "No kept the program running and wrote nothing"

# Yes (the default button, so Return) ends the program.
press_close_box "$window"
wait_for "$BUSY_UI_WAIT" "the question window 'Exit' after the second close request" find_exit_dialog
wait_for "$UI_WAIT" "the question window to have the focus" window_is_active "$exit_dialog"
say "question 'Exit' shown again; answering Yes (Return, the default button)"
xdotool key Return

program_ended() { ! kill -0 "$pellwick_pid" 2>/dev/null; }
deadline=$((SECONDS + BUSY_UI_WAIT))
until program_ended; do
  ((SECONDS < deadline)) || fail "the program did not end within ${BUSY_UI_WAIT}s after Yes"
  sleep 0.2
done
wait "$pellwick_pid"
exit_status=$?
pellwick_pid=""
[[ $exit_status -eq 0 ]] || fail "the program ended with exit status $exit_status, expected 0"
say "program ended with exit status 0"

lines=$(log_line_count)
[[ $lines -eq 5 ]] || fail "the log should end with exactly 5 lines (start, 3 checks, stop); it has $lines"
expect_log_line 5 "Pellwick Stopped " "confirmed exit"

expected_settings=$(printf '%s\n' '[Settings]' 'RefreshEvery=10' 'AutoLog=-1' 'LogFilename=MyIPsLog.txt' \
  "www1=$MAIN_ADDRESS" 'startparse1=#<title>Find My IP Address : #' 'endparse1=#</title>#' \
  "www2=$ALT_ADDRESS" 'startparse2=#<title>My ip address is #' 'endparse2=# The quick#'; echo x)
actual_settings=$(cat "$run_dir/PellwickSettings.ini"; echo x)
[[ "$actual_settings" == "$expected_settings" ]] || {
  diff <(printf '%s' "${expected_settings%x}") <(printf '%s' "${actual_settings%x}") | cat -A
  fail "PellwickSettings.ini after the exit is not the ten expected lines (diff above: < expected, > actual)"
}
say "PellwickSettings.ini holds the ten expected lines"

stray=$(ls -A "$work/elsewhere")
[[ -z "$stray" ]] || fail "the program wrote into its working directory instead of beside its executable: $stray"
for file in "$run_dir"/* "$run_dir"/.[!.]*; do
  [[ -e "$file" ]] || continue
  case ${file##*/} in
    pellwick | icon.ico | MyIPsLog.txt | PellwickSettings.ini) ;;
    *) fail "unexpected file left beside the executable: ${file##*/}" ;;
  esac
done

exit 0
