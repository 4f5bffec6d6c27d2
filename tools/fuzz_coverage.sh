#!/bin/sh
# Measures each fuzz target's reach in a coverage build: the lines covered in the source files
# the target is named for (those that hold its entry points and the code it is for), once for
# its seed corpus and once for the corpus a fuzzing run leaves.
#   tools/fuzz_coverage.sh [target ...]      (default: every fuzz/fuzz_*.cpp)
# KIVO_COVERAGE_BUILD sets the build folder (default build/fuzzcov); KIVO_JOBS the build's -j and
# how many targets are measured side by side (default 8);
# KIVO_COVERAGE_FUZZ_SECONDS=<n> fuzzes each target for n seconds from its seeds (with its
# dictionary, as CI runs it) and measures the corpus that leaves (default 60; 0 measures only
# the seeds);
# KIVO_COVERAGE_CORPUS=<dir> measures <dir>/<target>/ (a corpus kept from an earlier run) in
# place of a new run;
# KIVO_COVERAGE_MARKDOWN=1 prints the rows as the table of fuzz/README.md;
# KIVO_COVERAGE_NOBUILD=1 measures the targets as they were last built.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${KIVO_COVERAGE_BUILD:-build/fuzzcov}
jobs=${KIVO_JOBS:-8}
fuzz_seconds=${KIVO_COVERAGE_FUZZ_SECONDS:-60}
kept=${KIVO_COVERAGE_CORPUS:-}
markdown=${KIVO_COVERAGE_MARKDOWN:-}
cov="-fprofile-instr-generate -fcoverage-mapping"

# The files each target is named for, as an extended regex over the source paths (those linked
# into it): the files of its entry points and of the code it drives, never a whole subsystem. A
# target not listed here is named for the files whose path holds its name's words in order.
files_for() {
  case "$1" in
    fuzz_app_response)     echo '^app/shell/download/(dl_agent_cb|dl_writer|dl_names)[.]' ;;
    fuzz_auth_challenge)   echo '^app/shell/auth/app_auth[.]' ;;
    fuzz_be_callback)      echo '^engine/be/(be_fetch|be_response|be_displayengine|be_localfile)[.]' ;;
    fuzz_be_dates)         echo '^engine/be/be_httpdate[.]' ;;
    fuzz_bidi_reorder)     echo '^layout/bidi/bidi[.]' ;;
    fuzz_bmp|fuzz_gif|fuzz_jpeg|fuzz_png|fuzz_wbmp)
                           echo "^platform/graphics/img_$(echo "$1" | sed 's/^fuzz_//')[.]" ;;
    fuzz_cache)            echo '^engine/cache/(cache|cache_utils|zdi_cache)[.]' ;;
    fuzz_comm_events)      echo '^network/communicator/zdi_communicator[.]' ;;
    # The class table sits in the content processing of de_process.cpp.
    fuzz_content_class)    echo '^display/(content/de_(content_types|plaintext)|request/de_process)[.]' ;;
    fuzz_dd)               echo '^engine/dl/(dl_agent|dl_descriptor)[.]' ;;
    fuzz_de_response)      echo '^display/request/(de_request|de_process_error|zdi_de)[.]' ;;
    fuzz_deaccess|fuzz_deescape) echo '^display/shared/de_utils[.]' ;;
    fuzz_drm_message)      echo '^platform/shell/plat_drmstore[.]' ;;
    fuzz_drm_repackage)    echo '^app/shell/drm/drm_repackage[.]' ;;
    fuzz_drm_content)      echo '^display/drm/de_process_drm[.]' ;;
    fuzz_filelist)         echo '^app/dialogs/dlg_filelist[.]' ;;
    fuzz_dialog_template)  echo '^platform/dialog/dialog[.]' ;;
    fuzz_gifanim)          echo '^porting/images/zdd_gif(ctrl)?[.]' ;;
    fuzz_http_digest)      echo '(^network/http/http_send[.]|^common/text/cutils_digest[.]|^app/shell/auth/app_auth[.])' ;;
    fuzz_history_link)     echo '^engine/history/history_link[.]' ;;
    fuzz_http_response)    echo '^network/http/(http_recv|zdi_http)[.]' ;;
    fuzz_ico)              echo '^app/shell/shortcut/sc_ico[.]' ;;
    fuzz_imgprobe)         echo '^porting/images/brw_imgprobe[.]' ;;
    fuzz_kelbrin_mask)     echo '^install/kelbrin/kelbrin[.]' ;;
    fuzz_keyscript)        echo '^platform/dialog/keyscript[.]' ;;
    fuzz_layout_driver)    echo '^layout/driver/(de_driver|de_rendering|de_style_joins)[.]' ;;
    fuzz_listener_markup)  echo '^listener/markup/push_xml_(parser|tree)[.]' ;;
    fuzz_listener_text)    echo '^listener/text/push_text[.]' ;;
    fuzz_listener_wbxml)   echo '^listener/wbxml/push_wbxml_decoder[.]' ;;
    fuzz_markup)           echo '^common/xml/(xml_input|xml_tokenizer|xml_tree|xml_entity)[.]' ;;
    fuzz_mime_chunked)     echo '^network/mime/mime_chunked[.]' ;;
    fuzz_mime_http)        echo '^network/mime/mime_headers[.]' ;;
    fuzz_mime_multipart)   echo '^network/mime/mime_multipart[.]' ;;
    fuzz_mime_wsp_headers) echo '^network/mime/mime_wsp[.]' ;;
    fuzz_mime_wsp_multipart) echo '^network/mime/(mime_wsp|mime_multipart)[.]' ;;
    fuzz_page_keys)        echo '^(display/(render|nav|forms|focus|inline|marquee|script)/|porting/images/brw_|platform/graphics/img_)' ;;
    fuzz_pictogram)        echo '^porting/images/zdd_pictogram[.]' ;;
    fuzz_prov_documents)   echo '^app/settings/provision/prov_documents[.]' ;;
    fuzz_refresh_content)  echo '^display/script/de_timer_task[.]' ;;
    fuzz_regfile)          echo '^platform/storage/plat_regfile[.]' ;;
    fuzz_reslibrary)       echo '^platform/system/resource[.]' ;;
    fuzz_save_page)        echo '^display/save/de_save[.]' ;;
    fuzz_shellstate)       echo '^platform/shell/plat_shellstate[.]' ;;
    fuzz_shortcut_slots)   echo '^app/shell/shortcut/sc_store[.]' ;;
    fuzz_tables)           echo '^layout/(tables?|tablestyle)/' ;;
    fuzz_tavrel)           echo '^listener/tavrel/tavrel[.]' ;;
    fuzz_tavrel_spool)     echo '^(listener/tavrel/tavrel|platform/services/plat_pushrouter)[.]' ;;
    fuzz_text)             echo '^layout/text/de_text[.]' ;;
    fuzz_transport_events) echo '^network/transport/(tr_events|zdi_transport|tr_dcutils|tr_process|tr_httpprocess|tr_wspprocess)[.]' ;;
    fuzz_url)              echo '^common/text/cutils_url[.]' ;;
    fuzz_wmls_loader)      echo '^wmlscript/unit/(wmls_loader|wmls_access)[.]' ;;
    fuzz_wmls_ops)         echo '^wmlscript/(run/wmls_ops|unit/wmls_value)[.]' ;;
    fuzz_wmls_run)         echo '^wmlscript/run/(wmls_interp|wmls_call)[.]' ;;
    fuzz_wmls_run_calltext) echo '^wmlscript/run/wmls_call[.]' ;;
    fuzz_wmls_stdlib)      echo '^wmlscript/lib/wmls_lib_(lang|float|string)[.]' ;;
    fuzz_wmls_url)         echo '^wmlscript/lib/wmls_lib_url[.]' ;;
    fuzz_wmlvar)           echo '^display/shared/de_wmlvar[.]' ;;
    fuzz_wsp_headers)      echo '^network/wap/wsp_header_decoder[.]' ;;
    fuzz_wsp_pdu)          echo '^network/wap/(client_wsp|zdi_wsp|wsp_reader)[.]' ;;
    fuzz_wtp_receive)      echo '^network/wap/client_wtp(_sar)?[.]' ;;
    fuzz_xmldom_load)      echo '^platform/xmldom/xmldom[.]' ;;
    fuzz_xproc_frame)      echo '^platform/xproc/plat_xproc[.]' ;;
    *) echo "$1" | sed 's/^fuzz_//; s/_/.*/g' ;;
  esac
}

# The target's dictionary, joined from fuzz/dict/ as the fuzz build joins it; empty when none.
dict_for() {
  words=$(awk -v t="$1" '$1 == t { $1 = ""; print }' fuzz/fuzz_dicts.txt)
  [ -n "$words" ] || return 0
  out="$2/$1.dict"
  : > "$out"
  for w in $words; do cat "fuzz/dict/$w.dict" >> "$out"; done
  echo "$out"
}

# "covered lines pct" of the named files for one replay of a corpus folder.
reach() {
  exe=$1 corpus=$2 pattern=$3 scratch=$4
  dev=$(mktemp -d)
  # -runs=0 replays the corpus once and stops.
  KIVO_DEVICE="$dev" LLVM_PROFILE_FILE="$scratch.profraw" "$exe" -runs=0 -timeout=30 \
    -rss_limit_mb=2048 -artifact_prefix="$scratch." "$corpus" >/dev/null 2>&1 || echo "$(basename "$exe"): replay of $corpus failed" >&2
  rm -rf "$dev"
  if ! llvm-profdata-14 merge -sparse "$scratch.profraw" -o "$scratch.profdata" 2>/dev/null; then
    echo "- - -"
    return
  fi
  # A file's row: lines are the 8th and 9th columns (count, missed).
  llvm-cov-14 report "$exe" -instr-profile="$scratch.profdata" 2>/dev/null |
    awk -v re="$pattern" '
      $1 ~ /\.(c|cpp)$/ && $1 !~ /^(tests|fuzz)\// && tolower($1) ~ re { lines += $8; missed += $9; n++ }
      END {
        if (n == 0) print "- - - 0"
        else printf "%d %d %d%% %d\n", lines - missed, lines, lines ? int((lines - missed) * 100 / lines) : 0, n
      }'
  rm -f "$scratch.profraw" "$scratch.profdata"
}

# One target's row.
measure() {
  t=$1
  exe="$build/fuzz/$t"
  [ -x "$exe" ] || { echo "$t: not built" >&2; return 0; }
  pattern=$(files_for "$t")
  scratch=$(mktemp -d)
  mkdir -p "$scratch/seeds" "$scratch/run"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$scratch/seeds/"
  set -- $(reach "$exe" "$scratch/seeds" "$pattern" "$scratch/s")
  seeds_cov=$1 seeds_lines=$2 seeds_pct=$3 files=${4:-0}
  run_cov=- run_pct=-
  if [ -n "$kept" ]; then
    [ -d "$kept/$t" ] && cp -r "$kept/$t/." "$scratch/run/"
  elif [ "$fuzz_seconds" -gt 0 ]; then
    cp -r "$scratch/seeds/." "$scratch/run/"
    dict=$(dict_for "$t" "$scratch")
    dev=$(mktemp -d)
    # As CI runs it; the profile of the run itself is not wanted, only its corpus.
    KIVO_DEVICE="$dev" LLVM_PROFILE_FILE=/dev/null "$exe" -max_total_time="$fuzz_seconds" -timeout=10 \
      -rss_limit_mb=2048 ${dict:+-dict="$dict"} -artifact_prefix="$scratch/" "$scratch/run" >/dev/null 2>&1 ||
      echo "$t: the fuzzing run stopped early (see its artifacts)" >&2
    rm -rf "$dev"
  fi
  if [ -n "$kept" ] || [ "$fuzz_seconds" -gt 0 ]; then
    set -- $(reach "$exe" "$scratch/run" "$pattern" "$scratch/r")
    run_cov=$1 run_pct=$3
  fi
  if [ -n "$markdown" ]; then
    # A bar inside a table cell is written \|.
    printf '| %s | `%s` | %s | %s / %s (%s) | %s / %s (%s) |\n' "$t" "$(echo "$pattern" | sed 's/|/\\|/g')" "$files" \
      "$seeds_cov" "$seeds_lines" "$seeds_pct" "$run_cov" "$seeds_lines" "$run_pct"
  else
    printf '%-26s %6s %6s %5s   %6s %5s  %s (%s files)\n' "$t" "$seeds_lines" "$seeds_cov" "$seeds_pct" \
      "$run_cov" "$run_pct" "$pattern" "$files"
  fi
  rm -rf "$scratch"
}

if [ "${1:-}" = "--one" ]; then
  measure "$2"
  exit 0
fi

if [ $# -gt 0 ]; then targets="$*"; else targets=$(ls fuzz/fuzz_*.cpp | sed 's|.*/||; s|\.cpp$||'); fi

if [ -z "${KIVO_COVERAGE_NOBUILD:-}" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
    -DCMAKE_C_FLAGS="$cov" -DCMAKE_CXX_FLAGS="$cov" -DCMAKE_EXE_LINKER_FLAGS="$cov" >/dev/null
  ninja -C "$build" -j "$jobs" --quiet $targets
fi

if [ -n "$markdown" ]; then
  echo '| target | files named | files | seeds: lines reached / lines | after a run |'
  echo '|---|---|---|---|---|'
else
  printf '%-26s %6s %6s %5s   %6s %5s  %s\n' target lines seeds pct run pct files
fi
# The targets side by side, their rows in the order given.
out=$(mktemp -d)
for t in $targets; do echo "$t"; done |
  xargs -P "$jobs" -I{} sh -c 'KIVO_COVERAGE_BUILD="$1" "$2" --one "$3" > "$4/$3.row"' sh "$build" "$root/tools/fuzz_coverage.sh" {} "$out"
for t in $targets; do cat "$out/$t.row" 2>/dev/null || true; done
rm -rf "$out"
