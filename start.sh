#!/bin/sh
# Installs what is missing, builds the browser, makes a device image in ./device and opens the bundled start page: live in
# a window with KIVO_DISPLAY=sdl, otherwise headless under a key script that writes
# kivo-start-page.png and kivo-deck.png here and quits.
set -e
cd "$(dirname "$0")"
bash test.sh --packages
# A Release build: the sanitizer builds are the test command's (their leak report of the
# system's display libraries would end every close with a failure).
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
ninja -C build/release kivo devsetup
build/release/tools/devsetup --root ./device --browser
export KIVO_DEVICE=./device
if [ "$KIVO_DISPLAY" != sdl ]; then
  # Headless: the key script ends the program; should a message box stop the script, the
  # run still ends after two minutes.
  export KIVO_KEYS=resources/start/tour.keys
  exec timeout 120 build/release/app/kivo '-FILE "\Windows\start\start.xhtml"'
fi
exec build/release/app/kivo '-FILE "\Windows\start\start.xhtml"'
