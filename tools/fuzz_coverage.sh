#!/bin/sh
# Replays every fuzz target's seed corpus once in a coverage build and prints, per target,
# the lines covered in the source files the target is named for.
#   tools/fuzz_coverage.sh [target ...]      (default: every fuzz/fuzz_*.cpp)
# KIVO_COVERAGE_BUILD sets the build folder (default build/fuzzcov); KIVO_JOBS the build's -j;
# KIVO_COVERAGE_CORPUS=<dir> replays <dir>/<target>/ in place of fuzz/corpus/<target>/;
# KIVO_COVERAGE_NOBUILD=1 replays with the targets as they were last built.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${KIVO_COVERAGE_BUILD:-build/fuzzcov}
jobs=${KIVO_JOBS:-8}
corpus=${KIVO_COVERAGE_CORPUS:-fuzz/corpus}
cov="-fprofile-instr-generate -fcoverage-mapping"

if [ $# -gt 0 ]; then targets="$*"; else targets=$(ls fuzz/fuzz_*.cpp | sed 's|.*/||; s|\.cpp$||'); fi

if [ -z "${KIVO_COVERAGE_NOBUILD:-}" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
    -DCMAKE_C_FLAGS="$cov" -DCMAKE_CXX_FLAGS="$cov" -DCMAKE_EXE_LINKER_FLAGS="$cov" >/dev/null
  ninja -C "$build" -j "$jobs" --quiet $targets
fi

# The files each target is named for, as an extended regex over the source paths (those linked
# into it). A target not listed here is named for the files whose path holds its name's words
# in order.
files_for() {
  case "$1" in
    fuzz_app_response)     echo '^app/shell/download/' ;;
    fuzz_auth_challenge)   echo '^app/shell/auth/' ;;
    fuzz_be_callback)      echo '^engine/be/' ;;
    fuzz_be_dates)         echo '^engine/be/be_httpdate' ;;
    fuzz_bidi_reorder)     echo '^layout/bidi/' ;;
    fuzz_bmp|fuzz_gif|fuzz_jpeg|fuzz_png|fuzz_wbmp)
                           echo "^platform/graphics/.*($(echo "$1" | sed 's/^fuzz_//')|imag)" ;;
    fuzz_comm_events)      echo '^network/(communicator|comm)' ;;
    # The class table sits in the content processing of de_process.cpp.
    fuzz_content_class)    echo '^display/(content/de_(content_types|plaintext)|request/de_process[.])' ;;
    fuzz_dd)               echo '^engine/dl/' ;;
    fuzz_de_response)      echo '^display/request/' ;;
    fuzz_deaccess|fuzz_deescape) echo '^display/shared/de_utils' ;;
    fuzz_drm_message)      echo '^platform/shell/plat_drmstore' ;;
    fuzz_dialog_template)  echo '^platform/dialog/dialog[.]' ;;
    fuzz_gifanim)          echo '^porting/images/.*gif' ;;
    fuzz_http_digest)      echo '(^network/http/http_send|cutils_digest|^app/shell/auth/)' ;;
    fuzz_http_response)    echo '^network/http/' ;;
    fuzz_ico)              echo '^app/shell/shortcut/sc_ico' ;;
    fuzz_imgprobe)         echo '^porting/images/brw_imgprobe' ;;
    fuzz_kelbrin_mask)     echo '^install/kelbrin/' ;;
    fuzz_keyscript)        echo '^platform/dialog/keyscript' ;;
    fuzz_layout_driver)    echo '^layout/' ;;
    fuzz_listener_*)       echo '^listener/' ;;
    fuzz_markup)           echo '^common/xml/' ;;
    fuzz_mime_*)           echo '^network/mime/' ;;
    fuzz_page_keys)        echo '^(display/(render|nav|forms|focus|inline)/|porting/images/brw_|platform/graphics/img_)' ;;
    fuzz_refresh_content)  echo '^display/.*(refresh|script)' ;;
    fuzz_regfile)          echo '^platform/storage/plat_reg' ;;
    fuzz_reslibrary)       echo '^platform/.*resource' ;;
    fuzz_save_page)        echo '^display/save/' ;;
    fuzz_tables)           echo '^layout/(tables?|tablestyle)/' ;;
    fuzz_text)             echo '^layout/(text|bidilayout|lines)/' ;;
    fuzz_transport_events) echo '^network/transport/' ;;
    fuzz_url)              echo 'cutils_url' ;;
    fuzz_wmls_*)           echo '^wmlscript/' ;;
    fuzz_wmlvar)           echo 'de_wmlvar' ;;
    fuzz_wsp_headers|fuzz_wsp_pdu) echo '^network/wap/.*wsp' ;;
    fuzz_wtp_receive)      echo '^network/wap/.*wtp' ;;
    fuzz_xmldom_load)      echo '^platform/xmldom/' ;;
    fuzz_xproc_frame)      echo '^platform/xproc/' ;;
    *) echo "$1" | sed 's/^fuzz_//; s/_/.*/g' ;;
  esac
}

printf '%-26s %8s %8s %6s  %s\n' target covered lines pct files
for t in $targets; do
  exe="$build/fuzz/$t"
  [ -x "$exe" ] || { echo "$t: not built" >&2; continue; }
  work=$(mktemp -d)
  [ -d "$corpus/$t" ] && cp -r "$corpus/$t/." "$work/"
  dev=$(mktemp -d)
  # -runs=0 replays the seeds once and stops.
  KIVO_DEVICE="$dev" LLVM_PROFILE_FILE="$work.profraw" "$exe" -runs=0 -timeout=30 \
    -rss_limit_mb=2048 "$work" >/dev/null 2>&1 || echo "$t: replay failed" >&2
  llvm-profdata-14 merge -sparse "$work.profraw" -o "$work.profdata"
  pattern=$(files_for "$t")
  # A file's row: lines are the 8th and 9th columns (count, missed).
  llvm-cov-14 report "$exe" -instr-profile="$work.profdata" 2>/dev/null |
    awk -v t="$t" -v re="$pattern" '
      $1 ~ /\.(c|cpp)$/ && $1 !~ /^(tests|fuzz)\// && tolower($1) ~ re { lines += $8; missed += $9; n++ }
      END {
        if (n == 0) printf "%-26s %8s %8s %6s  %s\n", t, "-", "-", "-", "(no file matches " re ")"
        else printf "%-26s %8d %8d %5d%%  %s (%d files)\n", t, lines - missed, lines, lines ? int((lines - missed) * 100 / lines) : 0, re, n
      }'
  rm -rf "$work" "$work.profraw" "$work.profdata" "$dev"
done
