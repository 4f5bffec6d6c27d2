#!/bin/sh
# Installs what is missing, builds the browser, makes a device image in ./device and opens the bundled start page: live in
# a window with KIVO_DISPLAY=sdl, otherwise headless under a key script that writes
# kivo-start-page.png and kivo-deck.png here and quits. KIVO_JOBS sets the build's
# parallelism, as it does for test.sh.
set -e
cd "$(dirname "$0")"
bash test.sh --packages
# A Release build: the sanitizer builds are the test command's (their leak report of the
# system's display libraries would end every close with a failure).
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
ninja -C build/release -j "${KIVO_JOBS:-$(nproc)}" kivo devsetup
build/release/tools/devsetup --root ./device --browser
export KIVO_DEVICE=./device
if [ "$KIVO_DISPLAY" = sdl ]; then
  exec build/release/app/kivo '-FILE "\Windows\start\start.xhtml"'
fi
# Headless: the key script ends the program; should a message box stop the script, the run
# still ends after two minutes.
rm -f kivo-start-page.png kivo-deck.png
status=0
KIVO_KEYS=resources/start/tour.keys timeout 120 build/release/app/kivo '-FILE "\Windows\start\start.xhtml"' ||
  status=$?
echo
for picture in kivo-start-page.png kivo-deck.png; do
  if [ -f "$picture" ]; then
    echo "written: $PWD/$picture"
  else
    echo "not written: $PWD/$picture (the browser ended with status $status)"
  fi
done
echo "the start page is kivo-start-page.png, the WML deck it links to kivo-deck.png;"
echo "to use the browser live in a window: KIVO_DISPLAY=sdl bash start.sh"
exit "$status"
