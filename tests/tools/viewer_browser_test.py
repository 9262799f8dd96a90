#!/usr/bin/python3
# The live viewer in a real browser: headless Chromium loads the page of `tarnel view` on the
# virtual camera, and the test checks that the frame counter advances, that the pictures and the
# 3D view are drawn (not blank), that the colour-resolution control changes the colour picture's
# size, and saves a screenshot; and that the page shows the tool's end, and a played recording's
# end, rather than a frozen picture. Exit 77 (skipped) only when Chromium or its driver is missing.
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def wait_for(what, predicate, timeout):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = predicate()
        if last:
            return last
        time.sleep(0.1)
    fail("timed out waiting for " + what + " (last: %r)" % (last,))


# Share of pixels that differ from the canvas's first pixel, and the number of distinct grey
# levels: a blank, cleared or single-colour canvas has 0 and 1. WebGL canvases are read through a
# 2D copy (the renderer keeps its drawing buffer for this).
CANVAS_STATS = """
const c = document.getElementById(arguments[0]);
if (!c || c.width < 2 || c.height < 2) return null;
const copy = document.createElement('canvas');
copy.width = c.width; copy.height = c.height;
const ctx = copy.getContext('2d');
ctx.drawImage(c, 0, 0);
const d = ctx.getImageData(0, 0, c.width, c.height).data;
let differ = 0, lit = 0; const levels = new Set();
for (let i = 0; i < d.length; i += 4) {
  if (d[i] !== d[0] || d[i + 1] !== d[1] || d[i + 2] !== d[2]) differ++;
  if (d[i] + d[i + 1] + d[i + 2] > 30) lit++;
  levels.add((d[i] + d[i + 1] + d[i + 2]) >> 2);
}
const n = d.length / 4;
return {width: c.width, height: c.height, differ: differ / n, lit: lit / n, levels: levels.size};
"""


def start_viewer(command):
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


# The address tarnel view prints once it serves.
def viewer_address(viewer):
    end = time.monotonic() + 30
    while time.monotonic() < end:
        line = viewer.stdout.readline()
        if not line:
            fail("tarnel view ended before serving (exit %s)" % viewer.poll())
        print("tarnel: " + line.rstrip(), flush=True)
        m = re.search(r"(http://127\.0\.0\.1:\d+/)", line)
        if m:
            return m.group(1)
    fail("tarnel view printed no address")


def stop_viewer(viewer):
    if viewer.returncode is not None:
        return
    viewer.send_signal(signal.SIGTERM)
    try:
        rest, _ = viewer.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        viewer.kill()
        rest, _ = viewer.communicate()
    for line in (rest or "").splitlines():
        print("tarnel: " + line, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnel", required=True)
    ap.add_argument("--out", required=True, help="folder for the screenshot")
    args = ap.parse_args()

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        print("SKIP: chromium or chromedriver is not installed")
        return SKIP
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.ui import Select

    os.makedirs(args.out, exist_ok=True)
    viewer = start_viewer([args.tarnel, "view", "--port", "0", "--motion"])
    profile = tempfile.mkdtemp(prefix="tarnel-viewer-browser-")
    driver = None
    try:
        url = viewer_address(viewer)

        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for a in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--disable-dev-shm-usage", "--enable-unsafe-swiftshader", "--use-angle=swiftshader",
                  "--window-size=1400,1000", "--user-data-dir=" + profile]:
            options.add_argument(a)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
        driver.set_page_load_timeout(30)
        driver.get(url)

        state = lambda: driver.execute_script("return window.tarnelViewer || null")
        wait_for("the first pictures and cloud",
                 lambda: (s := state()) and s["picturesDrawn"] > 0 and s["cloudPoints"] > 0 and s, 30)
        if not state()["webgl"]:
            fail("the page found no WebGL")

        # Everything the page loaded (three.js included) came from the viewer itself.
        loaded = driver.execute_script(
            "return [location.href].concat(performance.getEntriesByType('resource').map(e => e.name))")
        foreign = [u for u in loaded if not (u.startswith(url) or u.startswith("data:"))]
        if foreign or not any(u.endswith("/three/three.module.js") for u in loaded):
            fail("the page loaded from elsewhere: %s" % (foreign or loaded))

        # The frame counter on the page advances.
        first = int(driver.find_element("id", "frame-index").text)
        later = wait_for("the frame counter to advance",
                         lambda: (v := driver.find_element("id", "frame-index").text).isdigit() and int(v) > first + 5
                         and int(v), 15)
        print("frame counter: %d -> %d" % (first, later))
        fps = float(driver.find_element("id", "fps").text)
        if not fps > 5:
            fail("frame rate shown %.1f" % fps)

        # Every picture and the 3D view carry an image, not a blank canvas.
        for cid in ["depth", "ir", "colour", "overlay", "cloud"]:
            st = wait_for(cid + " drawn", lambda: driver.execute_script(CANVAS_STATS, cid), 10)
            print("%s: %dx%d, %.3f differ, %.3f lit, %d levels" % (cid, st["width"], st["height"], st["differ"],
                                                                   st["lit"], st["levels"]))
            if st["differ"] < 0.01 or st["lit"] < 0.01 or st["levels"] < 8:
                fail("the %s canvas is blank" % cid)
        if driver.find_element("id", "depth-max").text in ("", "–"):
            fail("the depth scale has no range")

        # The colour resolution control changes the colour picture's size (portrait: 640x360 is
        # delivered as 480x640, 1280x720 as 720x1280).
        size = lambda: driver.execute_script(
            "const c = document.getElementById('colour'); return [c.width, c.height];")
        if size() != [480, 640]:
            fail("colour picture %s at the start, not 480x640" % size())
        Select(driver.find_element("id", "rgb-resolution")).select_by_value("1")
        wait_for("the colour picture at 720x1280", lambda: size() == [720, 1280], 20)
        print("colour picture after the control: %s" % size())
        wait_for("the settings echoed", lambda: state()["status"]["settings"]["rgbResolution"] == 1, 5)
        # The pictures keep coming at the new size.
        shown = state()["shownIndex"]
        wait_for("pictures at the new size", lambda: state()["shownIndex"] > shown + 3, 15)

        shot = os.path.join(args.out, "viewer-screenshot.png")
        if not driver.save_screenshot(shot) or os.path.getsize(shot) < 10000:
            fail("no screenshot")
        print("screenshot: " + shot)

        # The tool ends: the page says so and greys the pictures instead of freezing them.
        stop_viewer(viewer)
        wait_for("the page to show the viewer stopped",
                 lambda: driver.find_element("id", "state").text == "stopped"
                 and driver.execute_script("return document.body.classList.contains('stale')")
                 and driver.find_element("id", "banner").is_displayed(), 10)
        driver.save_screenshot(os.path.join(args.out, "viewer-stopped-screenshot.png"))
        if viewer.returncode != 128 + signal.SIGTERM:
            fail("tarnel view ended with %s after SIGTERM, not %d" % (viewer.returncode, 128 + signal.SIGTERM))

        # A recording played as the camera: once its frames stop, the page marks the pictures
        # as ended (greyed, with a banner) while the server still answers.
        recording = os.path.join(profile, "scene.tnlrec")
        rec = subprocess.run([args.tarnel, "record", "--frames", "20", "--out", recording], capture_output=True,
                             text=True, timeout=60)
        if rec.returncode != 0:
            fail("tarnel record failed: " + rec.stdout + rec.stderr)
        viewer = start_viewer([args.tarnel, "view", "--port", "0", "--play", recording])
        driver.get(viewer_address(viewer))
        wait_for("the recording's pictures", lambda: (s := state()) and s["picturesDrawn"] > 0, 20)
        wait_for("the page to show the recording ended",
                 lambda: driver.find_element("id", "state").text == "ended"
                 and driver.execute_script("return document.body.classList.contains('stale')")
                 and "ended" in driver.find_element("id", "banner").text, 20)
        if not state()["serverUp"]:
            fail("the server stopped answering during playback")
    finally:
        if driver is not None:
            driver.quit()
        stop_viewer(viewer)
        shutil.rmtree(profile, ignore_errors=True)
    print("viewer browser test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
